// The accounting screens' vocabulary, conversions and the small computations
// of the frame, the entry tabs and the period views. Nothing here draws.
import { CommandError } from '../../commands/client';
import type { AccountingParams, Expense, ExpenseInput, Invoice, ParamsInput } from '../../commands/types';
import { addDays, addToDate, formatAmount, frenchMonths, parseEurosToCents, weekStart } from '../../lib/format';
import { paymentMethodLabels, type Option } from '../../lib/labels';

/** The fields of the year report the screens read. */
export interface AccountingReport {
  year: number;
  regime: string;
  receipts_cents: number;
  receipts_count: number;
  receipts_by_month: number[];
  expenses_by_month: number[];
  charges_by_month: number[];
  recurring_by_month: number[];
  depreciation_by_month: number[];
  social_by_month: number[];
  social_paid_by_month: number[];
  cash_flow_by_month: number[];
  economic_by_month: number[];
  depreciation_cents: number;
  expenses_total_cents: number;
  expenses_to_date_cents: number;
  by_category: Array<{ code: string; label: string; cents: number }>;
  micro: {
    abattement_cents: number;
    taxable_cents: number;
    cotisations_cents: number;
    cfp_cents: number;
    after_social_cents: number;
    plafond_cents: number;
    over_plafond: boolean;
  };
  social_regime: string;
  social_scale_year: number | null;
  social_scale_provisional: boolean;
  social_warnings: string[];
  social_assiette_kind: string;
  social_gross_cents: number;
  social_assiette_cents: number;
  social_lines: ScaleLine[];
  social_forecast_lines: ScaleLine[];
  social_minima_applied: boolean;
  social_forecast_gross_cents: number | null;
  social_forecast_assiette_cents: number;
  social_forecast_cents: number;
  social_forecast_minima_applied: boolean;
  social_scheduled_remaining_cents: number;
  social_estimate_available: boolean;
  social_estimate_note: string | null;
  social_level: string;
  social_cents: number;
  social_paid_cents: number;
  csg_total_cents: number;
  csg_deductible_cents: number;
  csg_non_deductible_cents: number;
  crds_cents: number;
  csg_deductible_estimated_cents: number;
  csg_official: boolean;
  taxable_profit_cents: number;
  cash_flow_cents: number;
  economic_cents: number;
  assets: AssetLine[];
  by_payment: Array<{ method: string; label: string; cents: number; count: number }>;
}

export interface ScaleLine {
  key: string;
  label: string;
  base_cents: number;
  cents: number;
  level: string;
  minimum_applied: boolean;
}

export interface AssetLine {
  id: string;
  label: string;
  date: string;
  cost_cents: number;
  years: number;
  depreciation_cents: number;
  net_cents: number;
}

export const expenseCategories: readonly Option[] = [
  { value: 'loyer', label: 'Loyer et charges du cabinet' },
  { value: 'energie', label: 'Électricité, eau, chauffage' },
  { value: 'assurance', label: 'Assurances (RCP, local)' },
  { value: 'telecom', label: 'Téléphone, internet, logiciels, abonnements' },
  { value: 'fournitures', label: 'Fournitures et petit matériel' },
  { value: 'entretien', label: 'Entretien et réparations' },
  { value: 'honoraires', label: 'Honoraires (comptable, association de gestion)' },
  { value: 'formation', label: 'Formation, congrès, documentation' },
  { value: 'deplacement', label: 'Déplacements et véhicule (frais réels, péages, stationnement)' },
  { value: 'repas', label: "Repas pris seul pendant l'activité (part déductible calculée)" },
  { value: 'repas_affaires', label: "Repas d'affaires et réceptions (invitations)" },
  { value: 'cotisations_pro', label: 'Cotisations professionnelles (syndicat, ordre)' },
  { value: 'cotisations_provision', label: "Cotisations sociales : provisions de l'année (appels provisionnels)" },
  { value: 'cotisations_regul', label: "Cotisations sociales : régularisation de l'année précédente" },
  { value: 'csg_crds_provision', label: 'CSG-CRDS (comprise dans les cotisations URSSAF)' },
  { value: 'csg_crds_regul', label: "CSG-CRDS : régularisation de l'année précédente" },
  { value: 'cotisations_sociales', label: 'Cotisation sociale URSSAF' },
  { value: 'impots', label: 'Impôts et taxes (CFE)' },
  { value: 'banque', label: 'Frais bancaires' },
  { value: 'retrocession', label: 'Rétrocession reversée (collaboration dans un autre cabinet)' },
  { value: 'autres', label: 'Autres frais' },
];

