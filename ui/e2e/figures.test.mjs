// Figures in Chromium against a real host: a fee draft shows and numbers the
// figures of the VAT choice in force; the accounting summary's figures add
// up and say what they count; the charts write their values legibly.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { amount, issueInvoices } from './lib/accounting.mjs';
import { worldOfFile } from './lib/fixture.mjs';
import { card, createCollaboratorOnHost, createStoreOnHost, hostOk, noProblems, openMenu, openSettings } from './lib/store.mjs';

const world = worldOfFile();

/** The first reply of `cmd` the page gets is held until the returned function is called. */
function holdFirstReply(host, cmd) {
  const forward = host.envelope.bind(host);
  let release;
  const released = new Promise((resolve) => (release = resolve));
  let held = false;
  host.envelope = async (text) => {
    const reply = await forward(text);
    if (!held && JSON.parse(text).cmd === cmd) {
      held = true;
      await released;
    }
    return reply;
  };
  return () => release();
}

test('a fee draft shows the figures of the VAT choice in force, and only those are numbered', async () => {
  const clock = '2026-03-03T09:00:00';
  const { page, host, problems } = await world.session({ width: 900, height: 600, clock });
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  const lea = await createCollaboratorOnHost(host);
  await hostOk(host, 'fees_relation_create', {
    input: {
      practitioner_id: lea.id, collects: 'praticien', percent_bp: 0, fixed_cents: 3000, per_consult_cents: 0,
      amount_mode: 'ht', vat_qualification: 'a_verifier',
    },
  });
  await hostOk(host, 'fees_vat_set', {
    input: { franchise: 'non', vat_rate_bp: 2000, threshold_base_cents: 3_750_000, threshold_major_cents: 4_125_000 },
  });

  await page.goto(world.origin);
  await openSettings(page, 'Rempla & Collab');
  const documents = page.getByRole('list', { name: 'Documents' });
  const january = documents.getByRole('listitem').filter({ hasText: '1 janvier 2026 au 31 janvier 2026' });
  const february = documents.getByRole('listitem').filter({ hasText: '1 février 2026 au 28 février 2026' });
  await january.getByText('total 36,00 €', { exact: false }).waitFor();
  const choice = card(page, 'Fiscalité des redevances').getByLabel('Application de la franchise de TVA sur les redevances taxables', { exact: true });

  // "Oui": once saved, the drafts read the franchise's figures, and the document holds them.
  await choice.selectOption('oui');
  await card(page, 'Fiscalité des redevances').getByText('Enregistré automatiquement.').waitFor();
  await january.getByText('total 30,00 €', { exact: false }).waitFor();
  await february.getByText('total 30,00 €', { exact: false }).waitFor();
  await january.getByRole('button', { name: 'Valider' }).click();
  await january.getByText('Validé RED-2026-000001', { exact: true }).waitFor();
  const numbered = (await hostOk(host, 'fees_statements', { year: 2026 })).find((s) => s.doc_number === 'RED-2026-000001');
  assert.deepEqual([numbered.ttc_cents, numbered.vat_cents], [3000, 0]);

  // "Non" saved while the list still shows February at 30,00 € (its reload held back):
  // validating it is refused, nothing is numbered, and the list then shows what the document would hold.
  const release = holdFirstReply(host, 'fees_generate');
  await choice.selectOption('non');
  for (let i = 0; i < 100 && (await hostOk(host, 'fees_vat_get')).franchise !== 'non'; i++) await page.waitForTimeout(50);
  assert.equal((await hostOk(host, 'fees_vat_get')).franchise, 'non');
  await february.getByText('total 30,00 €', { exact: false }).waitFor();
  await february.getByRole('button', { name: 'Valider' }).click();
  await page.getByRole('alert').filter({ hasText: 'Les montants de ce brouillon ont changé depuis leur affichage' }).waitFor();
  await february.getByText('total 36,00 €', { exact: false }).waitFor();
  const draft = (await hostOk(host, 'fees_statements', { year: 2026 })).find((s) => s.period_start === '2026-02-01');
  assert.deepEqual([draft.status, draft.doc_number, draft.ttc_cents], ['brouillon', null, 3600]);
  release();

  // Validated again, it is numbered with the figures now shown.
  await february.getByRole('button', { name: 'Valider' }).click();
  await february.getByText('Validé RED-2026-000002', { exact: true }).waitFor();
  await february.getByText('total 36,00 €', { exact: false }).waitFor();
  const second = (await hostOk(host, 'fees_statements', { year: 2026 })).find((s) => s.doc_number === 'RED-2026-000002');
  assert.equal(second.ttc_cents, 3600);
  await world.screenshot(page, 'figures-fee-drafts-900.png');
  noProblems(problems);
});

