// An invoice as a one-page A4 PDF, drawn anew each time from the stored
// invoice and the issuer's current profile, stamp and layout. Two layouts:
// Sobre (the default) and Élégant.
import type { BillingProfile, BillingStamp, Invoice, InvoiceLayout } from '../../../commands/types';
import { formatEuros, formatLongDate, nonEmptyTexts, practitionerFullName, textLines } from '../../../lib/format';
import { paymentMethodLabels } from '../../../lib/labels';
import { drawLines, fitLines, leading, rightText, titleGap } from './fit';
import { stampImageBox } from './geometry';
import { PdfPage, type Rgb } from './page';

export type InvoicePrint = Pick<
  Invoice,
  'invoice_number' | 'issue_date' | 'service_date' | 'patient_name' | 'act_label' | 'amount_cents' | 'payment_method' | 'notes' | 'status'
>;
export type StampPrint = Pick<BillingStamp, 'mime' | 'data_base64' | 'x' | 'y'> & { scale: number | null };
export type LayoutPrint = Pick<InvoiceLayout, 'show_payment_method'> & { format: string | null };

interface Palette {
  text: Rgb;
  muted: Rgb;
  accent: Rgb;
  rule: Rgb;
  paid: Rgb;
  cancelled: Rgb;
}

const sobre: Palette = {
  text: [28, 32, 38],
  muted: [104, 112, 122],
  accent: [31, 78, 95],
  rule: [208, 214, 220],
  paid: [74, 106, 90],
  cancelled: [180, 0, 0],
};

const elegant: Palette = {
  text: [34, 34, 34],
  muted: [110, 110, 110],
  accent: [145, 128, 110],
  rule: [215, 215, 215],
  paid: [74, 106, 90],
  cancelled: [180, 0, 0],
};

// Sobre's grey-blue band and total box.
const bandFill: Rgb = [238, 243, 245];

const defaultLayout: LayoutPrint = { show_payment_method: true, format: 'classique' };

const trimmed = (text: string | null | undefined) => (text ?? '').trim();

const paymentLabel = (code: string) => paymentMethodLabels[code] ?? code;

const townLine = (profile: BillingProfile) => nonEmptyTexts(profile.postal_code, profile.city).join(' ');

/** Legal mentions: one entry per non-blank line, kept as typed. */
const mentionLines = (mentions: string | null | undefined) =>
  (mentions ?? '').split(/\r?\n/).filter((line) => line.trim() !== '');

function drawCancelledMark(page: PdfPage, c: Palette, right: number, y: number): void {
  page.font('helvetica', 'bold', 11);
  page.textColor(c.cancelled);
  page.text('FACTURE ANNULÉE', right, y, 'right');
}