export function expenseCategoryLabel(code: string): string {
  if (code === 'materiel') return 'Matériel durable';
  if (code === 'vehicule_bareme') return 'Indemnités kilométriques (barème)';
  return expenseCategories.find((c) => c.value === code)?.label ?? code;
}

export const socialCategories: readonly string[] = [
  'cotisations_provision',
  'cotisations_regul',
  'csg_crds_provision',
  'csg_crds_regul',
  'cotisations_sociales',
];

export const isSocialCategory = (code: string) => socialCategories.includes(code);

const hiddenSocial = new Set(['cotisations_provision', 'cotisations_regul', 'csg_crds_provision', 'csg_crds_regul']);

/** The categories a form offers: the four detailed social ones only when the entry already holds one. */
export function categoryOptions(current: string): Option[] {
  return expenseCategories.filter((c) => !hiddenSocial.has(c.value) || c.value === current);
}

/** What a refund may be credited to: never a social category. */
export const refundCategories: readonly Option[] = expenseCategories.filter((c) => !isSocialCategory(c.value));

export const accountingPaymentMethods: readonly Option[] = [
  { value: 'carte', label: 'Carte bancaire' },
  { value: 'virement', label: 'Virement' },
  { value: 'prelevement', label: 'Prélèvement' },
  { value: 'cheque', label: 'Chèque' },
  { value: 'especes', label: 'Espèces' },
  { value: 'autre', label: 'Autre' },
];

export const recurringFrequencies: readonly Option[] = [
  { value: 'monthly', label: 'Chaque mois' },
  { value: 'quarterly', label: 'Chaque trimestre' },
  { value: 'yearly', label: 'Chaque année' },
];

export const optionLabel = (options: readonly Option[], value: string) =>
  options.find((o) => o.value === value)?.label ?? value;

/** Non-negative cents as the text of a money field: "34,50", "83600,00". */
export function centsToInput(cents: number): string {
  const c = Math.trunc(cents);
  return `${Math.trunc(c / 100)},${String(c % 100).padStart(2, '0')}`;
}

/** Basis points as the shortest percent text: 3400 → "34", 2320 → "23,2", 20 → "0,2". */
export function bpToPercentText(bp: number): string {
  const sign = bp < 0 ? '-' : '';
  const abs = Math.abs(Math.trunc(bp));
  const whole = Math.floor(abs / 100);
  const rest = String(abs % 100).padStart(2, '0').replace(/0+$/, '');
  return rest === '' ? `${sign}${whole}` : `${sign}${whole},${rest}`;
}

/** The settings form for a regime (by default the stored one). */
export function paramsToForm(params: AccountingParams, regime: string = params.regime): ParamsInput {
  const same = regime === params.regime;
  const fiscal = regime === 'micro' ? 'micro_bnc' : regime === 'reel' ? 'reel' : '';
  return {
    regime,
    abattement: bpToPercentText(params.abattement_bp),
    cotisations: bpToPercentText(params.cotisations_bp),
    cfp: bpToPercentText(params.cfp_bp),
    plafond: centsToInput(params.plafond_cents).replace(/,00$/, ''),
    micro_period: params.micro_period,
    fiscal_regime: same ? params.fiscal_regime : fiscal,
    social_regime: same ? params.social_regime : '',
  };
}

export type TabId =
  | 'synthese'
  | 'frais'
  | 'fixes'
  | 'remboursements'
  | 'cotisations'
  | 'redevances'
  | 'comparaison'
  | 'materiel';

export interface TabOffer {
  regime: string;
  socialRegime: string;
  /** Whether the fee forecasts hold an entry (they fail for anyone but the titulaire). */
  hasFees: boolean;
}

/** The tabs offered, in display order. */
export function offeredTabs(o: TabOffer): TabId[] {
  const all: Array<[TabId, boolean]> = [
    ['synthese', true],
    ['frais', true],
    ['fixes', true],
    ['remboursements', true],
    ['cotisations', o.socialRegime === 'classique'],
    ['redevances', o.hasFees],
    ['comparaison', true],
    ['materiel', o.regime === 'reel'],
  ];
  return all.filter(([, on]) => on).map(([id]) => id);
}

/** The chosen tab when offered, else the summary. */
export const effectiveTab = (chosen: TabId, offered: readonly TabId[]): TabId =>
  offered.includes(chosen) ? chosen : 'synthese';

