import { describe, expect, it } from 'vitest';
import type { Invoice, ParamsInput } from '../../commands/types';
import {
  activityFields,
  activityToForm,
  bpToPercentText,
  bucketReceipts,
  categoryOptions,
  centsToInput,
  deductibleAgainstComparison,
  deductibleExpenses,
  dueWeekday,
  effectiveTab,
  expenseCategoryLabel,
  expensesRow,
  mealsOf,
  offeredTabs,
  paramsToForm,
  periodOf,
  periodReceiptsHelp,
  periodTitle,
  professionalExpensesHelp,
  receiptsCountHelp,
  refundCategories,
  refundEffects,
  shiftPeriod,
  startIsSendable,
  splitCsgPart,
  underImmoThreshold,
  wholeNumber,
  withFiscalRegime,
  yearChoices,
} from './model';
import { activityStatus, params } from './testData';

const stored = params();

describe('conversions', () => {
  it.each([
    [3450, '34,50'],
    [8_360_000, '83600,00'],
    [5, '0,05'],
    [0, '0,00'],
  ])('centsToInput(%i) is %s', (cents, text) => {
    expect(centsToInput(cents)).toBe(text);
  });

  it.each([
    [3400, '34'],
    [2320, '23,2'],
    [20, '0,2'],
    [1234, '12,34'],
    [0, '0'],
  ])('bpToPercentText(%i) is %s', (bp, text) => {
    expect(bpToPercentText(bp)).toBe(text);
  });

  it('labels the generated and unknown categories', () => {
    expect(expenseCategoryLabel('vehicule_bareme')).toBe('Indemnités kilométriques (barème)');
    expect(expenseCategoryLabel('materiel')).toBe('Matériel durable');
    expect(expenseCategoryLabel('redevance')).toBe('redevance');
    expect(expenseCategoryLabel('loyer')).toBe('Loyer et charges du cabinet');
  });

  it('offers the detailed social categories only to an entry that holds one', () => {
    const plain = categoryOptions('fournitures').map((o) => o.value);
    expect(plain).toHaveLength(17);
    expect(plain).toContain('cotisations_sociales');
    expect(plain).not.toContain('csg_crds_provision');
    expect(categoryOptions('csg_crds_provision').map((o) => o.value)).toContain('csg_crds_provision');
    expect(refundCategories.map((o) => o.value)).not.toContain('cotisations_sociales');
    expect(refundCategories).toHaveLength(16);
  });

  it('reads counts and whole numbers as typed', () => {
    expect([mealsOf(''), mealsOf('0'), mealsOf('3'), mealsOf('x')]).toEqual([1, 1, 3, 1]);
    expect([wholeNumber('12 500'), wholeNumber('5,5'), wholeNumber('abc')]).toEqual([12500, 5, null]);
  });

  it.each([
    ['450', true],
    ['500', true],
    ['500,01', false],
    ['650', false],
    ['0', false],
    ['', false],
    ['abc', false],
  ])('equipment at %s € under the 500 € threshold: %s', (price, hint) => {
    expect(underImmoThreshold(price, 50_000)).toBe(hint);
  });

  it('counts expenses less the non-deductible CSG and the CRDS, never below zero', () => {
    expect(deductibleExpenses({ expenses_total_cents: 10_000, csg_non_deductible_cents: 2_000, crds_cents: 500 })).toBe(7_500);
    expect(deductibleExpenses({ expenses_total_cents: 100, csg_non_deductible_cents: 2_000, crds_cents: 500 })).toBe(0);
  });
});