export function drawSobreInvoice(page: PdfPage, invoice: InvoicePrint, profile: BillingProfile, layout: LayoutPrint): number {
  const c = sobre;
  const left = 18;
  const right = 192;
  const amount = formatEuros(invoice.amount_cents);

  // The title column first: the header on the left wraps short of its widest line.
  page.font('helvetica', 'bold', 24);
  page.textColor(c.accent);
  let titleLeft = rightText(page, 'FACTURE', right, 25);
  page.font('helvetica', 'bold', 11);
  page.textColor(c.text);
  titleLeft = Math.min(titleLeft, rightText(page, `N° ${invoice.invoice_number}`, right, 33));
  page.font('helvetica', 'normal', 9.5);
  page.textColor(c.muted);
  titleLeft = Math.min(titleLeft, rightText(page, `Émise le ${formatLongDate(invoice.issue_date)}`, right, 38.5));
  const cancelled = invoice.status === 'cancelled';
  if (cancelled) drawCancelledMark(page, c, right, 46);
  const headWidth = titleLeft - titleGap - left;

  page.font('helvetica', 'bold', 16);
  page.textColor(c.text);
  const name = fitLines(page, [practitionerFullName(profile)], headWidth, { size: 16, min: 11, maxLines: 2 });
  let y = drawLines(page, name.lines, left, 24, leading(6.5, 16, name.size));

  page.font('helvetica', 'normal', 9.5);
  page.textColor(c.muted);
  const jobTitle = trimmed(profile.job_title);
  if (jobTitle !== '') {
    page.size(10.5);
    for (const line of page.wrap(jobTitle, headWidth)) {
      y += 5.5;
      page.text(line, left, y);
    }
    page.size(9.5);
  }
  page.fillColor(c.accent);
  for (const entry of textLines(profile.title)) {
    page.wrap(entry, headWidth - 4).forEach((line, k) => {
      y += 5;
      if (k === 0) page.circle(19, y - 1.1, 0.65, 'F');
      page.text(line, 22, y);
    });
  }
  y += 1;
  const phone = trimmed(profile.phone) !== '' ? `Tél. ${profile.phone}` : null;
  for (const entry of nonEmptyTexts(profile.practice_name, profile.address_line, townLine(profile), phone, profile.email)) {
    for (const line of page.wrap(entry, headWidth)) {
      y += 4.8;
      page.text(line, left, y);
    }
  }

  y = Math.max(y, 48) + 7;
  page.drawColor(c.accent);
  page.lineWidth(0.7);
  page.line(left, y, right, y);
  page.lineWidth(0.2);
  y += 8;

  const cells: Array<[string, string]> = [
    ['FACTURÉ À', invoice.patient_name],
    ['DATE DES SOINS', formatLongDate(invoice.service_date)],
  ];
  if (layout.show_payment_method) cells.push(['RÈGLEMENT', paymentLabel(invoice.payment_method)]);
  const cell = 164 / cells.length;
  // A value too long for its cell takes more lines, then a smaller size; the band grows to hold it.
  page.font('helvetica', 'normal', 11);
  const values = cells.map(([, value]) => {
    const fitted = fitLines(page, [value], cell - 4, { size: 11, min: 7, maxLines: 3 });
    return { ...fitted, gap: leading(5, 11, fitted.size) };
  });
  const grown = Math.max(0, ...values.map((v) => (v.lines.length - 1) * v.gap));
  page.fillColor(bandFill);
  page.roundedRect(left, y, 174, 20 + grown, 2, 'F');
  cells.forEach(([label], i) => {
    const x = 23 + i * cell;
    page.font('helvetica', 'bold', 7.5);
    page.textColor(c.muted);
    page.text(label, x, y + 7);
    page.font('helvetica', 'normal', values[i].size);
    page.textColor(c.text);
    drawLines(page, values[i].lines, x, y + 14, values[i].gap);
  });

  y += 32 + grown;
  page.font('helvetica', 'bold', 8.5);
  page.textColor(c.accent);
  page.text('DÉSIGNATION', left, y);
  page.text('MONTANT', right, y, 'right');
  y += 3;
  page.drawColor(c.rule);
  page.line(left, y, right, y);
  y += 8;

  page.font('helvetica', 'normal', 11);
  page.textColor(c.text);
  const act = page.wrap(invoice.act_label, 134);
  act.forEach((line, k) => page.text(line, left, y + k * 5.5));
  page.text(amount, right, y, 'right');
  y += Math.max(act.length, 1) * 5.5 + 2;
  page.line(left, y, right, y);
  y += 9;

  page.fillColor(bandFill);
  page.roundedRect(120, y - 6.5, 72, 13, 2, 'F');
  page.font('helvetica', 'bold', 9);
  page.textColor(c.muted);
  page.text('TOTAL', 124, y + 1.5);
  page.font('helvetica', 'bold', 15);
  page.textColor(c.accent);
  page.text(amount, 188, y + 2, 'right');
  page.font('helvetica', 'normal', 9);
  page.textColor(c.muted);
  y += 8;

  if (!cancelled) {
    y += 4;
    const paid = `ACQUITTÉE le ${formatLongDate(invoice.issue_date)}`;
    page.font('helvetica', 'bold', 9.5);
    const b = page.width(paid) + 9;
    page.drawColor(c.paid);
    page.lineWidth(0.5);
    page.roundedRect(right - b, y - 4.6, b, 8, 1.6, 'S');
    page.lineWidth(0.2);
    page.textColor(c.paid);
    page.text(paid, right - b / 2, y + 0.9, 'center');
    page.font('helvetica', 'normal', 9);
    page.textColor(c.muted);
    y += 8;
  }

  page.font('helvetica', 'normal', 9);
  page.textColor(c.muted);
  for (const mention of mentionLines(profile.mentions)) {
    for (const line of page.wrap(mention, 174)) {
      y += 5;
      page.text(line, left, y);
    }
  }

  if (trimmed(invoice.notes) !== '') {
    y += 9;
    page.size(10);
    page.textColor(c.text);
    for (const line of page.wrap(invoice.notes ?? '', 174)) {
      page.text(line, left, y);
      y += 5;
    }
  }

  const ids = nonEmptyTexts(
    trimmed(profile.siret) !== '' ? `SIRET ${profile.siret}` : null,
    trimmed(profile.rpps) !== '' ? `RPPS ${profile.rpps}` : null,
  );
  if (ids.length > 0) {
    page.drawColor(c.rule);
    page.line(left, 284, right, 284);
    page.font('helvetica', 'normal', 8.5);
    page.textColor(c.muted);
    page.text(ids.join('   ·   '), 105, 289, 'center');
  }
  return y;
}