/** The year selector: the next year down to five years back. */
export function yearChoices(thisYear: number): number[] {
  return Array.from({ length: 7 }, (_, i) => thisYear + 1 - i);
}

export interface SplitEntry {
  category: string;
  amount: string;
  suffix: string;
}

/**
 * A social-contribution payment with its CSG-CRDS part becomes two entries,
 * since only the deductible CSG lowers the profit. Throws the message to show.
 */
export function splitCsgPart(category: string, amount: string, csg: string): SplitEntry[] {
  const single = [{ category, amount, suffix: '' }];
  if (csg.trim() === '' || category !== 'cotisations_sociales') return single;
  const total = parseEurosToCents(amount);
  const part = parseEurosToCents(csg);
  if (total === null || part === null) throw new CommandError('invalid', 'Montants illisibles : indiquez des nombres.');
  if (part === 0) return single;
  if (part > total) throw new CommandError('invalid', 'La part de CSG-CRDS ne peut pas dépasser le montant total.');
  const out: SplitEntry[] = [];
  if (total - part > 0) out.push({ category: 'cotisations_sociales', amount: centsToInput(total - part), suffix: '' });
  out.push({ category: 'csg_crds_provision', amount: centsToInput(part), suffix: ' (CSG-CRDS)' });
  return out;
}

/** A count typed as text; empty, 0 or unreadable counts one meal. */
export function mealsOf(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && n !== 0 ? n : 1;
}

export function newExpenseForm(date: string): ExpenseInput {
  return {
    expense_date: date,
    label: '',
    category: 'fournitures',
    amount: '',
    payment_method: 'carte',
    kind: 'charge',
    amort_years: null,
    note: null,
  };
}

export function newEquipmentForm(date: string): ExpenseInput {
  return { ...newExpenseForm(date), category: 'materiel', kind: 'immobilisation', amort_years: 5 };
}

/** Equipment cheap enough to go straight into expenses: the threshold hint's test. */
export function underImmoThreshold(price: string, thresholdCents: number): boolean {
  const euros = Number(price.replace(',', '.').replace(/\s/g, ''));
  if (price.trim() === '' || !Number.isFinite(euros)) return false;
  const cents = Math.round(euros * 100);
  return cents > 0 && cents <= thresholdCents;
}

/** A whole number typed by the user ("12 500" reads 12500, "5,5" reads 5); null when none. */
export function wholeNumber(text: string): number | null {
  const n = Number.parseInt(text.replace(/\s/g, ''), 10);
  return Number.isFinite(n) ? n : null;
}

export interface EffectRow {
  code: string;
  label: string;
  spent: number;
  refunded: number;
  net: number;
}

/** Per category refunded this year: what was spent, refunded and what is left, largest refund first. */
export function refundEffects(expenses: readonly Pick<Expense, 'kind' | 'category' | 'amount_cents'>[]): EffectRow[] {
  const rows = new Map<string, EffectRow>();
  for (const x of expenses) {
    if (x.kind !== 'credit') continue;
    const row = rows.get(x.category) ?? { code: x.category, label: expenseCategoryLabel(x.category), spent: 0, refunded: 0, net: 0 };
    row.refunded += x.amount_cents;
    rows.set(x.category, row);
  }
  for (const x of expenses) {
    const row = rows.get(x.category);
    if (row && x.kind === 'charge') row.spent += x.amount_cents;
  }
  return [...rows.values()].map((r) => ({ ...r, net: r.spent - r.refunded })).sort((a, b) => b.refunded - a.refunded);
}

/** A micro-social period with the contributions to set aside. */
export interface MicroDue {
  period: string;
  label: string;
  from: string;
  to: string;
  due_date: string;
  in_progress: boolean;
  receipts_cents: number;
  expenses_cents: number;
  profit_cents: number;
  contributions_cents: number;
  acre_reduction_cents: number;
}

/** The label of the expense that marks a due as paid. */
export const microDueLabel = (label: string) => `Cotisations sociales micro-social ${label}`;

/** The weekday of a due date, taken at local noon. */
export function dueWeekday(iso: string): string {
  const d = new Date(Number(iso.slice(0, 4)), Number(iso.slice(5, 7)) - 1, Number(iso.slice(8, 10)), 12);
  return weekdayNames[d.getDay()];
}

