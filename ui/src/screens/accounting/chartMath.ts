// Number forms and the small computations behind the accounting charts.
// Amounts are integer cents.
import type { AccountingReport } from './model';

const NNBSP = '\u202f';
const NBSP = '\u00a0';

const group = (digits: string) => digits.replace(/\B(?=(\d{3})+$)/g, NNBSP);

/** "999,99 €" below a thousand euros, "1 500 €" (whole euros) from there. */
export function formatAmountShort(cents: number): string {
  const sign = cents < 0 ? '-' : '';
  const abs = Math.abs(Math.trunc(cents));
  if (abs >= 100_000) return `${sign}${group(String(Math.round(abs / 100)))}${NBSP}€`;
  return `${sign}${Math.floor(abs / 100)},${String(abs % 100).padStart(2, '0')}${NBSP}€`;
}

/** "850 €", "1,2 k€", "12 k€": the labels on the bars. */
export function formatAmountCompact(cents: number): string {
  const e = Math.round(Math.abs(cents) / 100);
  const sign = cents < 0 && e > 0 ? '-' : '';
  if (e < 1000) return `${sign}${e}${NBSP}€`;
  const r = e / 1000;
  const text = r < 10 ? (Math.round(r * 10) / 10).toFixed(1) : String(Math.round(r));
  return `${sign}${text.replace('.', ',').replace(/,0$/, '')}${NBSP}k€`;
}

/** A percentage as shown beside a slice: "< 1 %" for a sliver. */
export function formatShare(percent: number): string {
  return percent > 0 && percent < 1 ? '< 1 %' : `${Math.round(percent)} %`;
}

/** Each amount's percentage of the positive total; negatives count as nothing. */
export function sharesOf(amounts: readonly number[]): number[] {
  const sum = amounts.reduce((s, a) => s + Math.max(0, a), 0);
  return amounts.map((a) => (sum === 0 ? 0 : (Math.max(0, a) / sum) * 100));
}

const steps = [1, 1.2, 1.6, 2, 2.4, 3, 4, 5, 6, 8, 10];

/** The top of a bar scale: a simple value at or above the amount, in cents. */
export function niceCeiling(cents: number): number {
  const t = Math.max(1, cents / 100);
  const n = 10 ** Math.floor(Math.log10(t) + 1e-12);
  const s = steps.find((step) => t / n <= step + 1e-9) ?? 10;
  return Math.round(s * n * 100);
}

export interface MonthStats {
  firstActive: number;
  deficitMonths: number;
  best: number;
  average: number;
}

/** Best month, months in deficit and average, counted from the first month with any activity. */
export function monthStats(a: readonly number[], s: readonly number[]): MonthStats {
  const firstActive = a.findIndex((v, i) => v !== 0 || (s[i] ?? 0) !== 0);
  if (firstActive < 0) return { firstActive: -1, deficitMonths: 0, best: -1, average: 0 };
  let best = -1;
  let deficitMonths = 0;
  let sum = 0;
  for (let i = firstActive; i < a.length; i++) {
    sum += a[i];
    const active = a[i] !== 0 || (s[i] ?? 0) !== 0;
    if (!active) continue;
    if (best < 0 || a[i] > a[best]) best = i;
    if (a[i] < 0) deficitMonths += 1;
  }
  return { firstActive, deficitMonths, best, average: Math.round(sum / (a.length - firstActive)) };
}

export interface Slice {
  key: string;
  percent: number;
  color: string;
  label: string;
  value: string;
  share: string;
}

export interface Arc {
  key: string;
  dash: string;
  offset: number;
}

/** The arcs of a doughnut on a circle of circumference 100, from the top, with a small gap between slices. */
export function donutArcs(slices: readonly Pick<Slice, 'key' | 'percent'>[]): Arc[] {
  const gap = slices.length > 1 ? 0.6 : 0;
  let offset = 25;
  return slices.map((s) => {
    const length = Math.max(0, s.percent - gap);
    const arc = { key: s.key, dash: `${length} ${100 - length}`, offset };
    offset -= s.percent;
    return arc;
  });
}

export const categoryColours = ['--ev-sky', '--ev-sand', '--ev-sage', '--ev-rose', '--ev-violet', '--ev-petrol'];

export const cashFlowColours: Record<string, string> = {
  net: '--success',
  variable: '--ev-sand',
  fixed: '--ev-sky',
  amort: '--ev-violet',
  social: '--ev-rose',
};

export const paymentColours: Record<string, string> = {
  cheque: '--ev-sky',
  especes: '--ev-sand',
  carte: '--ev-petrol',
  virement: '--ev-sage',
  autre: '--ev-violet',
};

export const colourOf = (table: Record<string, string>, key: string) => `hsl(var(${table[key] ?? '--muted-foreground'}))`;

export const monthAbbreviations = [
  'janv.', 'févr.', 'mars', 'avr.', 'mai', 'juin', 'juil.', 'août', 'sept.', 'oct.', 'nov.', 'déc.',
] as const;

export interface CashPart {
  key: string;
  label: string;
  cents: number;
}

export type DonutMode = 'empty' | 'profit' | 'deficit';

/** The month donut: the net and the costs as shares of the receipts, or the costs alone in a deficit. */
export function cashFlowSlices(receipts: number, parts: readonly CashPart[]): {
  mode: DonutMode;
  net: number;
  spent: number;
  slices: Array<{ key: string; label: string; cents: number; percent: number }>;
} {
  const positive = parts.filter((p) => p.cents > 0);
  const spent = positive.reduce((s, p) => s + p.cents, 0);
  const net = receipts - spent;
  if (receipts <= 0 && spent <= 0) return { mode: 'empty', net, spent, slices: [] };
  if (net >= 0) {
    const all = [{ key: 'net', label: 'Disponible avant IR', cents: net }, ...positive].filter((p) => p.cents > 0);
    return { mode: 'profit', net, spent, slices: all.map((p) => ({ ...p, percent: (p.cents / receipts) * 100 })) };
  }
  return { mode: 'deficit', net, spent, slices: positive.map((p) => ({ ...p, percent: (p.cents / spent) * 100 })) };
}

/** The last month drawn month by month: December for a past year, the current month this year, none ahead. */
export function lastMonthShown(year: number, thisYear: number, currentMonth: number): number {
  if (year > thisYear) return -1;
  return year === thisYear ? currentMonth : 11;
}

/**
 * The professional expenses of each month, as every "Frais" of the summary
 * counts them: one-off and fixed charges outside the social contributions
 * (paid contributions are a figure of their own), and the depreciation to date.
 */
export function monthlyCosts(r: Pick<AccountingReport, 'charges_by_month' | 'recurring_by_month' | 'depreciation_by_month'>): number[] {
  return Array.from({ length: 12 }, (_, m) => (r.charges_by_month[m] ?? 0) + (r.recurring_by_month[m] ?? 0) + (r.depreciation_by_month[m] ?? 0));
}

/**
 * What the categories missing from the list take off the total: those whose
 * refunds exceed their expenses have no slice, yet they lower the total.
 */
export function categoryRemainder(items: readonly { cents: number }[], total: number): number {
  return total - items.reduce((s, i) => s + i.cents, 0);
}
