// The accounting screen in Chromium against a real host: a practitioner
// without a regime chooses the real regime, enters an expense, the allowance,
// a fixed charge, equipment, an outside receipt and a refund, and the summary
// follows the host's report; the week view of the clock's week, the
// livre-journal export, and the screen from the keyboard at 900 × 600.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fillDate } from './lib/dates.mjs';
import { worldOfFile } from './lib/fixture.mjs';
import { artifactsDir } from './lib/paths.mjs';
import { amount, issueInvoices } from './lib/accounting.mjs';
import { card, createStoreOnHost, effectOf, heading, hostOk, hostUntil, noProblems, openMenu } from './lib/store.mjs';

const world = worldOfFile();

// For the page and the host alike: a Thursday.
const clock = '2026-11-05T10:00:00';

const field = (scope, label) => scope.getByLabel(new RegExp(`^${label.replace(/[()?]/g, (c) => `\\${c}`)}( \\*)?$`));
const tab = (page, name) => page.getByRole('tablist', { name: 'Rubriques de la comptabilité' }).getByRole('tab', { name, exact: true });
const figure = (page, label) =>
  page.locator('.figure-card').filter({ has: page.locator('.figure-card-label').getByText(label, { exact: true }) }).locator('.figure-card-value');

/** Presses Tab until the field labelled `label` has the focus (a date input takes one Tab per part). */
async function tabTo(page, label) {
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(
      () => document.querySelector(`label[for="${CSS.escape(document.activeElement?.id ?? '')}"]`)?.textContent?.replace(/ \*$/, ''),
    );
    if (focused === label) return;
  }
  assert.fail(`Tab never reached ${label}`);
}

const invoices = [
  ['2026-02-12', '60', 'cheque'],
  ['2026-04-20', '60', 'carte'],
  ['2026-06-03', '70', 'especes'],
  ['2026-09-15', '60', 'virement'],
  ['2026-11-03', '60', 'cheque'],
  ['2026-11-05', '55', 'carte'],
];

async function openAccounting(size) {
  const session = await world.session({ clock, ...size });
  await session.page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(session.host);
  await issueInvoices(session.host, invoices, clock);
  return session;
}

