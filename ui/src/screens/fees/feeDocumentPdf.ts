// A fee document (a redevance invoiced by the titulaire, or the statement of
// a rétrocession he pays back) as a one-page A4 PDF on the invoice's frame.
// Every text goes through the invoice drawing surface, which maps it to what
// the standard fonts can draw.
import type { BillingProfile } from '../../commands/types';
import { formatEuros, formatLongDate, formatPercentBp, nonEmptyTexts, plural, practitionerFullName } from '../../lib/format';
import { drawLines, fitLines, leading, rightText, titleGap } from '../billing/pdf/fit';
import { PdfPage, type Rgb } from '../billing/pdf/page';
import { isRetrocession, vatTreatmentLabel, type FeeStatementRow } from './model';

export type FeeDocumentStatement = Pick<
  FeeStatementRow,
  | 'collects'
  | 'doc_number'
  | 'issue_date'
  | 'status'
  | 'period_start'
  | 'period_end'
  | 'invoices_count'
  | 'base_cents'
  | 'percent_bp'
  | 'fixed_cents'
  | 'per_consult_cents'
  | 'amount_mode'
  | 'ht_cents'
  | 'vat_cents'
  | 'ttc_cents'
  | 'remainder_cents'
  | 'vat_rate_bp'
  | 'vat_treatment'
  | 'mention'
>;

export interface FeeDocumentPrint {
  statement: FeeDocumentStatement;
  titulaire: BillingProfile;
  practitioner: BillingProfile;
}

const c = {
  text: [28, 32, 38] as Rgb,
  muted: [104, 112, 122] as Rgb,
  accent: [31, 78, 95] as Rgb,
  band: [238, 243, 245] as Rgb,
  rule: [208, 214, 220] as Rgb,
  cancelled: [180, 0, 0] as Rgb,
};

const left = 18;
const right = 192;

const filled = (text: string | null | undefined) => (text ?? '').trim() !== '';
const townLine = (p: BillingProfile) => nonEmptyTexts(p.postal_code, p.city).join(' ');

/** The practitioner's name, practice, address, town and identifiers, the blank ones left out. */
export function practitionerPartyLines(p: BillingProfile): string[] {
  return nonEmptyTexts(
    practitionerFullName(p),
    p.practice_name,
    p.address_line,
    townLine(p),
    filled(p.siret) ? `SIRET ${p.siret}` : null,
    filled(p.rpps) ? `RPPS ${p.rpps}` : null,
  );
}

/** "25 % des honoraires encaissés + 150,00 € de somme fixe (HT)"; "aucune" without any part. */
export function agreedFormula(s: FeeDocumentStatement): string {
  const parts: string[] = [];
  if (s.percent_bp > 0) parts.push(`${formatPercentBp(s.percent_bp)} des honoraires encaissés`);
  if (s.fixed_cents > 0) parts.push(`${formatEuros(s.fixed_cents)} de somme fixe`);
  if (s.per_consult_cents > 0) parts.push(`${formatEuros(s.per_consult_cents)} par consultation`);
  const mode = isRetrocession(s) ? '' : s.amount_mode === 'ttc' ? ' (TTC)' : ' (HT)';
  return `${parts.length > 0 ? parts.join(' + ') : 'aucune'}${mode}`;
}

export function buildFeeDocumentPdf(data: FeeDocumentPrint): Uint8Array {
  const page = new PdfPage();
  drawFeeDocument(page, data);
  return page.bytes();
}

