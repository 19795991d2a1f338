// Figures in Chromium against a real host: a fee draft shows and numbers the
// figures of the VAT choice in force; the accounting summary's figures add
// up and say what they count; the charts write their values legibly.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startWorld } from './lib/fixture.mjs';
import { createCollaboratorOnHost, createStoreOnHost, hostOk, noProblems, openSettings } from './lib/store.mjs';

let world;
before(async () => {
  world = await startWorld();
});
after(async () => {
  await world?.close();
});

const card = (page, title) =>
  page.locator('section').filter({ has: page.getByRole('heading', { level: 2, name: title, exact: true }) });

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
