// The one road from a stored invoice to the Base64 PDF the native side
// receives: the issuer's profile, stamp and layout are read afresh each time,
// and the PDF library is loaded only when a PDF is first drawn.
import { billingProfileGet, billingStampGet, invoiceLayoutGet } from '../../commands/api';
import type { BillingProfile, Invoice } from '../../commands/types';

/** The PDF of an invoice, or of one made from the profile (the settings' sample). */
export async function invoicePdfBase64(invoice: Invoice | ((profile: BillingProfile) => Invoice)): Promise<string> {
  const [profile, stamp, layout, pdf] = await Promise.all([
    billingProfileGet(),
    billingStampGet(),
    invoiceLayoutGet(),
    import('./pdf/invoicePdf'),
  ]);
  const drawn = typeof invoice === 'function' ? invoice(profile) : invoice;
  return pdf.pdfBytesToBase64(pdf.buildInvoicePdf(drawn, profile, stamp, layout));
}
