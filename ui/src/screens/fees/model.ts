// What the fee screens compute from the native replies: summaries, the form
// conversions, the franchise messages and the figures of the fees received.
// The native side computes every amount; the page only labels and adds.
import type { FeeRelation, Id, IsoDate, RelationInput, VatSettings, VatSettingsInput } from '../../commands/types';
import {
  centsToEditText,
  formatEuros,
  formatLongDate,
  formatPercentBp,
  parseEurosToCents,
  parsePercentToBp,
  plural,
} from '../../lib/format';
import type { Option } from '../../lib/labels';

/** The period's fees, the agreed terms and the VAT, as both statements and forecasts carry them. */
interface FeeFigures {
  practitioner_name: string;
  period_start: IsoDate;
  period_end: IsoDate;
  base_cents: number;
  invoices_count: number;
  percent_bp: number;
  fixed_cents: number;
  per_consult_cents: number;
  amount_mode: string;
  vat_treatment: string;
  vat_rate_bp: number;
  vat_cents: number;
  ttc_cents: number;
  doc_number: string | null;
}

export interface FeeStatementRow extends FeeFigures {
  id: Id;
  collects: string;
  status: string;
  ht_cents: number;
  remainder_cents: number;
  mention: string | null;
  issue_date: IsoDate | null;
  blockers: string[];
}

export interface FeePaymentRow {
  id: Id;
  paid_date: IsoDate;
  amount_cents: number;
}

export interface FeeForecastRow extends FeeFigures {
  practitioner_id: Id;
  kind: string;
  vat_unconfirmed: boolean;
  paid_cents: number;
  payments: FeePaymentRow[];
  estimate: boolean;
}

export interface FranchiseRow {
  year: number;
  redevances_ht_cents: number;
  exempt_cents: number;
  threshold_base_cents: number;
  threshold_major_cents: number;
  level: string;
  franchise: string;
}

export interface FeesReceivedRow {
  year: number;
  received_ttc_cents: number;
  received_ht_cents: number;
  to_collect_cents: number;
  franchise: FranchiseRow;
  remaining_base_cents: number;
  remaining_major_cents: number;
}

export const vatQualificationLabels: readonly Option[] = [
  { value: 'a_verifier', label: 'À vérifier (aucune TVA calculée, à qualifier avant de valider)' },
  { value: 'occasionnel', label: "Remplacement réellement occasionnel (tolérance d'exonération)" },
  { value: 'non_occasionnel', label: 'Remplacement non occasionnel (TVA, sauf franchise)' },
];

export const vatTreatmentLabels: Record<string, string> = {
  none: 'Non qualifié',
  taxable: 'Taxable',
  franchise: 'Franchise en base (art. 293 B)',
  exempt: 'Exonérée (remplacement occasionnel)',
};

export const vatTreatmentLabel = (code: string) => vatTreatmentLabels[code] ?? code;

export const collectsOptions: readonly Option[] = [
  { value: 'praticien', label: 'Le remplaçant (il verse une redevance)' },
  { value: 'titulaire', label: 'Le titulaire (il rétrocède une part)' },
];

export const amountModeOptions: readonly Option[] = [
  { value: 'ht', label: 'Hors taxes (HT)' },
  { value: 'ttc', label: 'Toutes taxes comprises (TTC)' },
];

/** The working copy of a relation not yet defined. */
export type RelationDraft = Pick<
  FeeRelation,
  'practitioner_id' | 'collects' | 'percent_bp' | 'fixed_cents' | 'per_consult_cents' | 'amount_mode' | 'vat_qualification'
> & { periodicity?: string };

export function defaultFeeRelation(practitionerId: Id): RelationDraft {
  return {
    practitioner_id: practitionerId,
    collects: 'praticien',
    percent_bp: 0,
    fixed_cents: 0,
    per_consult_cents: 0,
    amount_mode: 'ht',
    vat_qualification: 'a_verifier',
  };
}

