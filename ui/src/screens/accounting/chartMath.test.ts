import { describe, expect, it } from 'vitest';
import {
  cashFlowSlices,
  categoryRemainder,
  donutArcs,
  formatAmountCompact,
  formatAmountShort,
  formatShare,
  lastMonthShown,
  monthlyCosts,
  monthStats,
  niceCeiling,
  sharesOf,
} from './chartMath';
import { report } from './testData';

const NN = '\u202f';
const NB = '\u00a0';

describe('chart number forms', () => {
  it.each([
    [99_999, `999,99${NB}€`],
    [100_000, `1${NN}000${NB}€`],
    [-150_000, `-1${NN}500${NB}€`],
    [123_456_789, `1${NN}234${NN}568${NB}€`],
    [-5, `-0,05${NB}€`],
  ])('formatAmountShort(%i) is %s', (cents, text) => {
    expect(formatAmountShort(cents)).toBe(text);
  });

  it.each([
    [-40, `0${NB}€`],
    [-85_000, `-850${NB}€`],
    [123_400, `1,2${NB}k€`],
    [100_000, `1${NB}k€`],
    [1_234_500, `12${NB}k€`],
    [999_949, `10${NB}k€`],
  ])('formatAmountCompact(%i) is %s', (cents, text) => {
    expect(formatAmountCompact(cents)).toBe(text);
  });

  it.each([
    [0.4, '< 1 %'],
    [0, '0 %'],
    [1, '1 %'],
    [99.5, '100 %'],
  ])('formatShare(%f) is %s', (p, text) => {
    expect(formatShare(p)).toBe(text);
  });

  it.each([
    [1, 100],
    [120_000, 120_000],
    [125_000, 160_000],
    [430_000, 500_000],
    [100_000, 100_000],
    [910_000, 1_000_000],
  ])('niceCeiling(%i) is %i', (cents, top) => {
    expect(niceCeiling(cents)).toBe(top);
  });
});

describe('shares and doughnut arcs', () => {
  it('counts negative amounts as nothing and gives zeros on an empty total', () => {
    expect(sharesOf([300, -100, 100])).toEqual([75, 0, 25]);
    expect(sharesOf([0, -5])).toEqual([0, 0]);
  });

  it('draws one slice whole and leaves a gap between several, starting from the top', () => {
    expect(donutArcs([{ key: 'a', percent: 100 }])).toEqual([{ key: 'a', dash: '100 0', offset: 25 }]);
    const arcs = donutArcs([
      { key: 'a', percent: 60 },
      { key: 'b', percent: 40 },
    ]);
    expect(arcs.map((a) => a.offset)).toEqual([25, -35]);
    expect(arcs[0].dash).toBe(`${60 - 0.6} ${100 - (60 - 0.6)}`);
    expect(donutArcs([{ key: 'a', percent: 0.2 }, { key: 'b', percent: 99.8 }])[0].dash).toBe('0 100');
  });
});

describe('month statistics', () => {
  it('counts from the first active month on', () => {
    const a = [0, 0, 0, 0, 0, 0, 0, 0, 90_000, -30_000, 0, 60_000];
    const s = [0, 0, 0, 0, 0, 0, 0, 0, 100_000, 10_000, 0, 70_000];
    // September to December: 120 000 over four months.
    expect(monthStats(a, s)).toEqual({ firstActive: 8, deficitMonths: 1, best: 8, average: 30_000 });
  });

  it('keeps the earliest of equal best months and reports nothing without activity', () => {
    expect(monthStats([5, 5, 0], [5, 5, 0]).best).toBe(0);
    expect(monthStats([0, 0], [0, 0])).toEqual({ firstActive: -1, deficitMonths: 0, best: -1, average: 0 });
  });

  it('counts a month with costs but a nil balance as active', () => {
    expect(monthStats([0, 100], [50, 100]).firstActive).toBe(0);
  });
});

describe('month cash-flow doughnut', () => {
  const parts = [
    { key: 'variable', label: 'Frais variables', cents: 20_000 },
    { key: 'fixed', label: 'Charges fixes', cents: 30_000 },
    { key: 'amort', label: 'Amortissement du mois', cents: 0 },
  ];

  it('shows the net and the costs as shares of the receipts while in profit', () => {
    const d = cashFlowSlices(100_000, parts);
    expect(d.mode).toBe('profit');
    expect(d.slices.map((s) => [s.key, s.percent])).toEqual([
      ['net', 50],
      ['variable', 20],
      ['fixed', 30],
    ]);
  });

  it('switches to the costs as shares of the costs when they exceed the receipts', () => {
    const d = cashFlowSlices(40_000, parts);
    expect(d.mode).toBe('deficit');
    expect(d.net).toBe(-10_000);
    expect(d.slices.map((s) => [s.key, s.percent])).toEqual([
      ['variable', 40],
      ['fixed', 60],
    ]);
  });

  it('has no slice without movement', () => {
    expect(cashFlowSlices(0, parts.map((p) => ({ ...p, cents: 0 })))).toMatchObject({ mode: 'empty', slices: [] });
  });
});

it('draws no month-by-month chart for a future year', () => {
  expect(lastMonthShown(2027, 2026, 10)).toBe(-1);
  expect(lastMonthShown(2026, 2026, 10)).toBe(10);
  expect(lastMonthShown(2025, 2026, 10)).toBe(11);
});

describe('what the summary charts count', () => {
  it('counts a month\'s charges, fixed charges and depreciation as its expenses, not the contributions paid', () => {
    const months = (entries: Record<number, number>) => Array.from({ length: 12 }, (_, m) => entries[m] ?? 0);
    const r = report({
      // February: 1 000,00 € of contributions among 1 880,00 € of expenses.
      expenses_by_month: months({ 0: 93_000, 1: 188_000 }),
      charges_by_month: months({ 0: 93_000, 1: 88_000 }),
      recurring_by_month: months({ 2: 40_000 }),
      depreciation_by_month: months({ 2: 666 }),
      social_paid_by_month: months({ 1: 100_000 }),
    });
    expect(monthlyCosts(r).slice(0, 4)).toEqual([93_000, 88_000, 40_666, 0]);
    expect(monthlyCosts(r)).toHaveLength(12);
  });

  it.each([
    ['a category whose refunds exceed its expenses', [{ cents: 186_000 }, { cents: 100_000 }], 281_000, -5_000],
    ['every category listed', [{ cents: 186_000 }, { cents: 100_000 }], 286_000, 0],
    ['no category', [], 0, 0],
  ])('leaves out of the category list what %s takes off the total', (_case, items, total, remainder) => {
    expect(categoryRemainder(items, total)).toBe(remainder);
  });
});