// The accounting tests: a Tuesday in March, the réel regime.
const clock = '2026-03-10T10:00:00';
const reel = { regime: 'reel', abattement: '34', cotisations: '23,2', cfp: '0,2', plafond: '83600', micro_period: 'quarterly', fiscal_regime: '', social_regime: '' };
const invoices = [
  ['2026-01-12', '1200', 'cheque'],
  ['2026-01-20', '650', 'carte'],
  ['2026-02-12', '700', 'cheque'],
  ['2026-02-20', '870', 'carte'],
  ['2026-03-03', '1500', 'virement'],
  ['2026-03-05', '60', 'especes'],
];

const expense = (host, expense_date, label, category, euros, kind = 'charge', amort_years = null) =>
  hostOk(host, 'expense_create', { input: { expense_date, label, category, amount: euros, payment_method: 'carte', kind, amort_years, note: null } });

/** The year's invoices, a refund larger than the paper it refunds, and a contribution paid. */
async function startYear(host) {
  await createStoreOnHost(host);
  await hostOk(host, 'accounting_params_set', { input: reel });
  await issueInvoices(host, invoices, clock);
  await expense(host, '2026-02-05', 'Papier', 'fournitures', '100');
  await expense(host, '2026-02-25', 'Avoir sur le papier', 'fournitures', '150', 'credit');
  await expense(host, '2026-02-10', 'URSSAF février', 'cotisations_sociales', '1000');
}

/** Rent, software, a treatment table bought on 1 March and an outside receipt in February. */
async function fillYear(host) {
  await expense(host, '2026-01-15', 'Loyer de janvier', 'loyer', '930');
  await expense(host, '2026-01-20', 'Logiciel', 'telecom', '870');
  await expense(host, '2026-02-01', 'Loyer de février', 'loyer', '930');
  await expense(host, '2026-03-01', 'Table de soins', 'materiel', '1200', 'immobilisation', 5);
  await hostOk(host, 'external_receipt_create', {
    input: { receipt_date: '2026-02-15', source: 'Cabinet Dupont', label: 'Remplacement', amount: '270', payment_method: 'virement' },
  });
}

/** "- 1 000,00 €", "+ 50,00 €", "-40,00 €" as cents. */
function cents(text) {
  const t = text.replace(/[\s\u00a0\u202f€]/g, '');
  const negative = t.startsWith('-');
  const [euros, rest] = t.replace(/^[+-]/, '').split(',');
  return (negative ? -1 : 1) * (Number(euros) * 100 + Number(rest ?? 0));
}

const yearCard = (page, caption) => page.locator('.figure-card').filter({ has: page.locator('.figure-card-label > span', { hasText: caption }) });
const tab = (page, name) => page.getByRole('tablist', { name: 'Rubriques de la comptabilité' }).getByRole('tab', { name, exact: true });
const period = (page, name) => page.getByRole('radiogroup', { name: 'Période affichée' }).getByRole('radio', { name });

/** The rows of a calculation: sign, label, note and amount. */
const calculation = (scope) =>
  scope.locator('.calc-row').evaluateAll((rows) =>
    rows.map((r) => ({
      sign: r.querySelector('.calc-sign').textContent,
      label: r.querySelector('dt').firstChild.textContent.trim(),
      note: r.querySelector('.calc-note')?.textContent ?? null,
      amount: r.querySelector('dd').textContent,
    })),
  );

/** The text of the help opened by the button named `label`. */
async function helpText(page, label) {
  const button = page.getByRole('button', { name: label, exact: true });
  await button.focus();
  const text = await page.getByRole('tooltip').innerText();
  await page.keyboard.press('Escape');
  await button.blur();
  return text;
}

async function openSummary(page) {
  await page.goto(world.origin);
  await openMenu(page, 'Comptabilité');
  await tab(page, 'Synthèse').waitFor();
}