test('from the regime choice to the entries, the summary that follows them and the livre-journal', async () => {
  const { page, host, problems } = await openAccounting({});
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await openMenu(page, 'Comptabilité');

  // No regime yet: only the choice.
  await page.getByText('Choisissez votre régime. Vous pourrez le changer à tout moment.').waitFor();
  assert.equal(await page.getByRole('tablist').count(), 0);
  await page.getByRole('button', { name: /^Régime réel/ }).click();
  await page.getByText('Régime réel : recettes de vos factures, frais saisis.').waitFor();
  const stored = await hostOk(host, 'accounting_params_get');
  assert.deepEqual([stored.regime, stored.fiscal_regime, stored.social_regime], ['reel', 'reel', 'classique']);
  assert.deepEqual(await page.getByRole('tablist', { name: 'Rubriques de la comptabilité' }).getByRole('tab').allInnerTexts(), [
    'Synthèse', 'Frais', 'Charges fixes', 'Recettes et remboursements', 'Cotisations', 'Comparaison', 'Matériel',
  ]);
  // The invoices alone: 365,00 €.
  await figure(page, 'Recettes 2026').filter({ hasText: amount(36_500) }).waitFor();

  // An expense, then the kilometre allowance of the year.
  await tab(page, 'Frais').click();
  const expenseForm = card(page, 'Ajouter un frais');
  await field(expenseForm, 'Libellé').fill('Ramettes de papier');
  await field(expenseForm, 'Montant (€)').fill('48,50');
  await expenseForm.getByRole('button', { name: 'Ajouter', exact: true }).click();
  await page.getByRole('list', { name: 'Frais de 2026' }).getByText('Ramettes de papier').waitFor();
  const vehicle = card(page, 'Frais de véhicule 2026');
  await vehicle.getByLabel('Utiliser le barème kilométrique (sinon : frais réels du véhicule)').check();
  await field(vehicle, 'Puissance fiscale (CV)').fill('5');
  await field(vehicle, "Kilomètres professionnels de l'année").fill('4 000');
  await vehicle.getByRole('button', { name: 'Calculer et enregistrer' }).click();
  await vehicle.getByText(/^Indemnité 2026 comptée dans vos frais/).waitFor();
  const allowance = (await hostOk(host, 'vehicle_get', { year: 2026 })).allowance_cents;
  assert.ok(allowance > 0);
  assert.equal(await vehicle.locator('strong').innerText(), amount(allowance));
  const rows = page.getByRole('list', { name: 'Frais de 2026' }).locator('li');
  await rows.filter({ hasText: 'Indemnités kilométriques (barème)' }).waitFor();
  assert.equal(await rows.filter({ hasText: 'Indemnités kilométriques (barème)' }).getByRole('button').count(), 0);

  // A monthly rent since January.
  await tab(page, 'Charges fixes').click();
  const chargeForm = card(page, 'Ajouter une charge fixe');
  await field(chargeForm, 'Libellé').fill('Loyer du cabinet');
  await field(chargeForm, 'Montant (€)').fill('400');
  await fillDate(field(chargeForm, 'Début'), '2026-01-10');
  await chargeForm.getByRole('button', { name: 'Ajouter', exact: true }).click();
  await page.getByRole('list', { name: 'Charges fixes' }).getByText('En cours').waitFor();

  // Equipment, depreciated over five years.
  await tab(page, 'Matériel').click();
  const equipmentForm = card(page, 'Ajouter du matériel');
  await fillDate(field(equipmentForm, "Date d'achat"), '2026-02-01');
  await field(equipmentForm, 'Désignation').fill('Table de soins');
  await field(equipmentForm, "Prix d'achat HT (€)").fill('450');
  await equipmentForm.getByText("Jusqu'à 500,00").waitFor();
  await field(equipmentForm, "Prix d'achat HT (€)").fill('2400');
  await equipmentForm.getByRole('button', { name: 'Ajouter', exact: true }).click();
  await page.getByRole('list', { name: 'Matériel amorti' }).getByText('Table de soins').waitFor();

  // An outside receipt, then a refund on the paper.
  await tab(page, 'Recettes et remboursements').click();
  const receiptForm = card(page, 'Ajouter une recette');
  await field(receiptForm, 'Cabinet ou titulaire').fill('Cabinet Dupont');
  await field(receiptForm, 'Libellé').fill("Rétrocession d'octobre");
  await field(receiptForm, 'Montant reçu (€)').fill('800');
  await receiptForm.getByRole('button', { name: 'Ajouter', exact: true }).click();
  await card(page, 'Recettes extérieures de 2026').getByText("Rétrocession d'octobre").waitFor();
  await field(page, 'Nature').selectOption('remboursement');
  const refundForm = card(page, 'Ajouter un remboursement ou un avoir');
  await field(refundForm, 'Libellé').fill('Avoir fournisseur');
  await field(refundForm, 'Montant reçu (€)').fill('10');
  await field(refundForm, 'Frais remboursé').selectOption('fournitures');
  await refundForm.getByRole('button', { name: 'Ajouter', exact: true }).click();
  const effect = card(page, 'Effet sur vos frais').getByRole('row', { name: /Fournitures et petit matériel/ });
  await effect.waitFor();
  assert.deepEqual(await effect.locator('td').allInnerTexts(), [amount(4850), amount(1000), amount(3850)]);

  // The summary now reads what the host reports, the receipt counted in.
  await tab(page, 'Synthèse').click();
  const report = await hostOk(host, 'accounting_report', { year: 2026 });
  assert.equal(report.receipts_cents, 36_500 + 80_000);
  await figure(page, 'Recettes 2026').filter({ hasText: amount(116_500) }).waitFor();
  const professional = report.expenses_total_cents - report.social_paid_cents;
  assert.ok(professional > 4850 - 1000 + allowance, 'expenses, allowance, rent and depreciation all count');
  assert.equal(await figure(page, 'Frais professionnels').innerText(), `- ${amount(professional)}`);
  assert.equal(await figure(page, 'Bénéfice fiscal imposable (estimé)').innerText(), amount(report.taxable_profit_cents));
  const categories = card(page, 'Frais par catégorie');
  for (const label of ['Loyer et charges du cabinet', 'Indemnités kilométriques (barème)', 'Fournitures et petit matériel']) {
    await categories.getByText(label, { exact: true }).waitFor();
  }
  await card(page, 'Disponible avant IR, mois par mois').getByRole('img', { name: /^Disponible avant IR par mois : janvier/ }).waitFor();
  await card(page, 'Recettes et frais, mois par mois').getByRole('img', { name: /^Recettes par mois : janvier/ }).waitFor();
  await card(page, 'Encaissements par moyen de paiement').waitFor();
  await page.screenshot({ path: join(artifactsDir, 'accounting-summary-year.png'), fullPage: true });

  // The livre-journal, written by the host and shown in the file manager.
  await page.getByRole('button', { name: 'Livre-journal' }).click();
  await page
    .getByRole('status')
    .filter({ hasText: "Fichier « Talvero-livre-journal-2026.csv » affiché à l'écran (Explorateur ou Finder)." })
    .waitFor();
  const written = await effectOf(host, page, 'reveal_path');
  assert.match(written, /Talvero-livre-journal-2026\.csv$/);
  const journal = readFileSync(written, 'utf8');
  assert.ok(journal.includes('Date;Type;Référence ou catégorie;Libellé') && journal.includes('Ramettes de papier'), journal);

  // The clock's week: Monday 2 to Sunday 8 November, two invoices.
  await page.getByRole('radiogroup', { name: 'Période affichée' }).getByRole('radio', { name: 'Semaine' }).click();
  await page.getByRole('heading', { name: 'Semaine du 2 au 8 novembre 2026', exact: true }).waitFor();
  await figure(page, 'Recettes de la semaine').filter({ hasText: amount(11_500) }).waitFor();
  await page.getByText('2 factures', { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Semaine précédente' }).click();
  await page.getByRole('heading', { name: 'Semaine du 26 octobre au 1 novembre 2026', exact: true }).waitFor();
  await page.getByText('Aucune facture émise sur cette période.').waitFor();
  noProblems(problems);
});

test('at 900 × 600 the expense book works from the keyboard alone', async () => {
  const { page, host, problems } = await openAccounting({ width: 900, height: 600 });
  await hostOk(host, 'accounting_params_set', {
    input: { regime: 'reel', abattement: '34', cotisations: '23,2', cfp: '0,2', plafond: '83600', micro_period: 'quarterly', fiscal_regime: '', social_regime: '' },
  });
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await page.getByRole('navigation', { name: 'Navigation principale' }).getByRole('button', { name: 'Comptabilité', exact: true }).focus();
  await page.keyboard.press('Enter');
  await heading(page, 'Comptabilité').waitFor();

  // The tab list is one Tab stop; the arrows choose, Tab enters the panel.
  await tab(page, 'Synthèse').focus();
  await page.keyboard.press('ArrowRight');
  assert.equal(await tab(page, 'Frais').getAttribute('aria-selected'), 'true');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Frais');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.labels?.[0]?.textContent), 'Date *');
  await tabTo(page, 'Libellé');
  await page.keyboard.type('Blouses');
  await tabTo(page, 'Montant (€)');
  await page.keyboard.type('35');
  await page.keyboard.press('Enter');
  const list = page.getByRole('list', { name: 'Frais de 2026' });
  await list.getByText('Blouses').waitFor();
  assert.deepEqual((await hostOk(host, 'expense_list', { year: 2026 })).map((x) => [x.label, x.amount_cents]), [['Blouses', 3500]]);

  // The delete asks once more; Enter on each step.
  await list.getByRole('button', { name: 'Supprimer Blouses' }).focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Confirmer');
  await page.keyboard.press('Enter');
  await page.getByText('Aucun frais en 2026.').waitFor();
  assert.deepEqual(await hostOk(host, 'expense_list', { year: 2026 }), []);

  // Nothing runs off the side of the window.
  for (const name of ['Synthèse', 'Frais', 'Charges fixes', 'Recettes et remboursements', 'Cotisations', 'Comparaison', 'Matériel']) {
    await tab(page, name).focus();
    await page.keyboard.press('Enter');
    await page.waitForTimeout(100);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `${name}: ${overflow} px wider than the window`);
  }
  await world.screenshot(page, 'accounting-900.png');
  noProblems(problems);
});

test('a year of 140 expenses: the first rows at once, the others as the keys and the scroll reach them', async () => {
  const { page, host, calls, problems } = await world.session({ clock, width: 900, height: 600 });
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  await hostOk(host, 'accounting_params_set', {
    input: { regime: 'reel', abattement: '34', cotisations: '23,2', cfp: '0,2', plafond: '83600', micro_period: 'quarterly', fiscal_regime: '', social_regime: '' },
  });
  // One a day up to the clock's: "Achat 140" is the newest, first in the list.
  const day = (n) => new Date(Date.UTC(2026, 10, 5 - 140 + n)).toISOString().slice(0, 10);
  for (let n = 1; n <= 140; n++) {
    await hostOk(host, 'expense_create', {
      input: { expense_date: day(n), label: `Achat ${n}`, category: 'fournitures', amount: '10', payment_method: 'carte', kind: 'charge', amort_years: null, note: null },
    });
  }
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await openMenu(page, 'Comptabilité');
  await tab(page, 'Frais').click();
  const rows = page.getByRole('list', { name: 'Frais de 2026' }).getByRole('listitem');
  await rows.first().waitFor();
  await page.waitForTimeout(300);
  // The window's rows and a window's height more, not the whole list.
  const drawn = await rows.count();
  const reach = await rows.last().evaluate((li) => li.getBoundingClientRect().bottom / window.innerHeight);
  assert.ok(reach >= 2 && drawn < 100, `${drawn} rows drawn, down to ${reach} windows`);
  assert.equal(await rows.first().getAttribute('aria-setsize'), '140');

  // Where the first row stands in the page, to find it there again.
  const placeOf = (li) => li.getBoundingClientRect().top - li.closest('[role=tabpanel]').getBoundingClientRect().top;
  const top = await rows.first().evaluate(placeOf);

  // Tab goes from row to row (two stops each) past the first page.
  await rows.first().getByRole('button', { name: 'Modifier' }).focus();
  for (let i = 0; i < 2 * 60; i++) await page.keyboard.press('Tab');
  const place = await page.evaluate(() => document.activeElement?.closest('li')?.getAttribute('aria-posinset'));
  assert.equal(place, '61');
  assert.equal(await page.evaluate(() => document.activeElement?.closest('li')?.querySelector('.entry-row-title')?.textContent), 'Achat 80');
  // And back up to the first row, through rows taken out behind the focus and drawn again as it comes.
  assert.notEqual(await rows.first().getAttribute('aria-posinset'), '1');
  for (let i = 0; i < 2 * 60; i++) await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.closest('li')?.getAttribute('aria-posinset')), '1');

  // Scrolling down draws the rest, down to the oldest; the rows far above are taken out meanwhile.
  await page.evaluate(() => document.activeElement?.blur());
  for (let i = 0; i < 40 && (await rows.last().getAttribute('aria-posinset')) !== '140'; i++) {
    await page.mouse.wheel(0, 2000);
    await page.waitForTimeout(50);
  }
  assert.equal(await rows.last().locator('.entry-row-title').textContent(), 'Achat 1');
  const far = await rows.first().getAttribute('aria-posinset');
  assert.ok(Number(far) > 1 && (await rows.count()) < 140, `from row ${far}, ${await rows.count()} rows drawn`);
  // Back up: the first rows drawn again where they stood.
  for (let i = 0; i < 40 && (await rows.first().getAttribute('aria-posinset')) !== '1'; i++) {
    await page.mouse.wheel(0, -2000);
    await page.waitForTimeout(50);
  }
  assert.equal(await rows.first().locator('.entry-row-title').textContent(), 'Achat 140');
  assert.equal(await rows.first().evaluate(placeOf), top);
  assert.equal(calls.filter((c) => c === 'expense_list').length, 1);
  noProblems(problems);
});

