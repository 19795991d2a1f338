// The titulaire's practitioners screen in Chromium against a real host:
// creating a profile, the native refusal of taken initials, the journal, the
// review of rights, and a practitioner's first opening with its provisional code,
// where the opening code is refused as its own.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { createStoreOnHost, hostOk, lockNow, noProblems, openMenu, openSettings, openingCode, shellMenu, unlockWith } from './lib/store.mjs';

const world = worldOfFile();

const provisional = 'provisoire du lundi';
const personal = 'mon chemin de halage';

async function fillNewPractitioner(page, { first, last, initials, pin, role }) {
  await page.getByRole('button', { name: 'Ajouter un praticien' }).click();
  const form = page.locator('form').filter({ has: page.getByRole('button', { name: 'Créer le profil' }) });
  await form.getByLabel('Prénom', { exact: true }).fill(first);
  await form.getByLabel('Nom', { exact: true }).fill(last);
  if (role) await form.getByLabel('Statut', { exact: true }).selectOption({ label: role });
  await form.getByLabel('Initiales (2 à 4 lettres)', { exact: true }).fill(initials);
  await form.getByLabel(/^Mot de passe provisoire/).fill(pin);
  return form;
}

test('the titulaire creates a practitioner; taken initials get the native refusal; the journal shows the creation', async () => {
  const { page, host, problems } = await world.session();
  await createStoreOnHost(host);
  await page.goto(world.origin);
  await shellMenu(page).waitFor();
  await openSettings(page, 'Rempla & Collab');
  const titulaireRow = page.getByRole('listitem', { name: 'Titulaire' });
  await titulaireRow.waitFor();
  assert.equal(await titulaireRow.getByRole('button').count(), 0, 'the titulaire has no action');

  let form = await fillNewPractitioner(page, { first: 'Léa', last: 'Roux', initials: 'lr', pin: provisional });
  // The initials are shown in capitals as typed; a new collaborator starts on its preset.
  assert.equal(await form.getByLabel('Initiales (2 à 4 lettres)', { exact: true }).inputValue(), 'LR');
  assert.equal(await form.getByRole('radio', { name: 'Collaborateur' }).getAttribute('aria-checked'), 'true');
  await form.getByRole('button', { name: 'Créer le profil' }).click();
  const lea = page.getByRole('listitem', { name: 'Léa Roux' });
  await lea.waitFor();
  assert.equal(await form.count(), 0, 'the form closes after a creation');
  await lea.getByText('Droits à relire avant utilisation').waitFor();
  await lea.getByText('Mot de passe provisoire, pas encore remplacé par le praticien').waitFor();
  const summary = lea.getByRole('definition');
  assert.deepEqual(await summary.allTextContents(), [
    'Lecture seule', 'Lecture seule', 'Aucun droit', 'La sienne', 'Lecture seule', 'Lecture seule',
  ]);

  // A remplaçant whose initials are taken: the refusal is the native sentence, the form keeps what was typed.
  // Each practitioner has a code of its own: a code that opens another profile is refused.
  form = await fillNewPractitioner(page, { first: 'Paul', last: 'Lenoir', initials: 'LR', pin: 'provisoire du mardi', role: 'Remplaçant' });
  assert.equal(await form.getByRole('radio', { name: 'Remplaçant' }).getAttribute('aria-checked'), 'true');
  await world.screenshot(page, 'practitioner-form.png');
  await form.getByRole('button', { name: 'Créer le profil' }).click();
  await form.getByRole('alert').filter({ hasText: 'Champ « Initiales » : déjà prises par un autre profil.' }).waitFor();
  assert.equal(await form.getByLabel('Prénom', { exact: true }).inputValue(), 'Paul');
  assert.equal(await form.getByLabel('Initiales (2 à 4 lettres)', { exact: true }).inputValue(), 'LR');
  await form.getByLabel('Initiales (2 à 4 lettres)', { exact: true }).fill('pl');
  await form.getByRole('button', { name: 'Créer le profil' }).click();
  await page.getByRole('listitem', { name: 'Paul Lenoir' }).waitFor();

  const stored = await hostOk(host, 'practitioner_list');
  assert.deepEqual(
    stored.map((p) => [p.display_name, p.role, p.initials, p.patients_scope, p.agenda_scope]),
    [
      ['Titulaire', 'titulaire', '', 'write', 'write'],
      ['Léa Roux', 'collaborateur', 'LR', 'read', 'none'],
      ['Paul Lenoir', 'remplacant', 'PL', 'write', 'write'],
    ],
  );

  await page.getByRole('button', { name: "Voir le journal d'activité" }).click();
  const journal = page.getByRole('list', { name: "Journal d'activité" });
  await journal.getByText('créé · profil (Léa Roux)').waitFor();
  const lines = await journal.getByRole('listitem').allTextContents();
  assert.equal(lines.length, 2);
  assert.match(lines[0], /^\d{2}\/\d{2}\/\d{4} \d{2}:\d{2} Titulaire créé · profil \(Paul Lenoir\)$/);
  // The filter on one practitioner asks the journal again.
  await page.getByLabel('Praticien', { exact: true }).selectOption({ label: 'Léa Roux' });
  await page.getByText("Rien à afficher pour l'instant.").waitFor();
  await page.getByLabel('Praticien', { exact: true }).selectOption({ label: 'Titulaire' });
  await journal.getByText('créé · profil (Léa Roux)').waitFor();
  await page.getByText('Les 5 000 dernières actions sont gardées.', { exact: false }).scrollIntoViewIfNeeded();
  await world.screenshot(page, 'practitioners-journal.png');
  await page.getByRole('listitem', { name: 'Titulaire' }).scrollIntoViewIfNeeded();
  await world.screenshot(page, 'practitioners.png');
  noProblems(problems);
});