/** The parts of a formula that are present: "12,50 %", "150,00 € fixes", "5,00 € par consultation". */
export function formulaParts(terms: Pick<FeeRelation, 'percent_bp' | 'fixed_cents' | 'per_consult_cents'>): string[] {
  const parts: string[] = [];
  if (terms.percent_bp !== 0) parts.push(formatPercentBp(terms.percent_bp));
  if (terms.fixed_cents !== 0) parts.push(`${formatEuros(terms.fixed_cents)} fixes`);
  if (terms.per_consult_cents !== 0) parts.push(`${formatEuros(terms.per_consult_cents)} par consultation`);
  return parts;
}

const modeWord = (amountMode: string) => (amountMode === 'ttc' ? 'TTC' : 'HT');

/** A qualification's label as a lower-case word: "à vérifier". */
export function qualificationWord(code: string): string {
  const label = vatQualificationLabels.find((o) => o.value === code)?.label ?? code;
  const cut = label.indexOf(' (');
  return (cut >= 0 ? label.slice(0, cut) : label).toLowerCase();
}

/** The muted line after "Redevance": formula, mode, periodicity, VAT standing and dates. */
export function relationSummary(relation: FeeRelation): string {
  const mode = relation.collects === 'titulaire' ? 'reversés' : modeWord(relation.amount_mode);
  let text = `${formulaParts(relation).join(' + ')} ${mode}`;
  text += ` · ${relation.periodicity === 'quarterly' ? 'trimestrielle' : 'mensuelle'}`;
  if (relation.kind === 'remplacement') text += ` · TVA : ${qualificationWord(relation.vat_qualification)}`;
  const end = relation.end_date ? `au ${formatLongDate(relation.end_date)}` : '(sans fin)';
  return `${text} · du ${formatLongDate(relation.start_date)} ${end}`;
}

export interface RelationTexts {
  percent: string;
  fixed: string;
  perConsult: string;
}

/** The form's three texts; a zero shows as an empty field. */
export function relationTexts(draft: RelationDraft): RelationTexts {
  return {
    percent: draft.percent_bp === 0 ? '' : formatPercentBp(draft.percent_bp).replace(/ %$/, ''),
    fixed: draft.fixed_cents === 0 ? '' : centsToEditText(draft.fixed_cents),
    perConsult: draft.per_consult_cents === 0 ? '' : centsToEditText(draft.per_consult_cents),
  };
}

export const relationNumbersRefused = 'Vérifiez le pourcentage et les sommes : nombres attendus.';

/**
 * The record sent to create or change a relation. A collaborator's relation
 * always goes as a redevance with no VAT standing; a new relation sends no
 * periodicity, so the native side keeps its default.
 */
export function relationInput(
  draft: RelationDraft,
  texts: RelationTexts,
  replacing: boolean,
  existing: FeeRelation | null,
): { input: RelationInput } | { error: string } {
  const percent = texts.percent.trim() === '' ? 0 : parsePercentToBp(texts.percent);
  const fixed = parseEurosToCents(texts.fixed);
  const perConsult = parseEurosToCents(texts.perConsult);
  if (percent === null || fixed === null || perConsult === null) return { error: relationNumbersRefused };
  const input: RelationInput = {
    practitioner_id: draft.practitioner_id,
    collects: replacing ? (draft.collects as RelationInput['collects']) : 'praticien',
    ...(existing ? { periodicity: existing.periodicity as RelationInput['periodicity'] } : {}),
    percent_bp: percent,
    fixed_cents: fixed,
    per_consult_cents: perConsult,
    amount_mode: draft.amount_mode as RelationInput['amount_mode'],
    vat_qualification: replacing ? (draft.vat_qualification as RelationInput['vat_qualification']) : 'a_verifier',
  };
  return { input };
}

// VAT settings