const reelParams = { regime: 'reel', abattement: '34', cotisations: '23,2', cfp: '0,2', plafond: '83600', micro_period: 'quarterly', fiscal_regime: '', social_regime: '' };

test('contributions of the classic regime: start of activity, the table and its tax base, the forecast and the official CSG', async () => {
  const { page, host, problems } = await world.session({ clock });
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  await hostOk(host, 'accounting_params_set', { input: reelParams });
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();

  // The start of activity, typed in the settings and saved at each change.
  await openMenu(page, 'Réglages');
  await page.getByRole('navigation', { name: 'Rubriques des réglages' }).getByRole('button', { name: 'Comptabilité' }).click();
  const start = card(page, "Début d'activité");
  await fillDate(field(start, 'Date officielle de création'), '2026-07-01');
  await field(start, "ACRE (exonération de début d'activité)").selectOption('accordee');
  await field(start, "Début de l'ACRE").waitFor();
  // Shown as chosen at once; stored once its save has answered.
  const activity = await hostUntil(host, page, 'accounting_activity_get', (a) => a.acre_status === 'accordee', { year: 2026 });
  assert.deepEqual([activity.start, activity.acre_status, activity.phase], ['2026-07-01', 'accordee', 'year1']);

  // A contribution payment with its CSG-CRDS part: two expenses.
  await openMenu(page, 'Comptabilité');
  await tab(page, 'Frais').click();
  const expenseForm = card(page, 'Ajouter un frais');
  await field(expenseForm, 'Libellé').fill('URSSAF octobre');
  await field(expenseForm, 'Montant (€)').fill('1 000,00');
  await field(expenseForm, 'Catégorie').selectOption('cotisations_sociales');
  await field(expenseForm, 'Dont CSG-CRDS (€)').fill('97');
  await expenseForm.getByRole('button', { name: 'Ajouter', exact: true }).click();
  await page.getByRole('list', { name: 'Frais de 2026' }).getByText('URSSAF octobre (CSG-CRDS)').waitFor();
  assert.deepEqual(
    (await hostOk(host, 'expense_list', { year: 2026 })).map((x) => [x.label, x.category, x.amount_cents]).sort(),
    [['URSSAF octobre (CSG-CRDS)', 'csg_crds_provision', 9_700], ['URSSAF octobre', 'cotisations_sociales', 90_300]],
  );

  // The table of the year, then its tax base.
  await tab(page, 'Cotisations').click();
  const editor = card(page, 'Détail des cotisations');
  const firstCells = editor.locator('tbody tr').first().locator('input');
  await firstCells.nth(0).fill('1000');
  await firstCells.nth(1).fill('1200');
  await editor.getByRole('button', { name: 'Calcul fiscal' }).click();
  await editor.getByRole('status').filter({ hasText: 'Tableau enregistré.' }).waitFor();
  await editor.getByRole('group', { name: 'Assiette fiscale 2026' }).waitFor();
  assert.equal((await hostOk(host, 'social_table_get', { year: 2026 })).filled, true);

  // The forecast: the activity card shows the ACRE of the year.
  const estimate = card(page, 'Estimation des cotisations au titre de 2026');
  await field(estimate, 'Saisir mon prévisionnel (€)').fill('30000');
  await estimate.getByRole('button', { name: 'Estimer' }).click();
  await card(page, "Début d'activité et régularisation")
    .getByText(`dont ACRE : -${amount(37_400)} (sans ACRE : ${amount(775_100)})`, { exact: true })
    .waitFor();
  await page.screenshot({ path: join(artifactsDir, 'accounting-contributions.png'), fullPage: true });

  // The official deductible CSG replaces the estimate, then gives way to it again.
  const csg = card(page, 'CSG-CRDS payée en 2026');
  await field(csg, "CSG déductible de l'attestation URSSAF (€)").fill('60');
  await csg.getByRole('button', { name: "Remplacer l'estimation" }).click();
  await csg.getByText('officielle', { exact: true }).waitFor();
  await csg.getByRole('button', { name: "Revenir à l'estimation" }).click();
  await csg.getByRole('button', { name: "Revenir à l'estimation" }).waitFor({ state: 'detached' });
  assert.equal((await hostOk(host, 'accounting_report', { year: 2026 })).csg_official, false);
  noProblems(problems);
});