test('a practitioner opening with its provisional code must choose a personal one, then works with it', async () => {
  const { page, host, problems } = await world.session();
  await createStoreOnHost(host);
  await page.goto(world.origin);
  await shellMenu(page).waitFor();
  await openSettings(page, 'Rempla & Collab');
  const form = await fillNewPractitioner(page, { first: 'Léa', last: 'Roux', initials: 'LR', pin: provisional });
  await form.getByRole('button', { name: 'Créer le profil' }).click();
  const lea = page.getByRole('listitem', { name: 'Léa Roux' });
  await lea.waitFor();

  // Not usable before the titulaire has read the rights.
  await lockNow(page);
  await unlockWith(page, provisional);
  await page.getByRole('alert').filter({ hasText: "Ce profil n'est pas utilisable aujourd'hui" }).waitFor();
  await unlockWith(page, 'la marée monte vite');
  await shellMenu(page).waitFor();
  await openSettings(page, 'Rempla & Collab');
  await lea.getByRole('button', { name: "J'ai relu les droits : activer" }).click();
  await lea.getByText('Actif', { exact: true }).waitFor();

  await lockNow(page);
  await unlockWith(page, provisional);
  const dialog = page.getByRole('dialog', { name: 'Choisir mon mot de passe' });
  await dialog.waitFor();
  await world.screenshot(page, 'own-password.png');
  // The opening code opens the titulaire: refused with the native sentence, the dialog stays.
  await dialog.getByLabel('Nouveau mot de passe (8 caractères au moins)', { exact: true }).fill(openingCode);
  await dialog.getByLabel('Nouveau mot de passe, une seconde fois', { exact: true }).fill(openingCode);
  await dialog.getByRole('button', { name: 'Enregistrer mon mot de passe' }).click();
  await dialog.getByRole('alert').filter({ hasText: 'Ce code est déjà utilisé : choisissez-en un autre.' }).waitFor();
  assert.equal((await hostOk(host, 'practitioner_state')).active.must_change_code, true);
  await dialog.getByLabel('Nouveau mot de passe (8 caractères au moins)', { exact: true }).fill(personal);
  await dialog.getByLabel('Nouveau mot de passe, une seconde fois', { exact: true }).fill(personal);
  await dialog.getByRole('button', { name: 'Enregistrer mon mot de passe' }).click();
  await dialog.waitFor({ state: 'detached' });
  const profile = page.getByRole('group', { name: 'Profil ouvert' });
  assert.match(await profile.textContent(), /Léa Roux.*Collaborateur/);
  assert.equal((await hostOk(host, 'practitioner_state')).active.must_change_code, false);
  // A collaborateur sees no titulaire section.
  await shellMenu(page).getByRole('button', { name: 'Réglages', exact: true }).click();
  const sections = page.getByRole('navigation', { name: 'Rubriques des réglages' });
  await sections.getByRole('button', { name: 'Mot de passe' }).waitFor();
  assert.equal(await sections.getByRole('button', { name: 'Rempla & Collab' }).count(), 0);

  await lockNow(page);
  await unlockWith(page, provisional);
  await page.getByRole('alert').filter({ hasText: 'Code incorrect.' }).waitFor();
  await unlockWith(page, personal);
  await shellMenu(page).waitFor();
  assert.equal(await page.getByRole('dialog').count(), 0);
  assert.match(await profile.textContent(), /Léa Roux/);
  noProblems(problems);
});

test('a profile that closes tomorrow is announced to the titulaire and to the practitioner', async () => {
  const { page, host, problems } = await world.session({ clock: '2026-11-06T09:00:00' });
  await createStoreOnHost(host);
  const lea = await hostOk(host, 'practitioner_create', {
    input: {
      display_name: 'Léa Roux', role: 'remplacant', initials: 'LR', start_date: '2026-11-01', end_date: '2026-11-07',
      patients_scope: 'write', history_shared: true, history_write: false, agenda_scope: 'write', compta_scope: 'own',
      contacts_scope: 'read', templates_scope: 'read', titulaire_access: 'full',
    },
    pin: provisional,
  });
  await hostOk(host, 'practitioner_confirm_rights', { id: lea.id });
  await page.goto(world.origin);
  const notice = page.getByRole('status').filter({ hasText: 'se ferme le' });
  await notice.waitFor();
  assert.equal(
    (await notice.textContent()).trim(),
    'Le profil de Léa Roux se ferme le 07/11/2026 (demain soir). Prolongez-le dans Réglages, « Rempla & Collab », si besoin.',
  );

  await lockNow(page);
  await unlockWith(page, provisional);
  const dialog = page.getByRole('dialog', { name: 'Choisir mon mot de passe' });
  await dialog.getByLabel('Nouveau mot de passe (8 caractères au moins)', { exact: true }).fill(personal);
  await dialog.getByLabel('Nouveau mot de passe, une seconde fois', { exact: true }).fill(personal);
  await dialog.getByRole('button', { name: 'Enregistrer mon mot de passe' }).click();
  await dialog.waitFor({ state: 'detached' });
  await host.setClock('2026-11-07T08:00:00');
  await openMenu(page, 'Agenda');
  await notice.filter({ hasText: 'Votre profil se ferme le 07/11/2026 (ce soir).' }).waitFor();
  await world.screenshot(page, 'closing-soon.png');
  noProblems(problems);
});
