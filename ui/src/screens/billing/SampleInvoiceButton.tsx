import { billingPreviewOpen } from '../../commands/api';
import { ErrorLine } from '../../components/fields';
import { secondaryButton } from '../../components/structure';
import { toIsoDate } from '../../lib/format';
import { useAction } from '../../lib/reads';
import { invoicePdfBase64 } from './invoiceFile';
import { sampleInvoice } from './model';

/** Draws the sample invoice with the current settings and opens it. */
export function SampleInvoiceButton() {
  const { busy, error, run } = useAction();

  const preview = () =>
    run(async () => {
      const today = toIsoDate();
      await billingPreviewOpen(await invoicePdfBase64((p) => sampleInvoice(p.default_act_label, p.default_amount, today)));
    });

  return (
    <div class="stack-tight">
      <div>
        <button type="button" class={secondaryButton} disabled={busy} onClick={() => void preview()}>
          Voir un aperçu de la facture
        </button>
      </div>
      <ErrorLine message={error} />
    </div>
  );
}
