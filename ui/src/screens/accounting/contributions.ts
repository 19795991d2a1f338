// The contributions tab's own figures: called, paid and still to come, the
// live totals of the contribution table being typed, and the Enter key's
// path through its cells.
import { formatAmount, parseEurosToCents } from '../../lib/format';

export interface SocialTableLine {
  key: string;
  label: string;
  provisional_cents: number;
  definitive_cents: number;
  regularisation_cents: number;
}

export interface SocialTable {
  year: number;
  lines: SocialTableLine[];
  total_provisional_cents: number;
  deductible_provisional_cents: number;
  previous_regularisation_cents: number;
  previous_regularisation_deductible_cents: number;
  previous_table_present: boolean;
  deductible_year_cents: number;
  non_deductible_cents: number;
  receipts_cents: number;
  expenses_cents: number;
  profit_before_social_cents: number;
  taxable_cents: number;
  filled: boolean;
}

/** The figures of a filled table that replace the report's schedule. */
export interface TableFigures {
  provisions: number;
  regul: number;
}

export function tableFigures(t: SocialTable | null): TableFigures | null {
  if (!t || !t.filled) return null;
  return { provisions: t.total_provisional_cents, regul: t.previous_table_present ? t.previous_regularisation_cents : 0 };
}

export interface ContributionFigures {
  estimated: number;
  forecast: boolean;
  paid: number;
  scheduled: number;
  called: number;
  calledForYear: number;
  fromTable: boolean;
  against: string;
  tableProvisions: number;
}

export interface ContributionReport {
  social_forecast_gross_cents: number | null;
  social_forecast_cents: number;
  social_cents: number;
  social_paid_cents: number;
  social_scheduled_remaining_cents: number;
}

export function contributionFigures(r: ContributionReport, year: number, table: TableFigures | null): ContributionFigures {
  const forecast = r.social_forecast_gross_cents !== null;
  const estimated = forecast ? r.social_forecast_cents : r.social_cents;
  const paid = r.social_paid_cents;
  if (table) {
    const called = Math.max(0, table.provisions + table.regul);
    return {
      estimated,
      forecast,
      paid,
      called,
      scheduled: Math.max(0, called - paid),
      calledForYear: table.provisions,
      fromTable: true,
      against: `appelé au titre de ${year}`,
      tableProvisions: table.provisions,
    };
  }
  const scheduled = r.social_scheduled_remaining_cents;
  const called = paid + scheduled;
  return {
    estimated,
    forecast,
    paid,
    called,
    scheduled,
    calledForYear: called,
    fromTable: false,
    against: scheduled > 0 ? 'appelé' : 'payé',
    tableProvisions: 0,
  };
}

/** "0 €" for nothing, else the amount with its sign. */
export const formatRegularisation = (cents: number) => (cents === 0 ? '0 €' : formatAmount(cents));

export type Cells = Record<string, { p: string; d: string }>;

/** A typed cell as cents; unreadable or empty counts as nothing. */
const cellCents = (text: string) => parseEurosToCents(text) ?? 0;

export function tableTotals(lines: readonly Pick<SocialTableLine, 'key'>[], cells: Cells) {
  const rows = lines.map((l) => {
    const c = cells[l.key] ?? { p: '', d: '' };
    const p = cellCents(c.p);
    const d = cellCents(c.d);
    return { key: l.key, provisional: p, definitive: d, regularisation: d - p };
  });
  const sum = (f: (r: (typeof rows)[number]) => number) => rows.reduce((s, r) => s + f(r), 0);
  return { rows, provisional: sum((r) => r.provisional), definitive: sum((r) => r.definitive), regularisation: sum((r) => r.regularisation) };
}

/**
 * The cell Enter moves to: the same column of the next row, from the last
 * provisional cell to the first definitive one, and nowhere from the last.
 */
export function nextCell(cell: string, rows: number): string | null {
  const [column, index] = [cell[0], Number(cell.slice(2))];
  if (index + 1 < rows) return `${column}:${index + 1}`;
  return column === 'p' ? 'd:0' : null;
}

/** The difference between an estimate and what was called for the year, as written on a regularisation card. */
export function regularisationText(estimate: number, calledForYear: number, year: number): { amount: string; text: string; tone: 'warn' | 'plain' } {
  const diff = estimate - calledForYear;
  if (diff > 0) return { amount: `+ ${formatAmount(diff)}`, text: `de régularisation à prévoir en ${year + 1}`, tone: 'warn' };
  if (diff < 0) return { amount: `- ${formatAmount(-diff)}`, text: `de trop-versé à récupérer en ${year + 1}`, tone: 'plain' };
  return { amount: formatAmount(0), text: 'aucune régularisation attendue', tone: 'plain' };
}
