// What the invoice screens and settings compute without the native side.
import type { FeeRelation, Invoice, InvoiceInput, IsoDate, Practitioner } from '../../commands/types';
import { paymentMethodLabels } from '../../lib/labels';
import { pageHeight, pageWidth, stampFactor } from './pdf/geometry';

export const paymentMethodCodes = Object.keys(paymentMethodLabels);

/** The accepted list after ticking or unticking one code, in the table's order; null when it would be empty. */
export function toggledPayments(list: readonly string[], code: string, on: boolean): string[] | null {
  const next = paymentMethodCodes.filter((c) => (c === code ? on : list.includes(c)));
  return next.length === 0 ? null : next;
}

export const invoiceFormats = [
  {
    value: 'classique',
    label: 'Sobre',
    help: 'Bandeau gris-bleu pour le patient, la date des soins et le règlement, accent bleu pétrole, total encadré.',
  },
  {
    value: 'elegant',
    label: 'Élégant',
    help: 'Titre en Times, filet taupe sous le nom du cabinet, coordonnées avec pictogrammes, « FACTURE » en grand, total à régler en gras.',
  },
] as const;

/** Cents of a typed amount ("45,5" → 4550), or 6000 when it is not a number above 0. */
export function sampleAmountCents(text: string | null | undefined): number {
  const n = Number((text ?? '').trim().replace(',', '.'));
  return (text ?? '').trim() !== '' && Number.isFinite(n) && n > 0 ? Math.round(n * 100) : 6000;
}

/** The invoice of the settings' preview: never stored. */
export function sampleInvoice(actLabel: string | null | undefined, amountText: string | null | undefined, today: IsoDate): Invoice {
  return {
    id: 'apercu',
    practitioner_id: '',
    performed_by_id: null,
    year: Number(today.slice(0, 4)),
    seq: 0,
    invoice_number: 'EXEMPLE',
    patient_id: null,
    patient_name: 'Camille Exemple',
    patient_address: null,
    consultation_id: null,
    issue_date: today,
    service_date: today,
    act_label: (actLabel ?? '').trim() || "Consultation d'ostéopathie",
    amount_cents: sampleAmountCents(amountText),
    payment_method: 'cheque',
    notes: null,
    status: 'issued',
    cancelled_at: null,
    emailed_at: null,
    created_at: today,
  };
}

export interface Point {
  x: number;
  y: number;
}

/** Where the automatic placement usually puts the stamp box, in percent of the page. */
export function stampAutoPosition(s: number): Point {
  return {
    x: Math.max(((192 - 52 * s) / pageWidth) * 100, 0),
    y: Math.min((190 / pageHeight) * 100, ((278 - 30 * s) / pageHeight) * 100),
  };
}

/** A position kept so that the stamp box stays on the page. */
export function clampStampPosition(x: number, y: number, s: number): Point {
  const maxX = ((pageWidth - 52 * s) / pageWidth) * 100;
  const maxY = ((pageHeight - 30 * s) / pageHeight) * 100;
  return { x: Math.min(Math.max(x, 0), maxX), y: Math.min(Math.max(y, 0), maxY) };
}

export const roundHundredth = (v: number) => Math.round(v * 100) / 100;

/** The stamp box in percent of the page: its size and where it is shown. */
export function stampPreviewBox(stamp: { x: number | null; y: number | null; scale: number | null }) {
  const s = stampFactor(stamp.scale);
  const at = stamp.x !== null && stamp.y !== null ? clampStampPosition(stamp.x, stamp.y, s) : stampAutoPosition(s);
  return { ...at, w: ((52 * s) / pageWidth) * 100, h: ((30 * s) / pageHeight) * 100, s };
}

const arrowSteps: Record<string, Point> = {
  ArrowLeft: { x: -1, y: 0 },
  ArrowRight: { x: 1, y: 0 },
  ArrowUp: { x: 0, y: -1 },
  ArrowDown: { x: 0, y: 1 },
};

/** The position after an arrow key (5 points with Shift), or null for any other key. */
export function stampKeyMove(from: Point, key: string, shift: boolean, s: number): Point | null {
  const step = arrowSteps[key];
  if (!step) return null;
  const by = shift ? 5 : 1;
  const p = clampStampPosition(from.x + step.x * by, from.y + step.y * by, s);
  return { x: roundHundredth(p.x), y: roundHundredth(p.y) };
}

/** Pixel size of a stamp image reduced to at most 700 pixels on its longer side. */
export function stampTargetSize(width: number, height: number): { width: number; height: number; scaled: boolean } {
  const r = Math.min(1, 700 / Math.max(width, height));
  return {
    width: Math.max(1, Math.round(width * r)),
    height: Math.max(1, Math.round(height * r)),
    scaled: r < 1,
  };
}

/** Bytes that a padded Base64 text decodes to. */
export function base64DecodedSize(text: string): number {
  const pad = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  return Math.floor((3 * text.length) / 4) - pad;
}

export interface Performer {
  id: string;
  name: string;
}

/**
 * The practitioners whose act the issuer may invoice: those of a relation in
 * which the titulaire collects the fees, in force on the date of care.
 */
export function performerChoices(relations: readonly FeeRelation[], practitioners: readonly Practitioner[], on: IsoDate): Performer[] {
  const seen = new Set<string>();
  const out: Performer[] = [];
  for (const r of relations) {
    const running = r.collects === 'titulaire' && r.start_date <= on && (!r.end_date || on <= r.end_date);
    if (!running || seen.has(r.practitioner_id)) continue;
    seen.add(r.practitioner_id);
    const p = practitioners.find((q) => q.id === r.practitioner_id);
    out.push({ id: r.practitioner_id, name: p ? p.display_name : 'Remplaçant' });
  }
  return out;
}

/** The new-invoice form as it opens: on a preset consultation's date, else today. */
export function newInvoiceForm(
  patientId: string,
  preset: { id: string; consultation_date: IsoDate } | null,
  today: IsoDate,
): InvoiceInput {
  return {
    patient_id: patientId,
    consultation_id: preset?.id ?? null,
    service_date: preset?.consultation_date ?? today,
    act_label: '',
    amount: '',
    payment_method: 'especes',
    notes: '',
    performed_by_id: null,
  };
}

/** Fills the act and amount left empty from the profile; the stored amount's point becomes a comma. */
export function withProfileDefaults(
  form: InvoiceInput,
  profile: { default_act_label?: string | null; default_amount?: string | null },
): InvoiceInput {
  return {
    ...form,
    act_label: form.act_label === '' ? (profile.default_act_label ?? '') : form.act_label,
    amount: form.amount === '' ? (profile.default_amount ?? '').replace('.', ',') : form.amount,
  };
}

export const pageStep = 20;

/** The button under a long list: "Afficher les 20 suivantes (il en reste 25) ▾", or null when all are shown. */
export function showMoreLabel(total: number, shown: number): string | null {
  const rest = total - shown;
  if (rest <= 0) return null;
  return `Afficher les ${Math.min(pageStep, rest)} suivantes (il en reste ${rest}) ▾`;
}

/** "Variables inconnues du modèle : {prenom}, {date}." */
export function unknownVariablesText(warnings: readonly string[]): string | null {
  if (warnings.length === 0) return null;
  return `Variables inconnues du modèle : ${warnings.map((w) => `{${w}}`).join(', ')}.`;
}

export const invoiceCreatedText = (number: string) => `Facture N° ${number} émise.`;