export interface VatTexts {
  franchise: string;
  rate: string;
  base: string;
  major: string;
}

export function vatTexts(settings: VatSettings): VatTexts {
  return {
    franchise: settings.franchise,
    rate: formatPercentBp(settings.vat_rate_bp).replace(/ %$/, ''),
    base: centsToEditText(settings.threshold_base_cents),
    major: centsToEditText(settings.threshold_major_cents),
  };
}

export const vatNumbersRefused = 'Vérifiez le taux et les seuils : nombres attendus.';

/** The four settings as sent; the thresholds go too when hidden under "non". */
export function vatInput(texts: VatTexts): { input: VatSettingsInput } | { error: string } {
  const rate = parsePercentToBp(texts.rate);
  const base = parseEurosToCents(texts.base);
  const major = parseEurosToCents(texts.major);
  if (rate === null || base === null || major === null) return { error: vatNumbersRefused };
  return {
    input: {
      franchise: texts.franchise as VatSettings['franchise'],
      vat_rate_bp: rate,
      threshold_base_cents: base,
      threshold_major_cents: major,
    },
  };
}

/** The franchise choices; "Choisir…" only while nothing was chosen, since it cannot be chosen again. */
export function franchiseOptions(current: string): Option[] {
  return [
    ...(current === 'a_confirmer' ? [{ value: 'a_confirmer', label: 'Choisir…' }] : []),
    { value: 'oui', label: 'Oui' },
    { value: 'non', label: 'Non' },
  ];
}

const levelMessages: Record<string, string> = {
  majore_depasse: 'Seuil majoré dépassé : vérifiez avec votre comptable à partir de quelle opération la TVA s\'applique.',
  base_depasse:
    'Seuil de base dépassé, seuil majoré non atteint : vérifiez avec votre comptable ce que cela change pour l\'année en cours et la suivante.',
  proche: 'Vous approchez du seuil de la franchise (80 % du seuil de base).',
};

export const franchiseLevelMessage = (level: string): string | null => levelMessages[level] ?? null;

// The list of fee documents

export const draftsLine = (n: number) => `${n} ${plural(n, 'brouillon')} en attente de validation.`;

export const isRetrocession = (s: Pick<FeeStatementRow, 'collects'>) => s.collects === 'titulaire';

/** What a validation sends of the draft on screen, so that nothing else gets numbered. */
export function shownFigures(s: FeeStatementRow): Record<string, string | number> {
  return {
    collects: s.collects,
    base_cents: s.base_cents,
    invoices_count: s.invoices_count,
    percent_bp: s.percent_bp,
    fixed_cents: s.fixed_cents,
    per_consult_cents: s.per_consult_cents,
    amount_mode: s.amount_mode,
    vat_treatment: s.vat_treatment,
    vat_rate_bp: s.vat_rate_bp,
    ht_cents: s.ht_cents,
    vat_cents: s.vat_cents,
    ttc_cents: s.ttc_cents,
    remainder_cents: s.remainder_cents,
  };
}

export function statementBadge(s: Pick<FeeStatementRow, 'status' | 'doc_number'>): { tone: 'good' | 'warn' | 'neutral'; label: string } {
  if (s.status === 'validee') return { tone: 'good', label: `Validé ${s.doc_number ?? ''}`.trim() };
  if (s.status === 'brouillon') return { tone: 'warn', label: 'Brouillon' };
  return { tone: 'neutral', label: 'Annulé' };
}

/** A line in segments, the strong ones in bold. */
export type Segment = { text: string; strong?: boolean };

