import { describe, expect, it } from 'vitest';
import { contributionFigures, formatRegularisation, nextCell, regularisationText, tableFigures, tableTotals } from './contributions';

const NB = '\u00a0';
const NN = '\u202f';

const report = {
  social_forecast_gross_cents: null,
  social_forecast_cents: 0,
  social_cents: 600_000,
  social_paid_cents: 450_000,
  social_scheduled_remaining_cents: 30_000,
};

describe('called, paid and to come', () => {
  it('takes the filled table: provisions plus the previous regularisation, never a negative call to come', () => {
    const f = contributionFigures(report, 2026, { provisions: 500_000, regul: -80_000 });
    expect(f).toMatchObject({ called: 420_000, scheduled: 0, calledForYear: 500_000, fromTable: true, against: 'appelé au titre de 2026' });
  });

  it('falls back on the paid and scheduled amounts without a table', () => {
    expect(contributionFigures(report, 2026, null)).toMatchObject({ called: 480_000, scheduled: 30_000, calledForYear: 480_000, against: 'appelé' });
    expect(contributionFigures({ ...report, social_scheduled_remaining_cents: 0 }, 2026, null).against).toBe('payé');
  });

  it('estimates on the forecast once one is typed', () => {
    const f = contributionFigures({ ...report, social_forecast_gross_cents: 3_000_000, social_forecast_cents: 777_700 }, 2026, null);
    expect([f.forecast, f.estimated]).toEqual([true, 777_700]);
  });

  it('reads table figures only from a filled table, the previous regularisation only when that table exists', () => {
    const t = { filled: true, total_provisional_cents: 100, previous_table_present: false, previous_regularisation_cents: 50 };
    expect(tableFigures(t as never)).toEqual({ provisions: 100, regul: 0 });
    expect(tableFigures({ ...t, previous_table_present: true } as never)).toEqual({ provisions: 100, regul: 50 });
    expect(tableFigures({ ...t, filled: false } as never)).toBeNull();
  });
});

describe('the table being typed', () => {
  it('totals the cells, counting unreadable text as nothing', () => {
    const totals = tableTotals([{ key: 'a' }, { key: 'b' }], { a: { p: '1 000,00', d: '1200' }, b: { p: 'abc', d: '' } });
    expect(totals).toMatchObject({ provisional: 100_000, definitive: 120_000, regularisation: 20_000 });
    expect(totals.rows[1].regularisation).toBe(0);
  });

  it('moves Enter down a column, from the last provisional cell to the first definitive one, and stops at the end', () => {
    expect([nextCell('p:0', 3), nextCell('p:2', 3), nextCell('d:1', 3), nextCell('d:2', 3)]).toEqual(['p:1', 'd:0', 'd:2', null]);
  });

  it.each([
    [0, '0 €'],
    [-80_000, `-800,00${NB}€`],
    [123_456, `1${NN}234,56${NB}€`],
  ])('writes a regularisation of %i as %s', (cents, text) => {
    expect(formatRegularisation(cents)).toBe(text);
  });

  it.each([
    [600_000, 500_000, `+ 1${NN}000,00${NB}€`, 'de régularisation à prévoir en 2027'],
    [400_000, 500_000, `- 1${NN}000,00${NB}€`, 'de trop-versé à récupérer en 2027'],
    [500_000, 500_000, `0,00${NB}€`, 'aucune régularisation attendue'],
  ])('an estimate of %i against %i called reads %s %s', (estimate, called, amount, text) => {
    expect(regularisationText(estimate, called, 2026)).toMatchObject({ amount, text });
  });
});