describe('parameters form', () => {
  it('sends the chosen regime with the fiscal regime it implies and no social regime', () => {
    expect(paramsToForm(stored, 'reel')).toEqual<ParamsInput>({
      regime: 'reel',
      abattement: '34',
      cotisations: '23,2',
      cfp: '0,2',
      plafond: '83600',
      micro_period: 'quarterly',
      fiscal_regime: 'reel',
      social_regime: '',
    });
    expect(paramsToForm(stored, 'micro').fiscal_regime).toBe('micro_bnc');
  });

  it('keeps the stored regimes when the regime is unchanged', () => {
    const stored = params({ regime: 'micro', fiscal_regime: 'micro_bnc', social_regime: 'classique', plafond_cents: 8_360_050 });
    const form = paramsToForm(stored);
    expect([form.fiscal_regime, form.social_regime, form.plafond]).toEqual(['micro_bnc', 'classique', '83600,50']);
  });

  it('keeps the social regime consistent with the tax regime', () => {
    const reel = paramsToForm(params({ regime: 'reel', fiscal_regime: 'reel', social_regime: 'classique' }));
    const micro = withFiscalRegime(reel, 'micro_bnc');
    expect([micro.regime, micro.social_regime]).toEqual(['micro', 'micro_social']);
    const back = withFiscalRegime(micro, 'reel');
    expect([back.regime, back.social_regime]).toEqual(['reel', 'classique']);
    const classic = withFiscalRegime({ ...micro, social_regime: 'classique' }, 'reel');
    expect(classic.social_regime).toBe('classique');
    expect(withFiscalRegime({ ...micro, social_regime: 'classique' }, 'micro_bnc').social_regime).toBe('classique');
  });
});

describe('tabs and years', () => {
  it.each([
    [{ regime: 'micro', socialRegime: 'micro_social', hasFees: false }, ['synthese', 'frais', 'fixes', 'remboursements', 'comparaison']],
    [
      { regime: 'reel', socialRegime: 'classique', hasFees: true },
      ['synthese', 'frais', 'fixes', 'remboursements', 'cotisations', 'redevances', 'comparaison', 'materiel'],
    ],
  ])('offers the tabs of %j', (offer, tabs) => {
    expect(offeredTabs(offer)).toEqual(tabs);
  });

  it('falls back to the summary while the chosen tab is not offered', () => {
    const micro = offeredTabs({ regime: 'micro', socialRegime: 'micro_social', hasFees: false });
    expect(effectiveTab('materiel', micro)).toBe('synthese');
    expect(effectiveTab('fixes', micro)).toBe('fixes');
  });

  it('lists the next year down to five years back', () => {
    expect(yearChoices(2026)).toEqual([2027, 2026, 2025, 2024, 2023, 2022, 2021]);
  });
});

describe('CSG-CRDS split of a contribution payment', () => {
  it.each([
    ['1 000,00', '97', [['cotisations_sociales', '903,00', ''], ['csg_crds_provision', '97,00', ' (CSG-CRDS)']]],
    ['97', '97', [['csg_crds_provision', '97,00', ' (CSG-CRDS)']]],
    ['1000', '', [['cotisations_sociales', '1000', '']]],
    ['1000', '0', [['cotisations_sociales', '1000', '']]],
  ])('%s with %s of CSG-CRDS', (amount, csg, entries) => {
    expect(splitCsgPart('cotisations_sociales', amount, csg).map((e) => [e.category, e.amount, e.suffix])).toEqual(entries);
  });

  it('leaves other categories whole', () => {
    expect(splitCsgPart('loyer', '1000', '97')).toEqual([{ category: 'loyer', amount: '1000', suffix: '' }]);
  });

  it.each([
    ['1000', '12,345', 'Montants illisibles : indiquez des nombres.'],
    ['mille', '12', 'Montants illisibles : indiquez des nombres.'],
    ['100', '100,01', 'La part de CSG-CRDS ne peut pas dépasser le montant total.'],
  ])('refuses %s with %s', (amount, csg, message) => {
    expect(() => splitCsgPart('cotisations_sociales', amount, csg)).toThrow(message);
  });
});

describe('periods', () => {
  it.each([
    ['week', '2026-11-05', '2026-11-02', '2026-11-08', 'Semaine du 2 au 8 novembre 2026'],
    ['week', '2025-10-29', '2025-10-27', '2025-11-02', 'Semaine du 27 octobre au 2 novembre 2025'],
    ['week', '2026-12-31', '2026-12-28', '2027-01-03', 'Semaine du 28 décembre au 3 janvier 2027'],
    ['week', '2026-11-08', '2026-11-02', '2026-11-08', 'Semaine du 2 au 8 novembre 2026'],
    ['month', '2028-02-10', '2028-02-01', '2028-02-29', 'Février 2028'],
    ['year', '2026-06-15', '2026-01-01', '2026-12-31', '2026'],
  ] as const)('the %s of %s runs %s to %s, "%s"', (kind, date, from, to, title) => {
    const p = periodOf(kind, date);
    expect([p.from, p.to, periodTitle(p)]).toEqual([from, to, title]);
  });

  it('moves by whole weeks, months and years', () => {
    expect(shiftPeriod(periodOf('week', '2026-11-05'), -1).from).toBe('2026-10-26');
    expect(shiftPeriod(periodOf('month', '2026-01-31'), 1)).toEqual({ kind: 'month', from: '2026-02-01', to: '2026-02-28' });
    expect(shiftPeriod(periodOf('month', '2026-01-15'), -1).from).toBe('2025-12-01');
    expect(shiftPeriod(periodOf('year', '2026-01-15'), 1).to).toBe('2027-12-31');
  });
});