/** A text with extra space between its characters; returns its drawn width. */
export function drawSpacedLabel(page: PdfPage, text: string, x: number, y: number, spacing = 1.2): number {
  page.text(text, x, y, 'left', spacing);
  return page.width(text) + spacing * [...text].length;
}

export function drawContactIcon(page: PdfPage, kind: 'phone' | 'envelope', cx: number, cy: number, accent: Rgb): void {
  page.drawColor(accent);
  page.lineWidth(0.35);
  page.circle(cx, cy, 2.6, 'S');
  if (kind === 'envelope') {
    page.rect(cx - 1.3, cy - 0.9, 2.6, 1.8, 'S');
    page.line(cx - 1.3, cy - 0.9, cx, cy + 0.2);
    page.line(cx, cy + 0.2, cx + 1.3, cy - 0.9);
  } else {
    page.roundedRect(cx - 0.8, cy - 1.4, 1.6, 2.8, 0.4, 'S');
    page.fillColor(accent);
    page.circle(cx, cy + 0.9, 0.12, 'F');
  }
  page.lineWidth(0.2);
}

export function drawElegantInvoice(page: PdfPage, invoice: InvoicePrint, profile: BillingProfile, layout: LayoutPrint): number {
  const c = elegant;
  const left = 22;
  const right = 188;
  const amount = formatEuros(invoice.amount_cents);
  const fullName = practitionerFullName(profile);

  // The title column first: the header on the left wraps short of its widest line.
  page.font('times', 'bold', 28);
  page.textColor(c.text);
  let titleLeft = rightText(page, 'FACTURE', right, 32);
  page.font('helvetica', 'normal', 9.5);
  titleLeft = Math.min(titleLeft, rightText(page, `N° ${invoice.invoice_number}`, right, 41));
  page.textColor(c.muted);
  titleLeft = Math.min(titleLeft, rightText(page, `Émis le ${formatLongDate(invoice.issue_date)}`, right, 46));
  const cancelled = invoice.status === 'cancelled';
  if (cancelled) drawCancelledMark(page, c, right, 54);
  const headWidth = titleLeft - titleGap - left;

  page.font('times', 'normal', 22);
  page.textColor(c.text);
  const heading = fitLines(page, [fullName !== '' ? fullName : trimmed(profile.practice_name)], headWidth, {
    size: 22,
    min: 14,
    maxLines: 2,
  });
  let y = drawLines(page, heading.lines, left, 30, leading(8.5, 22, heading.size));

  const jobTitle = trimmed(profile.job_title);
  if (jobTitle !== '') {
    page.font('helvetica', 'normal', 11);
    page.textColor(c.accent);
    for (const line of page.wrap(jobTitle, headWidth)) {
      y += 7;
      page.text(line, left, y);
    }
    page.textColor(c.text);
  }
  page.fillColor(c.accent);
  page.rect(left, y + 4, 18, 0.9, 'F');
  y += 12;
  page.font('helvetica', 'normal', 9.5);
  page.textColor(c.muted);
  for (const entry of textLines(profile.title)) {
    page.wrap(entry, headWidth - 4).forEach((line, k) => {
      if (k === 0) {
        page.fillColor(c.accent);
        page.circle(23, y - 1.1, 0.65, 'F');
      }
      page.text(line, 26, y);
      y += 5;
    });
  }

  page.textColor(c.text);
  page.size(10.5);
  const address = nonEmptyTexts(fullName !== '' ? profile.practice_name : null, profile.address_line, townLine(profile));
  y += 3.5;
  for (const entry of address) {
    for (const line of page.wrap(entry, headWidth)) {
      page.text(line, left, y);
      y += 5;
    }
  }
  y += 1.5;
  if (trimmed(profile.phone) !== '') {
    drawContactIcon(page, 'phone', 24.6, y - 1, c.accent);
    page.text(profile.phone ?? '', 31, y);
    y += 7;
  }
  if (trimmed(profile.email) !== '') {
    drawContactIcon(page, 'envelope', 24.6, y - 1, c.accent);
    page.text(profile.email ?? '', 31, y);
    y += 7;
  }
  const ids = nonEmptyTexts(
    trimmed(profile.siret) !== '' ? `SIRET : ${profile.siret}` : null,
    trimmed(profile.rpps) !== '' ? `RPPS : ${profile.rpps}` : null,
  );
  if (ids.length > 0) {
    y += 2;
    page.size(8.5);
    page.textColor(c.muted);
    for (const line of ids) {
      page.text(line, left, y);
      y += 4.4;
    }
  }

  y = Math.max(y, 62) + 6;
  page.drawColor(c.rule);
  page.lineWidth(0.3);
  page.line(left, y, right, y);
  y += 14;

  // A value wraps within what the label leaves of the line, then goes smaller; the next row moves down with it.
  const labelled = (label: string, value: string) => {
    page.font('helvetica', 'bold', 8);
    page.textColor(c.accent);
    const w = drawSpacedLabel(page, label, left, y);
    page.font('helvetica', 'normal', 11);
    page.textColor(c.text);
    const fitted = fitLines(page, [value], right - (left + w + 10), { size: 11, min: 8, maxLines: 3 });
    y = drawLines(page, fitted.lines, left + w + 10, y, leading(5.5, 11, fitted.size));
  };
  labelled('FACTURÉ À', invoice.patient_name);
  y += 9;
  labelled('DATE DE CONSULTATION', formatLongDate(invoice.service_date));

  y += 18;
  page.font('helvetica', 'bold', 8.5);
  page.textColor(c.text);
  drawSpacedLabel(page, 'DÉSIGNATION', left, y, 1.4);
  page.text('MONTANT', right, y, 'right');
  y += 3.5;
  page.drawColor(c.accent);
  page.lineWidth(0.5);
  page.line(left, y, right, y);
  page.lineWidth(0.2);
  y += 9;

  page.font('helvetica', 'normal', 11);
  const act = page.wrap(invoice.act_label, 126);
  act.forEach((line, k) => page.text(line, left, y + k * 5.5));
  page.text(amount, right, y, 'right');
  y += Math.max(act.length, 1) * 5.5 + 4;
  page.drawColor(c.rule);
  page.lineWidth(0.3);
  page.line(left, y, right, y);
  y += 14;

  page.font('helvetica', 'bold', 15);
  page.textColor(c.text);
  page.text('Total à régler', left, y);
  page.text(amount, right, y, 'right');

  page.font('helvetica', 'italic', 8.5);
  page.textColor(c.muted);
  y += 1;
  for (const mention of mentionLines(profile.mentions)) {
    for (const line of page.wrap(mention, 166)) {
      y += 4.8;
      page.text(line, left, y);
    }
  }

  if (!cancelled) {
    y += 11;
    page.drawColor(c.paid);
    page.lineWidth(0.6);
    page.line(22.6, y - 1.2, 24, y + 0.4);
    page.line(24, y + 0.4, 26.6, y - 3);
    page.lineWidth(0.2);
    page.font('helvetica', 'bold', 10.5);
    page.textColor(c.paid);
    page.text('ACQUITTÉE', 30, y);
    const mark = page.width('ACQUITTÉE');
    page.size(9.5);
    page.textColor(c.text);
    page.text(`le ${formatLongDate(invoice.issue_date)}`, 30 + mark + 2.5, y);
    if (layout.show_payment_method) {
      y += 9;
      page.font('helvetica', 'normal', 9.5);
      page.text(`Moyen de paiement : ${paymentLabel(invoice.payment_method)}`, left, y);
    }
  }

  if (trimmed(invoice.notes) !== '') {
    y += 11;
    page.font('helvetica', 'normal', 10);
    page.textColor(c.text);
    for (const line of page.wrap(invoice.notes ?? '', 166)) {
      page.text(line, left, y);
      y += 5;
    }
  }
  return y;
}