/** Expenses that lower the taxable base: the non-deductible CSG and the CRDS left out. */
export function deductibleExpenses(r: Pick<AccountingReport, 'expenses_total_cents' | 'csg_non_deductible_cents' | 'crds_cents'>): number {
  return Math.max(0, r.expenses_total_cents - r.csg_non_deductible_cents - r.crds_cents);
}

// What the summary's figures count, where two figures a user compares differ.

/** The expenses row of a year card: shown whenever it is not zero; refunds above the expenses add to the sum. */
export function expensesRow(cents: number): Array<{ label: string; cents: number; minus: true; note?: string }> {
  if (cents === 0) return [];
  return [{ label: 'Frais professionnels', cents, minus: true, note: cents < 0 ? 'vos remboursements dépassent vos frais' : undefined }];
}

/** The receipts count: every receipt of the ledger, not only the invoices. */
export function receiptsCountHelp(count: number, year: number): string {
  return `${count} ${count > 1 ? 'recettes encaissées' : 'recette encaissée'} en ${year} : factures, recettes hors factures, redevances et rétrocessions reçues.`;
}

/** The help of the year's "Frais professionnels", which counts the whole year's depreciation. */
export function professionalExpensesHelp(
  r: Pick<AccountingReport, 'expenses_total_cents' | 'social_paid_cents' | 'depreciation_cents' | 'expenses_to_date_cents'>,
): string {
  const professional = r.expenses_total_cents - r.social_paid_cents;
  return [
    "Vos dépenses professionnelles de l'année, à retirer de vos recettes.",
    r.depreciation_cents > 0 ? `Dont ${formatAmount(r.depreciation_cents)} d'amortissement.` : '',
    r.social_paid_cents > 0
      ? `Hors ${formatAmount(r.social_paid_cents)} de cotisations sociales saisies, comptées à part.`
      : 'Hors cotisations sociales, comptées à part.',
    professional !== r.expenses_to_date_cents
      ? `Le disponible avant IR n'en compte que ${formatAmount(r.expenses_to_date_cents)} : il ne retient l'amortissement que jusqu'à aujourd'hui.`
      : '',
  ]
    .filter((t) => t !== '')
    .join(' ');
}

export const taxableProfitHelp =
  "Recettes, moins frais professionnels, moins cotisations déductibles (CSG non déductible et CRDS exclues). C'est la base de votre impôt sur le revenu. Il déduit les cotisations que vous avez payées et l'amortissement de toute l'année ; l'onglet Comparaison déduit à la place les cotisations estimées de l'année et vos frais à ce jour : son bénéfice imposable peut donc différer.";

/** Said after "Vos frais déductibles …" when the comparison it points to starts from other expenses. */
export function deductibleAgainstComparison(
  r: Pick<
    AccountingReport,
    | 'expenses_total_cents'
    | 'csg_non_deductible_cents'
    | 'crds_cents'
    | 'expenses_to_date_cents'
    | 'social_paid_cents'
    | 'depreciation_cents'
    | 'depreciation_by_month'
  >,
): string | null {
  if (deductibleExpenses(r) === r.expenses_to_date_cents) return null;
  const counted = [
    r.social_paid_cents - r.csg_non_deductible_cents - r.crds_cents > 0 ? 'vos cotisations sociales déductibles payées' : '',
    r.depreciation_cents !== r.depreciation_by_month.reduce((s, v) => s + v, 0) ? "l'amortissement de toute l'année" : '',
  ].filter((t) => t !== '');
  const comparison = `le comparateur part de vos frais à ce jour, hors cotisations : ${formatAmount(r.expenses_to_date_cents)}.`;
  return counted.length > 0 ? `Ils comptent ${counted.join(' et ')} ; ${comparison}` : `${comparison.charAt(0).toUpperCase()}${comparison.slice(1)}`;
}

/** The help of a period's receipts: its invoices only, beside the month's whole receipts when they differ. */
export function periodReceiptsHelp(kind: 'week' | 'month', invoicesCents: number, allReceiptsCents: number | null): string {
  const own = `Vos factures émises dans ${kind === 'week' ? 'la semaine' : 'le mois'}, à leur date d'émission.`;
  if (allReceiptsCents === null || allReceiptsCents === invoicesCents) return own;
  return `${own} Le disponible du mois part de toutes ses recettes, hors factures et redevances comprises : ${formatAmount(allReceiptsCents)}.`;
}

// Periods of the summary's week, month and year views.

export type PeriodKind = 'week' | 'month' | 'year';