describe('receipts of a period', () => {
  const inv = (issue_date: string, amount_cents: number, payment_method = 'cheque', status: Invoice['status'] = 'issued') => ({
    issue_date,
    amount_cents,
    payment_method,
    status,
  });

  it('buckets issued invoices by day, the last day of the month included, and splits them by method', () => {
    const r = bucketReceipts(
      [
        inv('2026-11-30', 6000, 'carte'),
        inv('2026-11-02', 5000),
        inv('2026-11-02', 7000, 'especes'),
        inv('2026-11-03', 9999, 'carte', 'cancelled'),
        inv('2026-12-01', 4000),
      ],
      periodOf('month', '2026-11-15'),
    );
    expect(r.buckets).toHaveLength(30);
    expect([r.buckets[1].cents, r.buckets[29].cents, r.total, r.count]).toEqual([12_000, 6000, 18_000, 3]);
    expect(r.buckets[1]).toMatchObject({ label: '2', full: 'lun. 2 novembre', dow: 0 });
    expect(r.split).toEqual([
      { method: 'cheque', label: 'Chèque', cents: 5000, count: 1 },
      { method: 'especes', label: 'Espèces', cents: 7000, count: 1 },
      { method: 'carte', label: 'Carte bancaire', cents: 6000, count: 1 },
    ]);
  });

  it('labels a week by short weekday and a year by month initial', () => {
    const week = bucketReceipts([inv('2026-11-08', 100)], periodOf('week', '2026-11-05'));
    expect(week.buckets.map((b) => b.label)).toEqual(['lun.', 'mar.', 'mer.', 'jeu.', 'ven.', 'sam.', 'dim.']);
    expect(week.buckets[6]).toMatchObject({ cents: 100, dow: 6, full: 'dim. 8 novembre' });
    const year = bucketReceipts([inv('2026-03-31', 100)], periodOf('year', '2026-01-01'));
    expect(year.buckets.map((b) => b.label).join('')).toBe('JFMAMJJASOND');
    expect(year.buckets[2].cents).toBe(100);
  });
});

it('sets each refunded category against what was spent in it, largest refund first', () => {
  const x = (kind: string, category: string, amount_cents: number) => ({ kind, category, amount_cents });
  expect(
    refundEffects([
      x('charge', 'formation', 15_000),
      x('credit', 'formation', 20_000),
      x('charge', 'loyer', 80_000),
      x('credit', 'fournitures', 1_000),
      x('charge', 'fournitures', 4_000),
      x('immobilisation', 'fournitures', 90_000),
    ]),
  ).toEqual([
    { code: 'formation', label: 'Formation, congrès, documentation', spent: 15_000, refunded: 20_000, net: -5_000 },
    { code: 'fournitures', label: 'Fournitures et petit matériel', spent: 4_000, refunded: 1_000, net: 3_000 },
  ]);
});

describe('start-of-activity settings', () => {
  const status = activityStatus;

  it('copies the stored settings, not the defaults in force', () => {
    expect(activityToForm(status)).toEqual({
      start: '2026-07-01',
      acre_status: 'accordee',
      schedule_source: 'auto',
      acre_start: '',
      acre_end: '2027-03-31',
      phase: '',
      payday: 20,
      quarterly: false,
    });
  });

  it.each([
    ['year1', false, {}, ['start', 'phase', 'acre_status', 'schedule_source', 'quarterly', 'payday', 'acre_dates']],
    ['year2', false, { quarterly: true }, ['start', 'phase', 'acre_status', 'schedule_source', 'quarterly', 'acre_dates']],
    ['year1', true, {}, ['start', 'acre_status', 'acre_dates']],
    ['year1', true, { acre_status: 'deposee' }, ['start', 'acre_status']],
    ['established', false, {}, ['start']],
    ['established', false, { phase: 'established' }, ['start', 'phase']],
    ['unknown', false, {}, ['start', 'phase']],
  ])('in phase %s (micro %s) with %j shows %j', (phase, micro, patch, fields) => {
    expect(activityFields({ phase }, { ...activityToForm(status), ...patch }, micro)).toEqual(fields);
  });

  it('sends an empty or complete start only', () => {
    expect([startIsSendable(''), startIsSendable('2026-07-01'), startIsSendable('2026-07'), startIsSendable('26-07-01')]).toEqual([
      true,
      true,
      false,
      false,
    ]);
  });
});

