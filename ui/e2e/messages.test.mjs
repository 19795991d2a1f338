// Messages that must say what is true at the window's minimum size: a notice
// that outlives what it announced, the lock screen after a restore, an empty
// list under a profile's rights, stored UTC times read as local ones, and
// "de" before a name.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { blank, patientKeys } from './lib/records.mjs';
import { card, createStoreOnHost, heading, hostOk, lockNow, noProblems, openingCode, openMenu, openSettings, shellMenu, unlockWith } from './lib/store.mjs';

const small = { width: 900, height: 600 };

const world = worldOfFile();

const collaborator = (name, initials, extra = {}) => ({
  display_name: name, role: 'collaborateur', initials, start_date: '', end_date: '',
  patients_scope: 'own', history_shared: false, history_write: false, agenda_scope: 'none', compta_scope: 'own',
  contacts_scope: 'read', templates_scope: 'read', titulaire_access: 'full', ...extra,
});

test('"Facture N° … émise." goes once that invoice is cancelled', async () => {
  const { page, host, problems } = await world.session(small);
  await createStoreOnHost(host);
  await hostOk(host, 'billing_profile_set', { input: { practitioner_name: 'Martin', default_act_label: 'Consultation', default_amount: '60' } });
  await hostOk(host, 'patient_create', { input: blank(patientKeys, { first_name: 'Jeanne', last_name: 'Roux' }) });
  await page.goto(world.origin);
  await page.getByRole('button', { name: /^Roux Jeanne/ }).click();
  await heading(page, 'Jeanne Roux').waitFor();
  await card(page, 'Factures').getByRole('button', { name: 'Nouvelle facture' }).click();
  await page.waitForFunction(() =>
    [...document.querySelectorAll('label')].some(
      (l) => l.textContent?.startsWith('Montant (€)') && document.getElementById(l.htmlFor)?.value === '60,00',
    ),
  );
  await page.getByRole('button', { name: 'Émettre la facture' }).click();
  const issued = page.getByRole('status').filter({ hasText: 'Facture N° 2026-000001 émise.' });
  await issued.waitFor();

  const invoice = page.getByRole('article', { name: 'Facture N° 2026-000001', exact: true });
  await invoice.getByRole('button', { name: 'Annuler la facture' }).click();
  await invoice.getByRole('button', { name: "Confirmer l'annulation" }).click();
  await invoice.getByText('Annulée', { exact: true }).waitFor();
  await issued.waitFor({ state: 'detached' });
  noProblems(problems);
});

test("a template's refusal goes with the form that \"Annuler\" closes", async () => {
  const { page, host, problems } = await world.session(small);
  await createStoreOnHost(host);
  await hostOk(host, 'template_create', { input: { category: 'advice', shortcut: 'dos', content: 'Bougez.' } });
  await page.goto(world.origin);
  await shellMenu(page).waitFor();
  await openMenu(page, 'Modèles');
  await heading(page, 'Modèles de texte').waitFor();
  await page.getByRole('button', { name: 'Nouveau modèle' }).click();
  await page.getByLabel(/^Raccourci/).fill('dos');
  await page.getByLabel('Texte du modèle').fill('Encore.');
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  const refusal = page.getByRole('alert');
  await refusal.waitFor();
  assert.match(await refusal.textContent(), /raccourci existe déjà/);
  await page.getByRole('button', { name: 'Annuler', exact: true }).click();
  await refusal.waitFor({ state: 'detached' });
  noProblems(problems);
});