/** Draws the stamp last, over anything under it; an unreadable image is left out without a word. */
export function drawInvoiceStamp(page: PdfPage, stamp: StampPrint, last: number, margin: number): void {
  try {
    const dataUrl = `data:${stamp.mime};base64,${stamp.data_base64}`;
    const { width, height } = page.imageSize(dataUrl);
    if (!(width > 0 && height > 0)) return;
    const box = stampImageBox(stamp, width, height, last, margin);
    page.image(dataUrl, stamp.mime === 'image/png' ? 'PNG' : 'JPEG', box.x, box.y, box.w, box.h);
  } catch {
    // The invoice stays valid without its stamp.
  }
}

export function buildInvoicePdf(
  invoice: InvoicePrint,
  profile: BillingProfile,
  stamp: StampPrint | null,
  layout: LayoutPrint | null,
): Uint8Array {
  const chosen = layout ?? defaultLayout;
  const page = new PdfPage();
  const isElegant = chosen.format === 'elegant';
  const last = isElegant
    ? drawElegantInvoice(page, invoice, profile, chosen)
    : drawSobreInvoice(page, invoice, profile, chosen);
  if (stamp) drawInvoiceStamp(page, stamp, last, isElegant ? 22 : 18);
  return page.bytes();
}

/** Standard padded Base64, the bytes turned into text 32,768 at a time. */
export function pdfBytesToBase64(bytes: Uint8Array): string {
  const slice = 32_768;
  let binary = '';
  for (let i = 0; i < bytes.length; i += slice) {
    binary += String.fromCharCode(...bytes.subarray(i, i + slice));
  }
  return btoa(binary);
}