/** The whole document on the page; returns the y after its last line. */
export function drawFeeDocument(page: PdfPage, data: FeeDocumentPrint): number {
  const { statement: s, titulaire, practitioner } = data;
  const retro = isRetrocession(s);

  // The title column first: the header on the left wraps short of its widest line.
  page.font('helvetica', 'bold', retro ? 17 : 19);
  page.textColor(c.accent);
  let titleLeft = rightText(page, retro ? 'RELEVÉ DE RÉTROCESSION' : 'FACTURE DE REDEVANCE', right, 25);
  page.font('helvetica', 'bold', 11);
  page.textColor(c.text);
  titleLeft = Math.min(titleLeft, rightText(page, s.doc_number ? `N° ${s.doc_number}` : 'BROUILLON (non numéroté)', right, 33));
  if (s.issue_date) {
    page.font('helvetica', 'normal', 9.5);
    page.textColor(c.muted);
    titleLeft = Math.min(titleLeft, rightText(page, `Émis le ${formatLongDate(s.issue_date)}`, right, 38.5));
  }
  if (s.status === 'annulee') {
    page.font('helvetica', 'bold', 11);
    page.textColor(c.cancelled);
    page.text('DOCUMENT ANNULÉ', right, 46, 'right');
  }
  const headWidth = titleLeft - titleGap - left;

  page.font('helvetica', 'bold', 15);
  page.textColor(c.text);
  const name = practitionerFullName(titulaire);
  const heading = fitLines(page, [name !== '' ? name : 'Titulaire'], headWidth, { size: 15, min: 10, maxLines: 2 });
  let y = drawLines(page, heading.lines, left, 24, leading(6, 15, heading.size));

  page.font('helvetica', 'normal', 9.5);
  page.textColor(c.muted);
  const siret = filled(titulaire.siret) ? `SIRET ${titulaire.siret}` : null;
  for (const entry of nonEmptyTexts(titulaire.practice_name, titulaire.address_line, townLine(titulaire), siret)) {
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

  // Each party's lines wrap within its cell, then go smaller; the band grows to hold the longest.
  const cells: Array<[number, number, string, string[]]> = [
    [23, 118 - 23 - 4, retro ? 'REVERSÉ À' : 'FACTURÉ À', practitionerPartyLines(practitioner).slice(0, 2)],
    [118, right - 5 - 118, 'PÉRIODE', [`du ${formatLongDate(s.period_start)}`, `au ${formatLongDate(s.period_end)}`]],
  ];
  page.font('helvetica', 'normal', 10.5);
  const blocks = cells.map(([, width, , lines]) => {
    const fitted = fitLines(page, lines, width, { size: 10.5, min: 7, maxLines: 4 });
    return { ...fitted, gap: leading(5, 10.5, fitted.size) };
  });
  const grown = Math.max(0, ...blocks.map((b) => (b.lines.length - 2) * b.gap));
  page.fillColor(c.band);
  page.roundedRect(left, y, 174, 22 + grown, 2, 'F');
  cells.forEach(([x, , label], i) => {
    page.font('helvetica', 'bold', 7.5);
    page.textColor(c.muted);
    page.text(label, x, y + 7);
    page.font('helvetica', 'normal', blocks[i].size);
    page.textColor(c.text);
    drawLines(page, blocks[i].lines, x, y + 13, blocks[i].gap);
  });
  y += 34 + grown;

  page.font('helvetica', 'bold', 8.5);
  page.textColor(c.accent);
  page.text('DÉTAIL', left, y);
  y += 3;
  page.drawColor(c.rule);
  page.line(left, y, right, y);
  y += 7;

  const row = (label: string, value: string, strong = false) => {
    page.font('helvetica', strong ? 'bold' : 'normal', strong ? 12 : 10.5);
    page.textColor(c.text);
    page.text(label, left, y);
    page.text(value, right, y, 'right');
    y += strong ? 8 : 6.5;
  };

  row(
    `Honoraires encaissés sur la période (${s.invoices_count} ${plural(s.invoices_count, 'facture')})`,
    formatEuros(s.base_cents),
  );
  page.font('helvetica', 'normal', 9.5);
  page.textColor(c.muted);
  y = drawLines(page, page.wrap(`Formule convenue : ${agreedFormula(s)}`, 174), left, y, 4.5);
  // The rule sits midway between the formula and the row under it, clear of both.
  page.drawColor(c.rule);
  page.line(left, y + 3, right, y + 3);
  y += 8;

  if (retro) {
    row('Rétrocession reversée au praticien', formatEuros(s.ttc_cents), true);
    row('Part conservée par le titulaire', formatEuros(s.remainder_cents));
    if (s.vat_cents > 0) {
      row(`dont TVA sur la part conservée (${formatPercentBp(s.vat_rate_bp)})`, formatEuros(s.vat_cents));
    }
  } else {
    row('Redevance hors taxes', formatEuros(s.ht_cents));
    row(s.vat_treatment === 'taxable' ? `TVA (${formatPercentBp(s.vat_rate_bp)})` : 'TVA', formatEuros(s.vat_cents));
    page.fillColor(c.band);
    page.roundedRect(110, y - 5, 82, 12, 2, 'F');
    page.font('helvetica', 'bold', 9);
    page.textColor(c.muted);
    page.text('TOTAL À PAYER', 114, y + 2.5);
    page.font('helvetica', 'bold', 14);
    page.textColor(c.accent);
    page.text(formatEuros(s.ttc_cents), 188, y + 3, 'right');
    y += 14;
    page.font('helvetica', 'normal', 9.5);
    page.textColor(c.muted);
    page.text(`Reste au praticien après redevance : ${formatEuros(s.remainder_cents)}`, left, y);
    y += 7;
  }

  y += 3;
  page.font('helvetica', 'normal', 9.5);
  page.textColor(c.muted);
  page.text(`Régime de TVA appliqué : ${vatTreatmentLabel(s.vat_treatment)}`, left, y);

  if (filled(s.mention)) {
    y += 5.5;
    for (const line of page.wrap(s.mention ?? '', 174)) {
      page.text(line, left, y);
      y += 5;
    }
  }

  y += 6;
  page.size(8.5);
  const notice =
    "Document calculé automatiquement par Talvero Zuvi d'après la formule convenue entre les deux praticiens. Il ne qualifie pas à lui seul la relation juridique ou fiscale.";
  for (const line of page.wrap(notice, 174)) {
    page.text(line, left, y);
    y += 4.2;
  }
  return y;
}
