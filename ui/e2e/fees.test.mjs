// Fee relations in Chromium against a real host, at 900 × 600 and from the
// keyboard alone: the titulaire defines a collaborator's redevance, comes back
// once the month has ended, chooses the VAT franchise, validates the drafted
// document, opens its PDF, and records a sum received in the accounting
// screen's Redevances tab.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { card, createCollaboratorOnHost, createStoreOnHost, effectOf, focused, hostOk, noProblems, shellMenu } from './lib/store.mjs';

const world = worldOfFile();

/** Presses Tab until `target` has the focus; fails when it never comes. */
async function tabTo(page, target, limit = 120) {
  await target.waitFor();
  for (let i = 0; i < limit; i++) {
    if (await target.evaluate((el) => el === document.activeElement)) return;
    await page.keyboard.press('Tab');
  }
  assert.fail(`never reached by Tab: ${target}`);
}

async function pressOn(page, target, key = 'Enter') {
  await tabTo(page, target);
  await page.keyboard.press(key);
}

const menuButton = (page, name) => shellMenu(page).getByRole('button', { name, exact: true });

async function setClocks(page, host, instant) {
  await host.setClock(instant);
  await page.clock.setFixedTime(new Date(instant));
}

test('a redevance defined, drafted after its month, validated under the franchise, and a sum received recorded', async () => {
  const { page, host, problems } = await world.session({ width: 900, height: 600 });
  await setClocks(page, host, '2026-01-20T10:00:00');
  await createStoreOnHost(host);
  const lea = await createCollaboratorOnHost(host);

  await page.goto(world.origin);
  await shellMenu(page).waitFor();
  await pressOn(page, menuButton(page, 'Réglages'));
  const sections = page.getByRole('navigation', { name: 'Rubriques des réglages' });
  await pressOn(page, sections.getByRole('button', { name: 'Rempla & Collab' }));

  // The redevance: 25 % of the fees, the form's defaults for the rest.
  const fee = page.getByRole('group', { name: 'Redevance de Léa Roux' });
  await fee.getByText('Aucune redevance').waitFor();
  await pressOn(page, fee.getByRole('button', { name: 'Définir la redevance' }));
  // The form takes the focus in place of its button, and gives it back to the button once saved.
  assert.equal((await focused(page)).name, 'Pourcentage de redevance (%)');
  // Above 100 % the page sends the number and shows the native refusal; the form keeps what was typed.
  const percent = fee.getByLabel('Pourcentage de redevance (%)', { exact: true });
  await tabTo(page, percent);
  await page.keyboard.type('150');
  await pressOn(page, fee.getByRole('button', { name: 'Enregistrer' }));
  await fee.getByRole('alert').filter({ hasText: 'entre 0 et 100 %' }).waitFor();
  assert.equal(await percent.inputValue(), '150');
  assert.deepEqual(await hostOk(host, 'fees_relations'), []);
  await tabTo(page, percent);
  await page.keyboard.press('Control+A');
  await page.keyboard.type('25');
  await pressOn(page, fee.getByRole('button', { name: 'Enregistrer' }));
  await fee.getByText('25 % HT · mensuelle · du 1 janvier 2026 (sans fin)').waitFor();
  assert.equal((await focused(page)).name, 'Modifier la redevance');
  const [relation] = await hostOk(host, 'fees_relations');
  assert.deepEqual(
    [relation.practitioner_id, relation.kind, relation.collects, relation.percent_bp, relation.periodicity],
    [lea.id, 'collaboration', 'praticien', 2500, 'monthly'],
  );
  const documents = page.getByRole('list', { name: 'Documents' });
  await card(page, 'Documents de redevance').waitFor();
  assert.equal(await documents.getByRole('listitem').count(), 0, 'January has not ended');

  // February: the panel, opened again, drafts January.
  await setClocks(page, host, '2026-02-03T09:00:00');
  await pressOn(page, menuButton(page, 'Agenda'));
  await pressOn(page, menuButton(page, 'Réglages'));
  const january = documents.getByRole('listitem').filter({ hasText: 'Léa Roux' });
  await january.getByText('1 janvier 2026 au 31 janvier 2026').waitFor();
  await page.getByText('1 brouillon en attente de validation.').waitFor();
  await january.getByText('Brouillon', { exact: true }).waitFor();
  const validate = january.getByRole('button', { name: 'Valider' });
  assert.equal(await validate.isDisabled(), true, 'the VAT choice is still to make');
  await january.getByText("Indiquez si la TVA s'applique à vos redevances taxables (oui ou non) dans la fiscalité des redevances.").waitFor();

  // The franchise chosen from the keyboard, saved after the pause; the panel reloads.
  const vat = card(page, 'Fiscalité des redevances');
  await pressOn(page, vat.getByLabel('Application de la franchise de TVA sur les redevances taxables', { exact: true }), 'ArrowDown');
  await vat.getByText('Enregistré automatiquement.').waitFor();
  assert.equal((await hostOk(host, 'fees_vat_get')).franchise, 'oui');
  await vat.getByText('Redevances HT perçues en 2026 :', { exact: false }).waitFor();
  await validate.and(page.locator(':enabled')).waitFor();

  await pressOn(page, validate);
  await january.getByText('Validé RED-2026-000001', { exact: true }).waitFor();
  await page.getByRole('status').filter({ hasText: 'Document validé : numéro attribué, écritures de comptabilité créées.' }).waitFor();
  await world.screenshot(page, 'fees-documents-900.png');

  // The document's PDF, drawn on the page and opened by the host.
  await pressOn(page, january.getByRole('button', { name: 'Voir le PDF' }));
  const pdf = await effectOf(host, page, 'open_path');
  const text = execFileSync('pdftotext', ['-layout', '-enc', 'UTF-8', pdf, '-'], { encoding: 'utf8' });
  assert.match(text, /FACTURE DE REDEVANCE/);
  assert.match(text, /N° RED-2026-000001/);
  assert.match(text, /Léa Roux/);
  assert.match(text, /Formule convenue : 25 % des honoraires encaissés \(HT\)/);

  // The accounting screen: a regime first, then the Redevances tab and February's running estimate.
  await pressOn(page, menuButton(page, 'Comptabilité'));
  await pressOn(page, page.getByRole('button', { name: /^Micro-entrepreneur/ }));
  const tabs = page.getByRole('tablist', { name: 'Rubriques de la comptabilité' });
  await tabTo(page, tabs.getByRole('tab', { name: 'Synthèse' }));
  const feesTab = tabs.getByRole('tab', { name: 'Redevances' });
  for (let i = 0; i < 8 && (await feesTab.getAttribute('aria-selected')) !== 'true'; i++) await page.keyboard.press('ArrowRight');
  const item = page.getByRole('list', { name: 'Redevances à percevoir' }).getByRole('listitem', { name: 'Léa Roux' });
  await item.getByText('Du 1 février 2026 au 28 février 2026').waitFor();
  await tabTo(page, item.getByLabel('Ou une somme perçue (€)', { exact: true }));
  await page.keyboard.type('120');
  await page.keyboard.press('Enter');
  const received = item.getByRole('list', { name: 'Sommes perçues de Léa Roux' });
  await received.getByText('3 février 2026 : 120,00 €').waitFor();
  assert.equal((await item.locator('dt', { hasText: 'Déjà perçu' }).locator('xpath=following-sibling::dd').textContent()).trim(), '120,00\u00a0€');
  await world.screenshot(page, 'fees-received-900.png');
  noProblems(problems);
});