it('names the weekday of a due date', () => {
  expect([dueWeekday('2026-04-30'), dueWeekday('2026-03-29'), dueWeekday('2026-11-02')]).toEqual(['jeudi', 'dimanche', 'lundi']);
});

describe('what the summary figures count', () => {
  const NN = '\u202f';
  const NB = '\u00a0';
  const year = { expenses_total_cents: 388_000, social_paid_cents: 100_000, depreciation_cents: 20_000, expenses_to_date_cents: 268_666 };

  it('shows the expenses row unless it is zero, and says when refunds exceed the expenses', () => {
    expect(expensesRow(0)).toEqual([]);
    expect(expensesRow(12_000)).toEqual([{ label: 'Frais professionnels', cents: 12_000, minus: true, note: undefined }]);
    expect(expensesRow(-5_000)).toEqual([{ label: 'Frais professionnels', cents: -5_000, minus: true, note: 'vos remboursements dépassent vos frais' }]);
  });

  it('counts receipts as receipts', () => {
    expect(receiptsCountHelp(1, 2026)).toBe('1 recette encaissée en 2026 : factures, recettes hors factures, redevances et rétrocessions reçues.');
    expect(receiptsCountHelp(264, 2026)).toMatch(/^264 recettes encaissées en 2026 : /);
  });

  it('gives the expenses to date beside the year\'s expenses only when they differ', () => {
    expect(professionalExpensesHelp(year)).toBe(
      `Vos dépenses professionnelles de l'année, à retirer de vos recettes. Dont 200,00${NB}€ d'amortissement. Hors 1${NN}000,00${NB}€ de cotisations sociales saisies, comptées à part. Le disponible avant IR n'en compte que 2${NN}686,66${NB}€ : il ne retient l'amortissement que jusqu'à aujourd'hui.`,
    );
    expect(professionalExpensesHelp({ ...year, expenses_to_date_cents: 288_000 })).not.toContain('Le disponible avant IR');
  });

  it.each([
    ['contributions and depreciation to come', {}, "Ils comptent vos cotisations sociales déductibles payées et l'amortissement de toute l'année ; le"],
    ['the depreciation to come', { social_paid_cents: 0 }, "Ils comptent l'amortissement de toute l'année ; le"],
    ['the contributions paid', { depreciation_by_month: [20_000, ...Array(11).fill(0)] }, 'Ils comptent vos cotisations sociales déductibles payées ; le'],
  ])('says from which expenses the comparison starts when the deductible expenses count %s', (_case, patch, start) => {
    const r = { ...year, csg_non_deductible_cents: 0, crds_cents: 0, depreciation_by_month: [0, 0, 666, ...Array(9).fill(0)], ...patch };
    expect(deductibleAgainstComparison(r)).toBe(`${start} comparateur part de vos frais à ce jour, hors cotisations : 2${NN}686,66${NB}€.`);
  });

  it('says nothing when the comparison starts from the same expenses', () => {
    const r = { ...year, csg_non_deductible_cents: 0, crds_cents: 0, depreciation_by_month: Array(12).fill(0) };
    expect(deductibleAgainstComparison({ ...r, expenses_to_date_cents: 388_000 })).toBeNull();
  });

  it.each([
    ['week', 157_000, null, "Vos factures émises dans la semaine, à leur date d'émission."],
    ['month', 157_000, 157_000, "Vos factures émises dans le mois, à leur date d'émission."],
    [
      'month',
      157_000,
      184_000,
      `Vos factures émises dans le mois, à leur date d'émission. Le disponible du mois part de toutes ses recettes, hors factures et redevances comprises : 1${NN}840,00${NB}€.`,
    ],
  ] as const)('helps the %s receipts of %i beside %s of all receipts', (kind, invoices, all, help) => {
    expect(periodReceiptsHelp(kind, invoices, all)).toBe(help);
  });
});