export interface Period {
  kind: PeriodKind;
  from: string;
  to: string;
}

const daysIn = (y: number, m: number) => new Date(Date.UTC(y, m, 0)).getUTCDate();
const pad = (n: number) => String(n).padStart(2, '0');

export function periodOf(kind: PeriodKind, date: string): Period {
  const y = Number(date.slice(0, 4));
  const m = Number(date.slice(5, 7));
  if (kind === 'week') {
    const from = weekStart(date);
    return { kind, from, to: addDays(from, 6) };
  }
  if (kind === 'month') return { kind, from: `${y}-${pad(m)}-01`, to: `${y}-${pad(m)}-${pad(daysIn(y, m))}` };
  return { kind, from: `${y}-01-01`, to: `${y}-12-31` };
}

export function shiftPeriod(p: Period, n: number): Period {
  if (p.kind === 'week') return periodOf('week', addDays(p.from, 7 * n));
  if (p.kind === 'month') return periodOf('month', addToDate(p.from, { months: n }));
  return periodOf('year', `${Number(p.from.slice(0, 4)) + n}-01-01`);
}

const dayMonth = (iso: string) => `${Number(iso.slice(8, 10))} ${frenchMonths[Number(iso.slice(5, 7)) - 1]}`;

export function periodTitle(p: Period): string {
  const year = p.to.slice(0, 4);
  if (p.kind === 'year') return p.from.slice(0, 4);
  if (p.kind === 'month') {
    const name = frenchMonths[Number(p.from.slice(5, 7)) - 1];
    return `${name.charAt(0).toUpperCase()}${name.slice(1)} ${p.from.slice(0, 4)}`;
  }
  const sameMonth = p.from.slice(0, 7) === p.to.slice(0, 7);
  const start = sameMonth ? String(Number(p.from.slice(8, 10))) : dayMonth(p.from);
  return `Semaine du ${start} au ${dayMonth(p.to)} ${year}`;
}

export const shortWeekdays = ['lun.', 'mar.', 'mer.', 'jeu.', 'ven.', 'sam.', 'dim.'] as const;
export const weekdayNames = ['dimanche', 'lundi', 'mardi', 'mercredi', 'jeudi', 'vendredi', 'samedi'] as const;

const dayNumber = (iso: string) => Date.UTC(Number(iso.slice(0, 4)), Number(iso.slice(5, 7)) - 1, Number(iso.slice(8, 10))) / 86_400_000;

export interface DayBucket {
  label: string;
  full: string;
  date: string;
  dow: number;
  cents: number;
}

export interface PeriodReceipts {
  buckets: DayBucket[];
  total: number;
  count: number;
  split: Array<{ method: string; label: string; cents: number; count: number }>;
}

const splitOrder = ['cheque', 'especes', 'carte', 'virement', 'autre'];

/** The issued invoices of a period, by month (a year) or by day, with their total and payment split. */
export function bucketReceipts(invoices: readonly Pick<Invoice, 'status' | 'issue_date' | 'amount_cents' | 'payment_method'>[], p: Period): PeriodReceipts {
  const kept = invoices.filter((i) => i.status === 'issued' && i.issue_date >= p.from && i.issue_date <= p.to);
  let buckets: DayBucket[];
  if (p.kind === 'year') {
    buckets = frenchMonths.map((name, m) => ({
      label: name.charAt(0).toUpperCase(),
      full: name,
      date: `${p.from.slice(0, 4)}-${pad(m + 1)}-01`,
      dow: 0,
      cents: 0,
    }));
  } else {
    const count = dayNumber(p.to) - dayNumber(p.from) + 1;
    buckets = Array.from({ length: count }, (_, i) => {
      const date = addDays(p.from, i);
      const dow = (new Date(dayNumber(date) * 86_400_000 + 43_200_000).getUTCDay() + 6) % 7;
      const day = Number(date.slice(8, 10));
      return {
        label: p.kind === 'week' ? shortWeekdays[dow] : String(day),
        full: `${shortWeekdays[dow]} ${dayMonth(date)}`,
        date,
        dow,
        cents: 0,
      };
    });
  }
  const byMethod = new Map<string, { cents: number; count: number }>();
  let total = 0;
  for (const inv of kept) {
    const index = p.kind === 'year' ? Number(inv.issue_date.slice(5, 7)) - 1 : dayNumber(inv.issue_date) - dayNumber(p.from);
    buckets[index].cents += inv.amount_cents;
    total += inv.amount_cents;
    const m = byMethod.get(inv.payment_method) ?? { cents: 0, count: 0 };
    m.cents += inv.amount_cents;
    m.count += 1;
    byMethod.set(inv.payment_method, m);
  }
  const split = splitOrder
    .filter((method) => byMethod.has(method))
    .map((method) => ({ method, label: paymentMethodLabels[method] ?? method, ...byMethod.get(method)! }));
  return { buckets, total, count: kept.length, split };
}