export function statementSummary(s: FeeStatementRow): Segment[] {
  const head = `Honoraires encaissés ${formatEuros(s.base_cents)} (${s.invoices_count} ${plural(s.invoices_count, 'facture')}) · `;
  const tail = ` · ${vatTreatmentLabel(s.vat_treatment)}`;
  if (isRetrocession(s)) {
    return [
      { text: `${head}à reverser ` },
      { text: formatEuros(s.ttc_cents), strong: true },
      { text: `, part conservée ${formatEuros(s.remainder_cents)}${tail}` },
    ];
  }
  return [
    { text: `${head}redevance HT ${formatEuros(s.ht_cents)}, TVA ${formatEuros(s.vat_cents)}, ` },
    { text: `total ${formatEuros(s.ttc_cents)}`, strong: true },
    { text: `, reste au praticien ${formatEuros(s.remainder_cents)}${tail}` },
  ];
}

// The fees received

export const forecastRemaining = (f: Pick<FeeForecastRow, 'ttc_cents' | 'paid_cents'>) => Math.max(0, f.ttc_cents - f.paid_cents);

export function forecastReceipt(f: Pick<FeeForecastRow, 'ttc_cents' | 'paid_cents'>): 'full' | 'partial' | 'none' {
  const remaining = forecastRemaining(f);
  if (f.ttc_cents > 0 && remaining === 0) return 'full';
  return f.paid_cents > 0 ? 'partial' : 'none';
}

/** "Sur 2500,00 € d'honoraires facturés à ce jour (3 factures) : 25 % HT · taxable (TVA 20 % : 125,00 €)." */
export function forecastLine(f: FeeForecastRow): string {
  const vat = f.vat_cents > 0 ? ` (TVA ${formatPercentBp(f.vat_rate_bp)} : ${formatEuros(f.vat_cents)})` : '';
  return (
    `Sur ${formatEuros(f.base_cents)} d'honoraires facturés à ce jour (${f.invoices_count} ${plural(f.invoices_count, 'facture')}) : ` +
    `${formulaParts(f).join(' + ')} ${modeWord(f.amount_mode)} · ${vatTreatmentLabel(f.vat_treatment).toLowerCase()}${vat}.`
  );
}

export function toCollectLabel(f: Pick<FeeForecastRow, 'estimate' | 'doc_number'>): string {
  if (f.estimate) return 'À percevoir';
  return f.doc_number ? `À percevoir (${f.doc_number})` : 'À percevoir (brouillon)';
}

export const paymentRefused = 'Indiquez la somme perçue, en euros.';

/** The cents of a typed sum received, or null when it is not a positive amount. */
export function typedPayment(text: string): number | null {
  const cents = parseEurosToCents(text);
  return cents === null || cents <= 0 ? null : cents;
}

export interface ReceivedSlice {
  key: 'recu' | 'reste';
  label: string;
  cents: number;
  percent: number;
  share: string;
}

/** "Perçu" and "Reste à percevoir" as shares of their sum; empty slices left out. */
export function receivedSlices(r: Pick<FeesReceivedRow, 'received_ttc_cents' | 'to_collect_cents'>): ReceivedSlice[] {
  const total = r.received_ttc_cents + r.to_collect_cents;
  const slice = (key: ReceivedSlice['key'], label: string, cents: number): ReceivedSlice => {
    const percent = total === 0 ? 0 : (cents / total) * 100;
    return { key, label, cents, percent, share: `${Math.round(percent)} %` };
  };
  return [slice('recu', 'Perçu', r.received_ttc_cents), slice('reste', 'Reste à percevoir', r.to_collect_cents)].filter(
    (s) => s.share !== '0 %',
  );
}

/** Positions on the franchise gauge, in percent of its width, capped at 100. */
export function gauge(f: Pick<FranchiseRow, 'redevances_ht_cents' | 'threshold_base_cents' | 'threshold_major_cents'>) {
  const scale = Math.max(f.threshold_major_cents, f.redevances_ht_cents, 1);
  const at = (cents: number) => Math.min(100, (cents / scale) * 100);
  return {
    filled: at(f.redevances_ht_cents),
    base: at(f.threshold_base_cents),
    over: f.redevances_ht_cents > f.threshold_base_cents,
  };
}