test('regime comparison on a what-if, with the marginal rate and without', async () => {
  const { page, host, problems } = await world.session({ clock });
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  await hostOk(host, 'accounting_params_set', { input: { ...reelParams, regime: 'micro' } });
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await openMenu(page, 'Comptabilité');
  await tab(page, 'Comparaison').click();
  const box = card(page, 'Comparaison des statuts 2026');
  await box.getByRole('radio', { name: 'Mon hypothèse' }).click();
  await box.getByText('Renseignez vos recettes et vos frais, puis cliquez sur « Comparer ».').waitFor();
  await field(box, "Recettes de l'année (€)").fill('60000');
  await field(box, "Frais professionnels de l'année (€)").fill('1200,50');
  await box.getByRole('button', { name: 'Comparer' }).click();
  await box.getByRole('table').waitFor();
  await field(box, "Votre tranche d'imposition (TMI)").selectOption('30');
  const costRow = box.getByRole('row', { name: /^Écart de coût/ });
  await costRow.getByText('Référence', { exact: true }).waitFor();
  // The dearer status: its cost gap, written once.
  assert.equal(await costRow.getByText(`+ ${amount(81_900)}`, { exact: true }).count(), 1);
  await box.getByText('votre statut actuel', { exact: true }).waitFor();
  await world.screenshot(page, 'accounting-comparison.png');
  await field(box, "Votre tranche d'imposition (TMI)").selectOption('');
  await costRow.waitFor({ state: 'detached' });
  assert.equal((await hostOk(host, 'accounting_comparison', { year: 2026 })).tmi_percent, null);
  noProblems(problems);
});
