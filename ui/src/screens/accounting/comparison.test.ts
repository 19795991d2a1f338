import { describe, expect, it } from 'vitest';
import { comparisonRows, costRow, gapText, rowWinners, scenarioName, verdict, type RegimeScenario } from './comparison';

const NB = '\u00a0';
const NN = '\u202f';

function scenario(fiscal_regime: string, social_regime: string, patch: Partial<RegimeScenario> = {}): RegimeScenario {
  return {
    fiscal_regime,
    social_regime,
    current: false,
    applicable: true,
    note: null,
    receipts_cents: 6_000_000,
    expenses_cents: 120_050,
    abattement_cents: null,
    taxable_cents: 3_000_000,
    social_cents: 1_000_000,
    social_available: true,
    net_cents: 4_000_000,
    ...patch,
  };
}

const row = (key: string) => comparisonRows.find((r) => r.key === key)!;
const text = (parts: ReturnType<typeof verdict>) => parts?.map((p) => p.text).join('') ?? null;

describe('winners of a row', () => {
  it('has none on equal values, and never an impossible scenario', () => {
    const same = [scenario('micro_bnc', 'micro_social'), scenario('reel', 'classique')];
    expect(rowWinners(row('taxable'), same)).toEqual([]);
    const list = [
      scenario('micro_bnc', 'micro_social', { taxable_cents: 100, applicable: false }),
      scenario('micro_bnc', 'classique', { taxable_cents: 200 }),
      scenario('reel', 'classique', { taxable_cents: 300 }),
    ];
    expect(rowWinners(row('taxable'), list)).toEqual([1]);
    expect(rowWinners(row('receipts'), list)).toEqual([]);
  });

  it('leaves scenarios without a contribution estimate out of every row but the taxable profit', () => {
    const list = [
      scenario('micro_bnc', 'micro_social', { social_cents: 900_000 }),
      scenario('reel', 'classique', { social_cents: 0, social_available: false, taxable_cents: 1 }),
      scenario('micro_bnc', 'classique', { social_cents: 950_000 }),
    ];
    expect(rowWinners(row('social'), list)).toEqual([0]);
    expect(rowWinners(row('taxable'), list)).toEqual([1]);
    expect(row('social').value(list[1])).toBeNull();
  });
});

describe('cost at the marginal rate', () => {
  // Costs 10 000,00 € and 10 450,00 € at 30 %.
  const cheap = scenario('micro_bnc', 'micro_social', { social_cents: 400_000, taxable_cents: 2_000_000 });
  const dear = scenario('reel', 'classique', { social_cents: 595_000, taxable_cents: 1_500_000, current: true });

  it('is measured from the cheapest, which is the reference and the winner', () => {
    const cost = costRow([cheap, dear], 30)!;
    expect([cost.value(cheap), cost.value(dear)]).toEqual([0, 45_000]);
    expect([cost.format!(0), cost.format!(45_000)]).toEqual(['Référence', `+ 450,00${NB}€`]);
    expect(rowWinners(cost, [cheap, dear])).toEqual([0]);
    // Its value is already the gap to the reference: nothing is written under it.
    expect(gapText(cost, [cheap, dear], [0], 1)).toBeNull();
    expect(gapText(cost, [cheap, dear], [0], 0)).toBeNull();
    // The other rows keep their gap to the best.
    expect(gapText(row('taxable'), [cheap, dear], rowWinners(row('taxable'), [cheap, dear]), 0)).toBe(`+ 5${NN}000,00${NB}€`);
  });

  it('names the cheaper status with the gap to the current one', () => {
    expect(text(verdict([cheap, dear], 30))).toBe(
      `En comptant l'impôt à votre tranche de 30 %, le statut le plus avantageux est Micro-BNC + Micro-social : 450,00${NB}€ de moins que votre statut (cotisations et impôt réunis).`,
    );
    expect(text(verdict([{ ...cheap, current: true }, { ...dear, current: false }], 30))).toBe(
      "En comptant l'impôt à votre tranche de 30 %, votre statut actuel est le plus avantageux sur ces chiffres.",
    );
  });

  it('has no cost row without a rate or a priced scenario', () => {
    expect(costRow([cheap, dear], null)).toBeNull();
    expect(costRow([{ ...cheap, social_available: false }], 11)).toBeNull();
  });
});

describe('verdict without a rate', () => {
  it('names one scenario best on both counts', () => {
    const list = [scenario('micro_bnc', 'micro_social', { taxable_cents: 1, social_cents: 1 }), scenario('reel', 'classique')];
    expect(text(verdict(list, null))).toBe(
      'Sur ces chiffres, Micro-BNC + Micro-social est à la fois le moins imposé (bénéfice imposable le plus bas) et celui qui coûte le moins de cotisations.',
    );
  });

  it('says "aucune différence" for a row without a winner', () => {
    const list = [scenario('micro_bnc', 'micro_social', { social_cents: 1 }), scenario('reel', 'classique')];
    expect(text(verdict(list, null))).toBe(
      'Bénéfice imposable le plus bas : aucune différence. Cotisations les plus basses : Micro-BNC + Micro-social. Le meilleur choix dépend de votre impôt, que le logiciel ne calcule pas.',
    );
    expect(verdict([scenario('micro_bnc', 'micro_social'), scenario('reel', 'classique')], null)).toBeNull();
  });
});

it('names a scenario by its two regimes', () => {
  expect(scenarioName({ fiscal_regime: 'reel', social_regime: 'classique' })).toBe('Réel + Régime classique');
});