test('the summary figures add up, and those that differ say what they count', async () => {
  const { page, host, problems } = await world.session({ width: 900, height: 600, clock });
  await page.clock.setFixedTime(new Date(clock));
  await startYear(host);

  // A refund above its expense: the negative expenses row is shown and the rows add up to the figure.
  await openSummary(page);
  const cash = yearCard(page, 'Disponible avant IR 2026');
  await cash.locator('.calc-row').first().waitFor();
  const rows = await calculation(cash);
  assert.deepEqual(
    rows.map((r) => [r.sign, r.label, r.amount]),
    [
      ['+', 'Recettes encaissées', amount(498_000)],
      ['+', 'Frais professionnels', `+ ${amount(5_000)}`],
      ['−', 'Cotisations payées', `- ${amount(100_000)}`],
    ],
  );
  assert.equal(rows[1].note, 'vos remboursements dépassent vos frais');
  const total = rows.reduce((sum, r) => sum + (r.sign === '−' ? -Math.abs(cents(r.amount)) : Math.abs(cents(r.amount))), 0);
  assert.equal(await cash.locator('.figure-card-value').innerText(), amount(total));
  assert.equal(total, 498_000 + 5_000 - 100_000);
  await world.screenshot(cash, 'figures-cash-card-900.png');

  await fillYear(host);
  await openSummary(page);
  const report = await hostOk(host, 'accounting_report', { year: 2026 });
  await cash.locator('.calc-row').nth(1).filter({ hasText: `- ${amount(report.expenses_to_date_cents)}` }).waitFor();

  // February: the bars' tooltip and the detail table count the same expenses, and the legend's
  // "Frais" is the cash card's "Frais professionnels".
  const bars = page.locator('section').filter({ has: page.getByRole('heading', { name: 'Recettes et frais, mois par mois' }) });
  assert.equal(await bars.locator('.bars-col').nth(1).getAttribute('title'), `Février : recettes ${amount(184_000)}, frais ${amount(88_000)}`);
  const flow = page.locator('section').filter({ has: page.getByRole('heading', { name: 'Disponible avant IR, mois par mois' }) });
  await flow.getByText('Voir le détail chiffré').click();
  const february = flow.getByRole('row', { name: /^Février/ });
  assert.deepEqual((await february.locator('td').allInnerTexts()).slice(0, 3), [amount(184_000), amount(88_000), amount(100_000)]);
  assert.match(await bars.locator('.chart-key').innerText(), new RegExp(`Frais ${amount(report.expenses_to_date_cents)}`));

  // The categories' list adds up to the total in the doughnut's centre.
  const categories = page.locator('section').filter({ has: page.getByRole('heading', { name: 'Frais par catégorie' }) });
  const listed = await categories.locator('.chart-legend li strong').allInnerTexts();
  assert.equal(listed.map(cents).reduce((a, b) => a + b, 0), report.expenses_total_cents);
  assert.ok(listed.includes(amount(-5_000)), 'the refund beyond its category is in the list');
  assert.match(await helpText(page, 'Que veut dire « Frais par catégorie » ?'), /cotisations sociales payées comprises/);
  await world.screenshot(categories, 'figures-categories-900.png');

  // The year's expenses count the whole year's depreciation; their help gives the figure to date.
  const professional = report.expenses_total_cents - report.social_paid_cents;
  assert.notEqual(professional, report.expenses_to_date_cents);
  assert.equal(await yearCard(page, 'Frais professionnels').locator('.figure-card-value').innerText(), `- ${amount(professional)}`);
  assert.match(
    await helpText(page, 'Que comprend « Frais professionnels » ?'),
    new RegExp(`Le disponible avant IR n'en compte que ${amount(report.expenses_to_date_cents)}`),
  );

  // Receipts are counted as receipts, invoices and others.
  assert.equal(report.receipts_count, 7);
  assert.match(await helpText(page, 'Que comprend « Recettes 2026 » ?'), /^7 recettes encaissées en 2026 : factures, recettes hors factures/);
  const split = page.locator('section').filter({ has: page.getByRole('heading', { name: 'Encaissements par moyen de paiement' }) });
  assert.match(await split.innerText(), /2 recettes/);
  assert.doesNotMatch(await split.innerText(), /facture/);

  // The taxable profit says why the comparison's differs, and the comparison says why too.
  assert.match(await helpText(page, 'Que comprend « Bénéfice fiscal imposable (estimé) » ?'), /l'onglet Comparaison déduit à la place les cotisations estimées/);
  await tab(page, 'Comparaison').click();
  assert.match(await helpText(page, 'Que veut dire « Bénéfice imposable » ?'), /la Synthèse déduit les cotisations que vous avez payées/);

  // February's invoices beside all its receipts.
  await tab(page, 'Synthèse').click();
  await period(page, 'Mois').click();
  await page.getByRole('button', { name: 'Mois précédent' }).click();
  await page.getByRole('heading', { name: 'Février 2026', exact: true }).waitFor();
  await yearCard(page, 'Recettes du mois').locator('.figure-card-value').filter({ hasText: amount(157_000) }).waitFor();
  const donut = page.locator('section').filter({ has: page.getByRole('heading', { name: 'Disponible avant IR du mois' }) });
  await donut.locator('.chart-legend li').first().filter({ hasText: amount(184_000) }).waitFor();
  assert.match(await helpText(page, 'Que comprend « Recettes du mois » ?'), new RegExp(`toutes ses recettes, hors factures et redevances comprises : ${amount(184_000)}`));
  assert.match(await helpText(page, 'Que comprend le disponible du mois ?'), /vos recettes encaissées \(factures émises, recettes hors factures, redevances et rétrocessions reçues\)/);

  // Under the micro regime, the deductible expenses point to a comparison that starts from other expenses, and say so.
  await hostOk(host, 'accounting_params_set', { input: { ...reel, regime: 'micro' } });
  await period(page, 'Année').click();
  await openMenu(page, 'Agenda');
  await openMenu(page, 'Comptabilité');
  const warning = page.getByRole('note').filter({ hasText: 'Vos frais déductibles' });
  await warning.waitFor();
  assert.match(await warning.innerText(), new RegExp(`le comparateur part de vos frais à ce jour, hors cotisations : ${amount(report.expenses_to_date_cents)}`));
  await warning.getByRole('button', { name: 'Vérifier avec le comparateur' }).click();
  await page.getByRole('row', { name: /^Frais professionnels réels/ }).getByText(amount(report.expenses_to_date_cents)).first().waitFor();
  noProblems(problems);
});

/** The boxes of the visible labels of `scope`, and the pairs of them that overlap. */
async function labelBoxes(scope) {
  return scope.evaluateAll((labels) => {
    const boxes = labels
      .map((l) => ({ text: l.textContent, r: l.getBoundingClientRect(), shown: getComputedStyle(l).display !== 'none' }))
      .filter((b) => b.shown && b.r.width > 0 && b.r.height > 0);
    const overlaps = [];
    for (let i = 0; i < boxes.length; i++)
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i].r;
        const b = boxes[j].r;
        if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) overlaps.push(`${boxes[i].text} / ${boxes[j].text}`);
      }
    return { texts: boxes.map((b) => b.text), overlaps };
  });
}