// The accounting settings' regime choices.

export const fiscalRegimeOptions: readonly Option[] = [
  { value: 'micro_bnc', label: 'Micro-BNC (abattement forfaitaire de 34 %)' },
  { value: 'reel', label: 'Déclaration contrôlée (frais réels)' },
];

export const socialRegimeOptions: readonly Option[] = [
  { value: 'micro_social', label: 'Micro-social (cotisations calculées sur les recettes)' },
  { value: 'classique', label: 'Travailleur indépendant, régime classique (barème et régularisation)' },
];

export function socialRegimesFor(fiscal: string): string[] {
  if (fiscal === 'reel') return ['classique'];
  if (fiscal === 'micro_bnc') return ['micro_social', 'classique'];
  return [];
}

/** A new tax regime with the social regime kept consistent with it. */
export function withFiscalRegime(form: ParamsInput, fiscal: string): ParamsInput {
  const allowed = socialRegimesFor(fiscal);
  let social: string;
  if (fiscal === 'micro_bnc' && form.fiscal_regime !== 'micro_bnc') social = 'micro_social';
  else if (allowed.includes(form.social_regime)) social = form.social_regime;
  else social = allowed[0] ?? '';
  return { ...form, fiscal_regime: fiscal, regime: fiscal === 'micro_bnc' ? 'micro' : 'reel', social_regime: social };
}

// Start-of-activity settings.

export const acreStatusLabels: readonly Option[] = [
  { value: 'non_demandee', label: 'Non demandée' },
  { value: 'deposee', label: 'Demande déposée' },
  { value: 'accordee', label: 'Accordée' },
  { value: 'refusee', label: 'Refusée' },
  { value: 'expiree', label: 'Expirée' },
  { value: 'a_verifier', label: 'À vérifier' },
];

export const activityPhaseLabels: Record<string, string> = {
  unknown: 'Inconnue',
  year1: 'Première année',
  year2: 'Deuxième année',
  established: 'Activité établie',
};

/** What the settings read of the activity status. */
export interface ActivityView {
  start: string | null;
  phase: string;
  phase_auto: string;
  phase_override: string | null;
  acre_status: string;
  schedule_source: string;
  acre_start_set: string | null;
  acre_end_set: string | null;
  acre_start: string | null;
  acre_end: string | null;
  payday: number;
  quarterly: boolean;
}

export interface ActivityForm {
  start: string;
  acre_status: string;
  schedule_source: string;
  acre_start: string;
  acre_end: string;
  phase: string;
  payday: number;
  quarterly: boolean;
}

export function activityToForm(s: ActivityView): ActivityForm {
  return {
    start: s.start ?? '',
    acre_status: s.acre_status,
    schedule_source: s.schedule_source,
    acre_start: s.acre_start_set ?? '',
    acre_end: s.acre_end_set ?? '',
    phase: s.phase_override ?? '',
    payday: s.payday,
    quarterly: s.quarterly,
  };
}

export type ActivityField = 'start' | 'phase' | 'acre_status' | 'schedule_source' | 'quarterly' | 'payday' | 'acre_dates';

/** The fields offered: the start always; the rest only in the first two years, some only outside micro-social. */
export function activityFields(s: Pick<ActivityView, 'phase'>, form: ActivityForm, micro: boolean): ActivityField[] {
  const early = s.phase === 'year1' || s.phase === 'year2';
  const shown: Array<[ActivityField, boolean]> = [
    ['start', true],
    ['phase', !micro && (s.phase !== 'established' || form.phase !== '')],
    ['acre_status', early],
    ['schedule_source', !micro && early],
    ['quarterly', !micro && early],
    ['payday', !micro && early && !form.quarterly],
    ['acre_dates', early && form.acre_status === 'accordee'],
  ];
  return shown.filter(([, on]) => on).map(([f]) => f);
}

/** A start the native side can read: empty, or four, two and two digits. */
export const startIsSendable = (start: string) => start === '' || /^\d{4}-\d{2}-\d{2}$/.test(start);
