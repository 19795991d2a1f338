// @vitest-environment happy-dom
// The accounting screens against a stand-in for the native channel.
import { h as el } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Expense } from '../../commands/types';
import { firstDrawn } from '../../lib/drawnRows';
import { alertText, click, control, failure, hasButton, sentOf, settle, setUp, show, tearDown, type, type Harness } from '../harness';
import { AccountingScreen } from './AccountingScreen';
import { AccountingSettings } from './AccountingSettings';
import { entryRowSize, ExpensesTab, VehicleAllowanceCard, withExpense } from './EntryTabs';
import { MicroSocialDuesCard } from './MicroSocialDuesCard';
import { ActivityStartCard, CsgBreakdownCard } from './SocialCards';
import { RegimeComparisonTab } from './ComparisonTab';
import { ContributionsTab } from './ContributionsTab';
import type { AccountingReport } from './model';
import { activityStatus, params, report } from './testData';

let h: Harness;
beforeEach(() => {
  h = setUp();
  vi.setSystemTime(new Date('2026-11-05T10:00:00'));
  h.answers.accounting_micro_dues = () => ({ ok: [] });
});
afterEach(() => tearDown(h));

/** Chooses an option of the select labelled `label`. */
async function pick(label: string, value: string) {
  act(() => {
    const select = control<HTMLSelectElement>(h, label);
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await settle();
}

/** Types a contribution payment with its CSG-CRDS part into the expense form. */
async function typeContribution(label: string, amount: string, csg: string) {
  await type(h, 'Libellé', label);
  await type(h, 'Montant (€)', amount);
  await pick('Catégorie', 'cotisations_sociales');
  await type(h, 'Dont CSG-CRDS (€)', csg);
}

/** The regime cards: a button whose text begins with the title. */
async function choose(title: string) {
  act(() => {
    [...h.host.querySelectorAll<HTMLButtonElement>('.regime-card')].find((b) => b.textContent?.startsWith(title))!.click();
  });
  await settle();
}

const tabNames = () => [...h.host.querySelectorAll('[role=tab]')].map((t) => t.textContent?.trim());
const text = () => h.host.textContent ?? '';

describe('accounting frame', () => {
  it('asks for the regime first, stores the choice and then shows the tabs of that regime', async () => {
    h.answers.accounting_params_get = () => ({ ok: params() });
    h.answers.accounting_params_set = ({ input }) => ({
      ok: params({ regime: (input as { regime: string }).regime, fiscal_regime: 'reel', social_regime: 'classique' }),
    });
    h.answers.accounting_report = () => ({ ok: report({ regime: 'reel', social_regime: 'classique' }) });
    await show(h, el(AccountingScreen, { onOpenSettings: undefined }));
    expect(tabNames()).toEqual([]);
    expect(text()).toContain('Choisissez votre régime.');
    await choose('Régime réel');
    expect(sentOf(h, 'accounting_params_set')[0].args.input).toEqual({
      regime: 'reel',
      abattement: '34',
      cotisations: '23,2',
      cfp: '0,2',
      plafond: '83600',
      micro_period: 'quarterly',
      fiscal_regime: 'reel',
      social_regime: '',
    });
    expect(tabNames()).toEqual(['Synthèse', 'Frais', 'Charges fixes', 'Recettes et remboursements', 'Cotisations', 'Comparaison', 'Matériel']);
    expect(sentOf(h, 'accounting_report')[0].args).toEqual({ year: 2026 });
    expect(text()).toContain('Régime réel : recettes de vos factures, frais saisis.');
  });

  it('keeps the choice on screen with the refusal when the regime cannot be stored', async () => {
    h.answers.accounting_params_get = () => ({ ok: params() });
    h.answers.accounting_params_set = () => failure('Vos droits ne permettent pas cette action.');
    await show(h, el(AccountingScreen, { onOpenSettings: undefined }));
    await choose('Micro-entrepreneur');
    expect(alertText(h)).toBe('Vos droits ne permettent pas cette action.');
    expect(tabNames()).toEqual([]);
  });

  it('reloads the report of the year chosen and returns to the summary when a tab stops being offered', async () => {
    h.answers.accounting_params_get = () => ({ ok: params({ regime: 'micro', fiscal_regime: 'micro_bnc', social_regime: 'micro_social' }) });
    h.answers.accounting_report = ({ year }) => ({ ok: report({ year: year as number, receipts_cents: 1_234_500 }) });
    await show(h, el(AccountingScreen, { onOpenSettings: undefined }));
    expect(tabNames()).toEqual(['Synthèse', 'Frais', 'Charges fixes', 'Recettes et remboursements', 'Comparaison']);
    const year = h.host.querySelector<HTMLSelectElement>('select[aria-label="Année"]')!;
    expect([...year.options].map((o) => o.value)).toEqual(['2027', '2026', '2025', '2024', '2023', '2022', '2021']);
    act(() => {
      year.value = '2025';
      year.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    expect(sentOf(h, 'accounting_report').map((s) => s.args.year)).toEqual([2026, 2025]);
    expect(text()).toContain('Recettes 2025');
  });
});

describe('the year of expenses', () => {
  it('is read once for the Frais and refund tabs, drawn a page at a time, and read again after a change', async () => {
    const year = [
      ...Array.from({ length: 120 }, (_, i) => expense({ id: `c${i}`, label: `Frais ${i}` })),
      expense({ id: 'r1', label: 'Avoir formation', category: 'formation', kind: 'credit', amount_cents: 5000 }),
    ];
    h.answers.accounting_params_get = () => ({ ok: params({ regime: 'reel', fiscal_regime: 'reel', social_regime: 'classique' }) });
    h.answers.accounting_report = () => ({ ok: report({ regime: 'reel', social_regime: 'classique' }) });
    h.answers.expense_list = () => ({ ok: year });
    h.answers.external_receipt_list = () => ({ ok: [] });
    h.answers.expense_delete = ({ id }) => {
      year.splice(year.findIndex((x) => x.id === id), 1);
      return { ok: null };
    };
    await show(h, el(AccountingScreen, { onOpenSettings: undefined }));
    await click(h, 'Frais');
    const rows = () => [...h.host.querySelectorAll('ul[aria-label="Frais de 2026"] > li')];
    expect(rows()).toHaveLength(firstDrawn(entryRowSize));
    expect(rows()[0].getAttribute('aria-setsize')).toBe('120');
    await click(h, 'Recettes et remboursements');
    expect(text()).toContain('Avoir formation');
    await click(h, 'Frais');
    expect(sentOf(h, 'expense_list')).toHaveLength(1);

    act(() => h.host.querySelector<HTMLButtonElement>('[aria-label="Supprimer Frais 0"]')!.click());
    await settle();
    await click(h, 'Confirmer');
    await settle();
    expect(sentOf(h, 'expense_delete').map((s) => s.args)).toEqual([{ id: 'c0' }]);
    expect(sentOf(h, 'expense_list')).toHaveLength(2);
    expect(rows()[0].textContent).toContain('Frais 1');
    expect(rows()[0].getAttribute('aria-setsize')).toBe('119');
    // The refund tab shows the rows read after the change, without reading them again.
    await click(h, 'Recettes et remboursements');
    expect(sentOf(h, 'expense_list')).toHaveLength(2);
  });
  it('asks for the year of expenses at the click on its tab, once, and says nothing of it before the answer', async () => {
    h.answers.accounting_params_get = () => ({ ok: params({ regime: 'micro', fiscal_regime: 'micro_bnc', social_regime: 'micro_social' }) });
    h.answers.accounting_report = () => ({ ok: report() });
    let answer: () => void = () => undefined;
    h.answers.expense_list = () => new Promise((resolve) => (answer = () => resolve({ ok: [expense({ id: 'c1', label: 'Blouses' })] })));
    await show(h, el(AccountingScreen, { onOpenSettings: undefined }));
    // Sent by the click itself, before the tab is drawn.
    h.host.querySelector<HTMLButtonElement>('#compta-tab-frais')!.click();
    expect(sentOf(h, 'expense_list')).toHaveLength(1);
    await settle();
    expect(text()).not.toContain('Aucun frais');
    answer();
    await settle();
    expect(h.host.querySelector('ul[aria-label="Frais de 2026"]')!.textContent).toContain('Blouses');
    expect(sentOf(h, 'expense_list')).toHaveLength(1);
  });

  it.each([
    ['an added expense', 'expense_create', 'Blouses', async () => {
      await type(h, 'Libellé', 'Blouses');
      await type(h, 'Montant (€)', '40');
      await click(h, 'Ajouter');
    }],
    ['a changed expense', 'expense_update', 'Frais 0 corrigé', async () => {
      act(() => h.host.querySelector<HTMLButtonElement>('ul[aria-label="Frais de 2026"] > li button')!.click());
      await settle();
      await type(h, 'Libellé', 'Frais 0 corrigé');
      await click(h, 'Modifier');
    }],
    ['a deleted expense', 'expense_delete', null, async () => {
      act(() => h.host.querySelector<HTMLButtonElement>('[aria-label="Supprimer Frais 0"]')!.click());
      await settle();
      await click(h, 'Confirmer');
    }],
  ])('after %s, shows the stored record, then reads and draws the list before it asks for the report', async (_, written, shownFirst, write) => {
    const year = Array.from({ length: 3 }, (_, i) => expense({ id: `c${i}`, label: `Frais ${i}`, expense_date: `2026-10-0${5 - i}` }));
    h.answers.accounting_params_get = () => ({ ok: params({ regime: 'reel', fiscal_regime: 'reel', social_regime: 'classique' }) });
    h.answers.accounting_report = () => ({ ok: report({ regime: 'reel', social_regime: 'classique' }) });
    h.answers.vehicle_get = () => ({ ok: { scale_known: false, allowance_cents: null, cv: null, km: null, electric: false, other_vehicle_cents: 0 } });
    h.answers.expense_list = () => ({ ok: year });
    // The native side answers the record as stored.
    h.answers.expense_create = ({ input }) => ({ ok: expense({ id: 'n', label: (input as { label: string }).label, expense_date: '2026-11-05' }) });
    h.answers.expense_update = ({ id, input }) => ({ ok: { ...year.find((x) => x.id === id)!, label: (input as { label: string }).label } });
    h.answers.expense_delete = () => ({ ok: null });
    await show(h, el(AccountingScreen, { onOpenSettings: undefined }));
    await click(h, 'Frais');
    const titles = () => [...h.host.querySelectorAll('ul[aria-label="Frais de 2026"] .entry-row-title')].map((t) => t.textContent);
    const saved = [expense({ id: 'c9', label: 'Enregistré' })];
    let answer: () => void = () => undefined;
    h.answers.expense_list = () => new Promise((resolve) => (answer = () => resolve({ ok: saved })));
    const before = h.sent.length;
    await write();
    const after = () => h.sent.slice(before).map((s) => s.cmd).filter((c) => c !== 'vehicle_get');
    expect(after()[0]).toBe(written);
    // What the write stored is drawn before the list is read again, in its place.
    expect(titles()).toEqual(
      written === 'expense_create' ? ['Blouses', 'Frais 0', 'Frais 1', 'Frais 2'] : shownFirst ? [shownFirst, 'Frais 1', 'Frais 2'] : ['Frais 1', 'Frais 2'],
    );
    // The report and the dues wait for the list: asked with it, they held the store ahead of it.
    expect(after().slice(1)).toEqual(['expense_list']);
    answer();
    await settle();
    expect(titles()).toEqual(['Enregistré']);
    expect(after().slice(1)).toEqual(['expense_list', 'accounting_report', 'accounting_micro_dues']);
  });
});

describe('a stored expense in the rows held', () => {
  const rows = [expense({ id: 'a', expense_date: '2026-10-09' }), expense({ id: 'b', expense_date: '2026-10-05' }), expense({ id: 'c', expense_date: '2026-10-05' })];
  const ids = (list: ReturnType<typeof withExpense>) => list?.map((x) => x.id) ?? null;
  it.each([
    ['a new one goes first among those of its day', 'n', expense({ id: 'n', expense_date: '2026-10-05' }), ['a', 'n', 'b', 'c']],
    ['a new one of the oldest day goes last', 'n', expense({ id: 'n', expense_date: '2026-01-02' }), ['a', 'b', 'c', 'n']],
    ['a changed one keeps its place', 'b', expense({ id: 'b', expense_date: '2026-10-05', label: 'Autre' }), ['a', 'b', 'c']],
    ['a date moved among others of its day is left to the read', 'a', expense({ id: 'a', expense_date: '2026-10-05' }), null],
    ['a deleted one goes', 'b', null, ['a', 'c']],
    ['an unknown deleted one is left to the read', 'z', null, null],
  ])('%s', (_, id, saved, expected) => {
    expect(ids(withExpense(rows, id, saved))).toEqual(expected);
  });
});

describe('summary year view', () => {
  async function showMicro(r: Partial<AccountingReport>) {
    h.answers.accounting_params_get = () => ({ ok: params({ regime: 'micro', fiscal_regime: 'micro_bnc', social_regime: 'micro_social' }) });
    h.answers.accounting_report = () => ({ ok: report(r) });
    h.answers.accounting_activity_get = () => ({ ok: { micro: true, acre_status: 'non_demandee', warnings: [] } });
    await show(h, el(AccountingScreen, { onOpenSettings: () => undefined }));
    await settle();
  }
  const bar = () => h.host.querySelector('[role=progressbar]')!;

  it.each([
    [0.5, 'is-primary', false],
    [0.9, 'is-warning', false],
    [1.1, 'is-bad', true],
  ])('colours the micro ceiling bar at %f of the ceiling', async (share, tone, over) => {
    await showMicro({
      receipts_cents: Math.round(8_360_000 * share),
      micro: { ...report().micro, over_plafond: over },
    });
    expect(bar().querySelector('.progress-fill')!.className).toContain(tone);
    expect(bar().getAttribute('aria-valuenow')).toBe(String(Math.min(100, Math.round(share * 100))));
    expect(text().includes('Plafond dépassé : parlez-en à votre comptable.')).toBe(over);
  });

  it('points to the comparison when deductible expenses exceed the allowance', async () => {
    await showMicro({
      expenses_total_cents: 500_000,
      csg_non_deductible_cents: 10_000,
      crds_cents: 5_000,
      micro: { ...report().micro, abattement_cents: 400_000 },
    });
    expect(text()).toContain(
      "Vos frais déductibles (4\u202f850,00\u00a0€) dépassent l'abattement (4\u202f000,00\u00a0€) : le régime réel pourrait vous être plus favorable.",
    );
    expect(hasButton(h, 'Vérifier avec le comparateur')).toBe(true);
  });

  it('exports with the box as ticked and says where the file is; a failure goes to the screen error line', async () => {
    await showMicro({});
    h.answers.accounting_export = () => ({ ok: 'Talvero-livre-journal-2026.csv' });
    act(() => {
      control(h, 'Inclure le nom des patients').click();
    });
    await click(h, 'Livre des recettes');
    expect(sentOf(h, 'accounting_export')[0].args).toEqual({ kind: 'journal', year: 2026, withNames: true });
    expect(h.host.querySelector('[role=status]')?.textContent).toBe(
      "Fichier « Talvero-livre-journal-2026.csv » affiché à l'écran (Explorateur ou Finder). Il est en clair : il est effacé au verrouillage du logiciel.",
    );
    h.answers.accounting_export = () => failure("dossier d'export indisponible", 'internal');
    await click(h, 'Récapitulatif 2026');
    expect(alertText(h)).toBe("dossier d'export indisponible");
    expect(h.host.querySelector('[role=status]')).toBeNull();
  });

  it('shows the week of the clock with its receipts and the empty month', async () => {
    await showMicro({});
    h.answers.invoice_list = () => ({
      ok: [
        { status: 'issued', issue_date: '2026-11-03', amount_cents: 6000, payment_method: 'cheque' },
        { status: 'issued', issue_date: '2026-11-03', amount_cents: 5000, payment_method: 'carte' },
        { status: 'cancelled', issue_date: '2026-11-04', amount_cents: 9000, payment_method: 'carte' },
      ],
    });
    await click(h, 'Semaine');
    expect(h.host.querySelector('.period-title')?.textContent).toBe('Semaine du 2 au 8 novembre 2026');
    expect(sentOf(h, 'invoice_list')[0].args).toEqual({ patientId: null, from: '2026-11-02', to: '2026-11-08' });
    expect(text()).toContain('2 factures');
    expect(text()).toContain('mar. 3 novembre');
    await click(h, 'Mois');
    act(() => {
      h.host.querySelector<HTMLButtonElement>('[aria-label="Mois précédent"]')!.click();
    });
    await settle();
    expect(h.host.querySelector('.period-title')?.textContent).toBe('Octobre 2026');
    expect(sentOf(h, 'invoice_list').at(-1)!.args).toEqual({ patientId: null, from: '2026-10-01', to: '2026-10-31' });
    expect(text()).toContain('Aucune facture émise sur cette période.');
    expect(hasButton(h, "Aujourd'hui")).toBe(true);
  });
});

describe('micro-social dues', () => {
  const due = (label: string, from: string, in_progress: boolean, contributions_cents: number) => ({
    period: 'quarterly',
    label,
    from,
    to: from,
    due_date: in_progress ? '2027-01-31' : '2026-10-31',
    in_progress,
    receipts_cents: 100_000,
    expenses_cents: 20_000,
    profit_cents: 80_000,
    contributions_cents,
    acre_reduction_cents: in_progress ? 0 : 5_800,
  });
  const dues = [due('3e trimestre 2026', '2026-07-01', false, 23_400), due('4e trimestre 2026', '2026-10-01', true, 11_700)];

  it('offers "Payé" for the finished period only, records it as a contribution and then shows the badge', async () => {
    h.answers.expense_list = () => ({ ok: [] });
    h.answers.expense_create = ({ input }) => ({ ok: expense(input as Partial<Expense>) });
    const changed = vi.fn();
    await show(h, el(MicroSocialDuesCard, { dues, onChanged: changed }));
    expect(sentOf(h, 'expense_list').map((s) => s.args.year)).toEqual([2026]);
    const boxes = [...h.host.querySelectorAll('.due-box')];
    expect(boxes[0].textContent).toContain('3e trimestre 2026, terminé');
    expect(boxes[0].textContent).toContain('Avant le 31 octobre 2026 (samedi), prévoir');
    expect(boxes[0].textContent).toContain("(dont 58,00\u00a0€ épargnés par l'ACRE)");
    expect(boxes[1].textContent).toContain('4e trimestre 2026 en cours');
    expect(boxes[1].textContent).toContain('de cotisations sociales, estimation à ce jour');
    expect(boxes[1].textContent).toContain('soit un bénéfice de 800,00\u00a0€ à ce jour.');
    expect(boxes[1].querySelector('button')).toBeNull();
    await click(h, 'Payé');
    expect(sentOf(h, 'expense_create')[0].args.input).toEqual({
      expense_date: '2026-11-05',
      label: 'Cotisations sociales micro-social 3e trimestre 2026',
      category: 'cotisations_sociales',
      amount: '234,00',
      payment_method: 'virement',
      kind: 'charge',
      amort_years: null,
      note: null,
    });
    expect(changed).toHaveBeenCalledOnce();
    expect(hasButton(h, 'Payé')).toBe(false);
    expect(h.host.querySelector('.status-badge')?.textContent).toBe('Payé');
  });

  it('knows a due already paid from the expense lists', async () => {
    h.answers.expense_list = () => ({ ok: [expense({ label: 'Cotisations sociales micro-social 3e trimestre 2026' })] });
    await show(h, el(MicroSocialDuesCard, { dues, onChanged: () => undefined }));
    expect(hasButton(h, 'Payé')).toBe(false);
    expect(h.host.querySelector('.status-badge')?.textContent).toBe('Payé');
  });
});

describe('start-of-activity and CSG-CRDS cards', () => {
  const early = {
    micro: false,
    acre_status: 'accordee',
    micro_acre_applied: false,
    micro_acre_reduction_cents: 0,
    warnings: ['Premier paiement à vérifier.'],
    applicable: true,
    phase: 'year1',
    start: '2026-07-01',
    provisions_source: 'forfait',
    provisions_cents: 273_000,
    definitive_source: 'previsionnel',
    definitive_cents: 737_700,
    acre_applied: true,
    acre_reduction_cents: 37_400,
    definitive_before_acre_cents: 775_100,
    regularisation_cents: null as number | null,
    paid_cents: 0,
    no_payment_until: '2026-09-28',
    first_payment: '2026-10-05',
    forfait_lines: [{ key: 'maladie', label: 'Maladie', cents: 10_000 }],
    forfait_cents: 273_000,
  };

  it.each([
    [null, 'indisponible', ''],
    [0, '0,00\u00a0€', 'aucun écart'],
    [-5000, '-50,00\u00a0€', 'à recevoir'],
  ])('writes a regularisation of %s as %s', async (regularisation_cents, value, sign) => {
    h.answers.accounting_activity_get = () => ({ ok: { ...early, regularisation_cents } });
    await show(h, el(ActivityStartCard, { year: 2026, token: 1 }));
    const box = [...h.host.querySelectorAll('.stat-box')][2];
    expect(box.querySelector('strong')?.textContent).toBe(value);
    expect(box.textContent).toBe(`Régularisation estimée${value}${sign}`);
    expect(text()).toContain("Provisions (forfait de début d'activité)");
    expect(text()).toContain('dont ACRE : -374,00\u00a0€ (sans ACRE : 7\u202f751,00\u00a0€)');
    expect(text()).toContain('Aucun paiement avant le 28/09/2026 ; premier paiement le 05/10/2026');
  });

  it.each([
    [{ ...early, phase: 'established' }, null],
    [{ ...early, micro: true, acre_status: 'refusee' }, null],
    [{ ...early, micro: true, acre_status: 'a_verifier' }, 'ACRE : à vérifier'],
  ])('shows the card of %j only when it applies', async (status, badge) => {
    h.answers.accounting_activity_get = () => ({ ok: status });
    await show(h, el(ActivityStartCard, { year: 2026, token: 1 }));
    expect(h.host.querySelector('.status-badge')?.textContent ?? null).toBe(badge);
  });

  it('shows no CSG card without CSG-CRDS paid, and goes back to the estimate from an official amount', async () => {
    const csg = { csg_total_cents: 9700, csg_deductible_cents: 7000, csg_non_deductible_cents: 2400, crds_cents: 500, csg_deductible_estimated_cents: 6800 };
    await show(h, el(CsgBreakdownCard, { report: { ...csg, csg_total_cents: 0, csg_official: false }, year: 2026, reel: true, onReport: () => undefined }));
    expect(h.host.textContent).toBe('');
    const onReport = vi.fn();
    h.answers.accounting_csg_official_set = ({ amount }) => ({ ok: report({ csg_official: amount !== null }) });
    await show(h, el(CsgBreakdownCard, { report: { ...csg, csg_official: true }, year: 2026, reel: true, onReport }));
    expect(text()).toContain('officielle');
    expect(text()).toContain("L'estimation automatique était de 68,00\u00a0€.");
    expect(text()).toContain('Les 29,00\u00a0€ restants (CSG non déductible et CRDS) ne se déduisent pas.');
    await click(h, "Revenir à l'estimation");
    expect(sentOf(h, 'accounting_csg_official_set')[0].args).toEqual({ year: 2026, amount: null });
    expect(onReport).toHaveBeenCalledWith(expect.objectContaining({ csg_official: false }));
  });
});

describe('regime comparison tab', () => {
  const sc = (fiscal_regime: string, social_regime: string, social_cents: number, current = false) => ({
    fiscal_regime,
    social_regime,
    current,
    applicable: true,
    note: null,
    receipts_cents: 6_000_000,
    expenses_cents: 120_050,
    abattement_cents: fiscal_regime === 'micro_bnc' ? 2_040_000 : null,
    taxable_cents: 3_000_000,
    social_cents,
    social_available: true,
    net_cents: 4_000_000,
  });
  const comparison = {
    year: 2026,
    to_date: { receipts_cents: 1_234_500, expenses_cents: 20_000, scenarios: [sc('micro_bnc', 'micro_social', 900_000, true), sc('reel', 'classique', 990_000)] },
    hypothesis_input: null,
    hypothesis: null,
    tmi_percent: 30,
  };

  it('starts the what-if from the figures to date, and "Non renseignée" removes the cost row', async () => {
    h.answers.accounting_comparison = () => ({ ok: comparison });
    h.answers.accounting_tmi_set = ({ percent }) => ({ ok: percent });
    await show(h, el(RegimeComparisonTab, { year: 2026 }));
    expect(text()).toContain('Écart de coût (cotisations + impôt)');
    expect(text()).toContain('votre statut actuel');
    await click(h, 'Mon hypothèse');
    expect([control(h, "Recettes de l'année (€)").value, control(h, "Frais professionnels de l'année (€)").value]).toEqual(['12345,00', '200,00']);
    expect(h.host.querySelector('table')).toBeNull();
    expect(text()).toContain('Renseignez vos recettes et vos frais, puis cliquez sur « Comparer ».');
    await click(h, 'À ce jour');
    await pick("Votre tranche d'imposition (TMI)", '');
    expect(sentOf(h, 'accounting_tmi_set')[0].args).toEqual({ percent: null });
    expect(text()).not.toContain('Écart de coût (cotisations + impôt)');
    expect(text()).toContain("Renseignez votre tranche d'imposition");
  });

  it('shows only the load failure', async () => {
    h.answers.accounting_comparison = () => failure('Vos droits ne permettent pas cette action.');
    await show(h, el(RegimeComparisonTab, { year: 2026 }));
    expect(text()).toBe('Vos droits ne permettent pas cette action.');
  });
});

describe('contributions tab', () => {
  const line = (key: string, label: string, p = 0, d = 0) => ({ key, label, provisional_cents: p, definitive_cents: d, regularisation_cents: d - p });
  const table = (year: number, filled: boolean, lines = [line('maladie', 'Maladie'), line('retraite', 'Retraite de base')]) => ({
    year,
    lines,
    total_provisional_cents: lines.reduce((s, l) => s + l.provisional_cents, 0),
    deductible_provisional_cents: 400_000,
    previous_regularisation_cents: 0,
    previous_regularisation_deductible_cents: 0,
    previous_table_present: false,
    deductible_year_cents: 400_000,
    non_deductible_cents: 20_000,
    receipts_cents: 4_000_000,
    expenses_cents: 1_000_000,
    profit_before_social_cents: 3_000_000,
    taxable_cents: 2_600_000,
    filled,
  });

  it('types the table, moves down with Enter, saves with "Calcul fiscal" and shows the tax base', async () => {
    h.answers.social_table_get = ({ year }) => ({ ok: table(year as number, false) });
    h.answers.social_table_set = ({ year }) => ({
      ok: table(year as number, true, [line('maladie', 'Maladie', 300_000, 350_000), line('retraite', 'Retraite de base', 200_000, 150_000)]),
    });
    h.answers.accounting_activity_get = () => ({ ok: { micro: false, applicable: false, phase: 'established', warnings: [] } });
    const changed = vi.fn();
    await show(h, el(ContributionsTab, { report: report({ regime: 'reel', social_regime: 'classique' }), year: 2026, onChanged: changed, onReport: () => undefined }));
    await settle();
    const cell = (name: string) => h.host.querySelector<HTMLInputElement>(`input[aria-label="${name}"]`)!;
    act(() => {
      cell('Maladie, provisionnelles').value = '3000';
      cell('Maladie, provisionnelles').dispatchEvent(new Event('input', { bubbles: true }));
      cell('Maladie, définitives').value = '3 500';
      cell('Maladie, définitives').dispatchEvent(new Event('input', { bubbles: true }));
    });
    await settle();
    expect(h.host.querySelector('tfoot')?.textContent).toBe('Total3\u202f000,00\u00a0€3\u202f500,00\u00a0€500,00\u00a0€');
    act(() => {
      cell('Maladie, provisionnelles').focus();
      cell('Maladie, provisionnelles').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Retraite de base, provisionnelles');
    act(() => {
      cell('Retraite de base, provisionnelles').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Maladie, définitives');
    expect(h.host.querySelector('[role=group]')).toBeNull();
    await click(h, 'Calcul fiscal');
    expect(sentOf(h, 'social_table_set')[0].args).toEqual({
      year: 2026,
      lines: [
        { key: 'maladie', provisional: '3000', definitive: '3 500' },
        { key: 'retraite', provisional: '', definitive: '' },
      ],
    });
    expect(h.host.querySelector('[role=status]')?.textContent).toBe('Tableau enregistré.');
    expect(changed).toHaveBeenCalledOnce();
    expect(cell('Retraite de base, définitives').value).toBe('1500,00');
    const block = h.host.querySelector('[role=group][aria-label="Assiette fiscale 2026"]');
    expect(block?.textContent).toContain('Assiette fiscale (bénéfice imposable)26\u202f000,00\u00a0€');
    expect(hasButton(h, 'Remplir le tableau 2025')).toBe(true);
  });

  it('counts what the filled table calls against what was paid', async () => {
    h.answers.social_table_get = ({ year }) => ({ ok: table(year as number, true, [line('maladie', 'Maladie', 500_000, 0)]) });
    h.answers.accounting_activity_get = () => ({ ok: { micro: false, applicable: false, phase: 'established', warnings: [] } });
    await show(h, el(ContributionsTab, { report: report({ regime: 'reel', social_regime: 'classique', social_paid_cents: 450_000 }), year: 2026, onChanged: () => undefined, onReport: () => undefined }));
    await settle();
    const tiles = [...h.host.querySelectorAll('.stat-box')].slice(0, 3).map((b) => b.querySelector('strong')?.textContent);
    expect(tiles).toEqual(['5\u202f000,00\u00a0€', '4\u202f500,00\u00a0€', '500,00\u00a0€']);
    expect(text()).toContain("90 % de l'appelé déjà payé");
  });
});

function expense(patch: Partial<Expense>): Expense {
  return {
    id: 'x1',
    expense_date: '2026-11-05',
    label: 'Papier',
    category: 'fournitures',
    amount_cents: 1200,
    payment_method: 'carte',
    kind: 'charge',
    amort_years: null,
    note: null,
    paid_cents: null,
    meals: null,
    vehicle_year: null,
    ...patch,
  };
}

describe('expenses tab', () => {
  beforeEach(() => {
    h.answers.expense_list = () => ({ ok: [] });
  });

  it('splits a contribution payment in two entries, in order', async () => {
    h.answers.expense_create = ({ input }) => ({ ok: expense(input as Partial<Expense>) });
    const changed = vi.fn();
    await show(h, el(ExpensesTab, { year: 2026, onChanged: changed }));
    await typeContribution('URSSAF novembre', '1 000,00', '97');
    await click(h, 'Ajouter');
    expect(sentOf(h, 'expense_create').map((s) => s.args.input)).toMatchObject([
      { label: 'URSSAF novembre', category: 'cotisations_sociales', amount: '903,00', kind: 'charge' },
      { label: 'URSSAF novembre (CSG-CRDS)', category: 'csg_crds_provision', amount: '97,00', kind: 'charge' },
    ]);
    expect(changed).toHaveBeenCalledOnce();
    expect(control(h, 'Libellé').value).toBe('');
  });

  it('keeps only the unsaved CSG-CRDS line in the form when the second entry fails, so a retry stores it alone', async () => {
    let calls = 0;
    h.answers.expense_create = ({ input }) => (++calls === 2 ? failure('Écriture impossible.', 'internal') : { ok: expense(input as Partial<Expense>) });
    await show(h, el(ExpensesTab, { year: 2026, onChanged: () => undefined }));
    await typeContribution('URSSAF', '1000', '97');
    await click(h, 'Ajouter');
    expect(alertText(h)).toBe('Écriture impossible.');
    expect([control(h, 'Libellé').value, control(h, 'Montant (€)').value, control<HTMLSelectElement>(h, 'Catégorie').value]).toEqual([
      'URSSAF (CSG-CRDS)',
      '97,00',
      'csg_crds_provision',
    ]);
    expect(() => control(h, 'Dont CSG-CRDS (€)')).toThrow();
    await click(h, 'Ajouter');
    expect(sentOf(h, 'expense_create').map((x) => (x.args.input as { category: string; amount: string }).amount)).toEqual(['903,00', '97,00', '97,00']);
  });

  it('refuses an unreadable CSG-CRDS part before sending anything', async () => {
    await show(h, el(ExpensesTab, { year: 2026, onChanged: () => undefined }));
    await typeContribution('', '1000', '12,345');
    await click(h, 'Ajouter');
    expect(alertText(h)).toBe('Montants illisibles : indiquez des nombres.');
    expect(sentOf(h, 'expense_create')).toEqual([]);
    expect(control(h, 'Montant (€)').value).toBe('1000');
  });

  it('sends one meal when the count is left empty and shows the native refusal unchanged', async () => {
    h.answers.expense_create = () => failure('Champ « Montant » : doit être supérieur à zéro.');
    await show(h, el(ExpensesTab, { year: 2026, onChanged: () => undefined }));
    await pick('Catégorie', 'repas');
    await type(h, 'Nombre de repas', '');
    await click(h, 'Ajouter');
    expect(sentOf(h, 'expense_create')[0].args.input).toMatchObject({ category: 'repas', meals: 1 });
    expect(alertText(h)).toBe('Champ « Montant » : doit être supérieur à zéro.');
  });

  it('lists the generated allowance without actions and a meal with its price and count', async () => {
    h.answers.expense_list = () => ({
      ok: [
        expense({ id: 'v', label: 'Indemnités kilométriques 2026', category: 'vehicule_bareme', vehicle_year: 2026, amount_cents: 264_500 }),
        expense({ id: 'm', label: 'Déjeuner', category: 'repas', amount_cents: 2000, paid_cents: 1550, meals: 2 }),
        expense({ id: 'r', label: 'Avoir', kind: 'credit' }),
      ],
    });
    await show(h, el(ExpensesTab, { year: 2026, onChanged: () => undefined }));
    const rows = [...h.host.querySelectorAll('.entry-row')];
    expect(rows).toHaveLength(2);
    expect(rows[0].querySelectorAll('button')).toHaveLength(0);
    expect(rows[1].textContent).toContain('payé 15,50\u00a0€ × 2, part déductible');
    expect(rows[1].querySelector('[aria-label="Supprimer Déjeuner"]')).not.toBeNull();
  });
});

describe('vehicle allowance card', () => {
  const status = { year: 2026, cv: null, electric: false, km: null, allowance_cents: null, scale_known: true, other_vehicle_cents: 0 };

  it('reads the typed numbers as whole numbers and refuses text', async () => {
    h.answers.vehicle_get = () => ({ ok: status });
    h.answers.vehicle_set = ({ cv, km, electric }) => ({
      ok: { ...status, cv, km, electric, allowance_cents: 123_400, other_vehicle_cents: 5000 },
    });
    await show(h, el(VehicleAllowanceCard, { year: 2026, onChanged: () => undefined }));
    act(() => {
      control(h, 'Utiliser le barème kilométrique (sinon : frais réels du véhicule)').click();
    });
    await settle();
    await type(h, 'Puissance fiscale (CV)', 'cinq');
    await type(h, "Kilomètres professionnels de l'année", '12 500');
    await click(h, 'Calculer et enregistrer');
    expect(alertText(h)).toBe('Indiquez la puissance fiscale et les kilomètres professionnels (nombres entiers).');
    expect(sentOf(h, 'vehicle_set')).toEqual([]);
    await type(h, 'Puissance fiscale (CV)', '5,5');
    await click(h, 'Calculer et enregistrer');
    expect(sentOf(h, 'vehicle_set')[0].args).toEqual({ year: 2026, cv: 5, electric: false, km: 12500 });
    expect(text()).toContain('Indemnité 2026 comptée dans vos frais : 1\u202f234,00\u00a0€');
    expect(text()).toContain('Vous avez aussi 50,00\u00a0€ de frais en « Déplacements et véhicule » cette année.');
  });

  it('says the scale is unknown outside its years', async () => {
    h.answers.vehicle_get = () => ({ ok: { ...status, year: 2022, scale_known: false } });
    await show(h, el(VehicleAllowanceCard, { year: 2022, onChanged: () => undefined }));
    expect(text()).toContain("Le barème kilométrique n'est connu que de 2023 à 2026.");
    expect(hasButton(h, 'Calculer et enregistrer')).toBe(false);
  });
});

describe('accounting settings', () => {
  const activity = { ...activityStatus, year: 2026, acre_end_set: null, acre_end: '2027-06-30', payday: 5 };
  beforeEach(() => {
    h.answers.accounting_activity_get = () => ({ ok: activity });
  });

  it('saves a change of tax regime with the social regime that goes with it', async () => {
    h.answers.accounting_params_get = () => ({ ok: params({ regime: 'reel', fiscal_regime: 'reel', social_regime: 'classique' }) });
    h.answers.accounting_params_set = ({ input }) => {
      const i = input as { regime: string; fiscal_regime: string; social_regime: string };
      return { ok: params({ regime: i.regime, fiscal_regime: i.fiscal_regime, social_regime: i.social_regime }) };
    };
    await show(h, el(AccountingSettings, {}));
    expect(h.host.textContent).not.toContain('Micro-social (cotisations calculées sur les recettes)');
    act(() => {
      const select = control<HTMLSelectElement>(h, 'Quel est votre régime fiscal ?');
      select.value = 'micro_bnc';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle(700);
    expect(sentOf(h, 'accounting_params_set')[0].args.input).toMatchObject({
      regime: 'micro',
      fiscal_regime: 'micro_bnc',
      social_regime: 'micro_social',
    });
    expect(control(h, 'Cotisations sociales (% des recettes)').value).toBe('23,2');
    expect(control(h, 'Plafond de recettes du micro-BNC (€)').value).toBe('83600');
    expect(h.host.querySelector('[role=status]')?.textContent).toBe('Enregistré automatiquement.');
  });

  it('shows a refused rate and does not send the same value again', async () => {
    h.answers.accounting_params_get = () => ({ ok: params({ regime: 'micro', fiscal_regime: 'micro_bnc', social_regime: 'micro_social' }) });
    h.answers.accounting_params_set = () =>
      failure('Champ « Taux de cotisations » : le pourcentage ne peut pas dépasser 100.');
    await show(h, el(AccountingSettings, {}));
    await type(h, 'Cotisations sociales (% des recettes)', '230');
    await settle(700);
    await settle(2000);
    expect(sentOf(h, 'accounting_params_set')).toHaveLength(1);
    expect(alertText(h)).toBe('Champ « Taux de cotisations » : le pourcentage ne peut pas dépasser 100.');
  });

  it('saves the start-of-activity settings of the current year at each change, an emptied start at once', async () => {
    h.answers.accounting_params_get = () => ({ ok: params({ regime: 'reel', fiscal_regime: 'reel', social_regime: 'classique' }) });
    h.answers.accounting_activity_set = ({ input }) => ({ ok: { ...activity, ...(input as object), acre_status: 'refusee' } });
    await show(h, el(AccountingSettings, {}));
    await settle();
    expect(sentOf(h, 'accounting_activity_get')[0].args).toEqual({ year: 2026 });
    expect(control(h, "Fin de l'ACRE").value).toBe('');
    await pick('Paiement des cotisations', 'quarterly');
    expect(sentOf(h, 'accounting_activity_set')[0].args).toEqual({
      year: 2026,
      input: { start: '2026-07-01', acre_status: 'accordee', schedule_source: 'auto', acre_start: '', acre_end: '', phase: '', payday: 5, quarterly: true },
    });
    // The returned status rebuilds the form: the ACRE is no longer granted, its dates go.
    expect(() => control(h, "Fin de l'ACRE")).toThrow();
    expect(() => control(h, 'Échéance de paiement')).toThrow();
    await type(h, 'Date officielle de création', '');
    await settle();
    expect(sentOf(h, 'accounting_activity_set')[1].args.input).toMatchObject({ start: '' });
  });

  it('sends one start-of-activity save at a time, the form as it stands last, and keeps what was chosen since', async () => {
    h.answers.accounting_params_get = () => ({ ok: params({ regime: 'reel', fiscal_regime: 'reel', social_regime: 'classique' }) });
    const held: Array<() => void> = [];
    h.answers.accounting_activity_set = ({ input }) =>
      new Promise((answer) => held.push(() => answer({ ok: { ...activity, ...(input as object), phase: 'year1' } })));
    await show(h, el(AccountingSettings, {}));
    await settle();
    await pick('Paiement des cotisations', 'quarterly');
    await pick("ACRE (exonération de début d'activité)", 'refusee');
    await pick('Paiement des cotisations', 'monthly');
    // The first is under way; the others wait for its answer.
    expect(sentOf(h, 'accounting_activity_set')).toHaveLength(1);
    held.shift()!();
    await settle();
    // Its answer does not draw the form back; the latest form goes alone.
    expect(control<HTMLSelectElement>(h, 'Paiement des cotisations').value).toBe('monthly');
    expect(control<HTMLSelectElement>(h, "ACRE (exonération de début d'activité)").value).toBe('refusee');
    expect(sentOf(h, 'accounting_activity_set').map((s) => s.args.input)).toEqual([
      expect.objectContaining({ quarterly: true, acre_status: 'accordee' }),
      expect.objectContaining({ quarterly: false, acre_status: 'refusee' }),
    ]);
    held.shift()!();
    await settle();
    expect(control<HTMLSelectElement>(h, "ACRE (exonération de début d'activité)").value).toBe('refusee');
  });
});