test('the charts write each value once, legibly, with a scale', async () => {
  const { page, host, problems } = await world.session({ width: 900, height: 600, clock });
  await page.clock.setFixedTime(new Date(clock));
  await startYear(host);
  await fillYear(host);
  await hostOk(host, 'accounting_tmi_set', { percent: 30 });
  await openSummary(page);

  // The cost row: each status's gap to the cheapest, once.
  await tab(page, 'Comparaison').click();
  const cost = page.getByRole('row', { name: /^Écart de coût/ });
  await cost.getByText('Référence', { exact: true }).waitFor();
  const cells = await cost.locator('td').allInnerTexts();
  const gaps = cells.map((c) => (c.match(/\+ [\d\u202f]+,\d\d/g) ?? []).length);
  assert.ok(gaps.some((n) => n === 1), cells.join(' | '));
  assert.ok(gaps.every((n) => n <= 1), cells.join(' | '));

  // This month's doughnut: a sliver of depreciation is "< 1 %", never "0 %".
  await tab(page, 'Synthèse').click();
  await period(page, 'Mois').click();
  const donut = page.locator('section').filter({ has: page.getByRole('heading', { name: 'Disponible avant IR du mois' }) });
  const depreciation = donut.locator('.chart-legend li').filter({ hasText: 'Amortissement du mois' });
  await depreciation.waitFor();
  assert.match(await depreciation.innerText(), /- 6,66\u00a0€\s*< 1 %$/);

  // Day by day: each receipt's value above its bar, and a scale beside the days.
  const days = page.locator('section').filter({ has: page.getByRole('heading', { name: 'Jour par jour du mois' }) });
  const dayLabels = await labelBoxes(days.locator('.bar-label'));
  assert.deepEqual(dayLabels, { texts: ['1,5\u00a0k€', '60\u00a0€'], overlaps: [] });
  assert.deepEqual(await days.locator('.daily-axis span').allInnerTexts(), ['1,6\u00a0k€', '1,2\u00a0k€', '800\u00a0€', '400\u00a0€', '0']);

  // At 1200 px, January's receipts and expenses are nearly level: their labels do not run into each other.
  await page.setViewportSize({ width: 1200, height: 800 });
  await period(page, 'Année').click();
  const bars = page.locator('section').filter({ has: page.getByRole('heading', { name: 'Recettes et frais, mois par mois' }) });
  await bars.locator('.bars-col').first().waitFor();
  const barLabels = await labelBoxes(bars.locator('.bar-label'));
  assert.deepEqual(barLabels.texts.slice(0, 2), ['1,9\u00a0k€', '1,8\u00a0k€']);
  assert.deepEqual(barLabels.overlaps, []);
  await world.screenshot(bars, 'figures-bars-1200.png');
  noProblems(problems);
});