test('after a restore the lock screen says which backup is now open and with which code', async () => {
  const { page, host, problems } = await world.session(small);
  await createStoreOnHost(host);
  const backup = await hostOk(host, 'backup_now');
  await page.goto(world.origin);
  await shellMenu(page).waitFor();
  await lockNow(page);
  await page.getByRole('button', { name: 'Restaurer une sauvegarde' }).click();
  const when = await page.getByRole('button', { name: /^Restaurer la sauvegarde du / }).first().getAttribute('aria-label');
  const stamp = when.replace('Restaurer la sauvegarde du ', '');
  await page.getByRole('button', { name: when }).click();
  await page.getByLabel('Code de cette sauvegarde').fill(openingCode);
  await page.getByRole('button', { name: 'Remplacer mes données par cette sauvegarde' }).click();

  await heading(page, 'Talvero Zuvi').waitFor();
  const notice = page.getByRole('status').filter({ hasText: 'a été restaurée' });
  assert.equal(
    (await notice.textContent()).trim(),
    `La sauvegarde du ${stamp} a été restaurée. Ouvrez-la avec le code qu'elle avait à cette date.`,
  );
  assert.ok(backup.name);
  await unlockWith(page, openingCode);
  await shellMenu(page).waitFor();
  noProblems(problems);
});

test('a collaborator who sees only his own files is told so by the empty list', async () => {
  const { page, host, problems } = await world.session(small);
  await createStoreOnHost(host);
  await hostOk(host, 'patient_create', { input: blank(patientKeys, { first_name: 'Jeanne', last_name: 'Roux' }) });
  const lea = await hostOk(host, 'practitioner_create', { input: collaborator('Léa Roux', 'LR'), pin: 'provisoire du lundi' });
  await hostOk(host, 'practitioner_confirm_rights', { id: lea.id });
  await hostOk(host, 'vault_lock');
  await hostOk(host, 'vault_unlock', { code: 'provisoire du lundi' });
  await hostOk(host, 'practitioner_choose_code', { code: 'mon chemin de halage' });
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await page
    .getByText(
      "Aucun de vos patients pour l'instant. Vos droits ne vous montrent que vos propres dossiers, pas ceux des autres praticiens.",
      { exact: false },
    )
    .waitFor();
  assert.equal(await page.getByText("Aucun patient pour l'instant.", { exact: false }).count(), 0);
  noProblems(problems);
});

test('the activity journal shows its UTC stamps in local time, and "de" elides before a name', async () => {
  // The host and the page both in Paris, where UTC is never the local time.
  const zone = process.env.TZ;
  process.env.TZ = 'Europe/Paris';
  let session;
  try {
    session = await world.session({ ...small, clock: '2026-11-06T09:56:00', timezoneId: 'Europe/Paris' });
  } finally {
    process.env.TZ = zone;
  }
  const { page, host, problems } = session;
  await createStoreOnHost(host);
  const eloise = await hostOk(host, 'practitioner_create', {
    input: collaborator('Éloïse Martin', 'EM', { role: 'remplacant', start_date: '2026-11-01', end_date: '2026-11-07' }),
    pin: 'provisoire du lundi',
  });
  await hostOk(host, 'practitioner_confirm_rights', { id: eloise.id });
  const [entry] = await hostOk(host, 'practitioner_journal', { practitionerId: null, limit: 1 });
  const at = new Date(`${entry.at.replace(' ', 'T')}Z`);
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat('fr-FR', {
      timeZone: 'Europe/Paris', day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit',
    })
      .formatToParts(at)
      .map((p) => [p.type, p.value]),
  );
  const local = `${parts.day}/${parts.month}/${parts.year} ${parts.hour}:${parts.minute}`;

  await page.goto(world.origin);
  await shellMenu(page).waitFor();
  await openSettings(page, 'Rempla & Collab');
  await page.getByRole('button', { name: "Voir le journal d'activité" }).click();
  const journal = page.getByRole('list', { name: "Journal d'activité" });
  await journal.getByText('créé · profil (Éloïse Martin)').waitFor();
  const line = (await journal.getByRole('listitem').first().textContent()).trim();
  assert.ok(line.startsWith(`${local} `), `${line} does not start with the local time ${local} (stored ${entry.at})`);

  const notice = page.getByRole('status').filter({ hasText: 'se ferme le' });
  assert.match((await notice.textContent()).trim(), /^Le profil d'Éloïse Martin se ferme le 07\/11\/2026/);
  await lockNow(page);
  noProblems(problems);
});
