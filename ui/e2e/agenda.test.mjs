// The agenda in Chromium against a real host: an appointment created by
// pointing at a slot and linked to an existing file, a second one that
// overlaps it in its own lane with a new patient made on the way, an edit to
// another time marked done, a deletion, the keyboard road at 900 × 600, the
// types panel, and a collaborator who may only read the titulaire's agenda.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shownDate } from './lib/dates.mjs';
import { worldOfFile } from './lib/fixture.mjs';
import { createStoreOnHost, focused, hostOk, lockNow, noProblems, openMenu, openSettings, openingCode, shellMenu, unlockWith } from './lib/store.mjs';

const world = worldOfFile();

// Wednesday 18 November 2026, 10:05, for the page and the host alike.
const clock = '2026-11-18T10:05:00';
const wednesday = '2026-11-18';

const emptyPatient = Object.fromEntries(
  [
    'first_name', 'last_name', 'date_of_birth', 'sex', 'phone', 'email', 'address_line', 'postal_code', 'city',
    'profession', 'weight_kg', 'height_cm', 'emergency_contact_name', 'emergency_contact_phone', 'gp_name',
    'gp_first_name', 'gp_phone', 'gp_email', 'history_medical', 'history_surgical', 'history_trauma',
    'history_family', 'allergies', 'current_treatments', 'general_note',
  ].map((k) => [k, '']),
);

async function openAgenda(options = {}) {
  const session = await world.session({ clock, ...options });
  const { page, host } = session;
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  await page.goto(world.origin);
  await openMenu(page, 'Agenda');
  await page.getByRole('heading', { level: 1, name: 'Agenda', exact: true }).waitFor();
  return session;
}

const slot = (page, date) => page.getByRole('button', { name: `Créer un rendez-vous le ${date}`, exact: true });
const dialog = (page, name) => page.getByRole('dialog', { name, exact: true });
const block = (page, name) => page.getByRole('button', { name, exact: true });
const week = (host) => hostOk(host, 'appointment_list', { from: '2026-11-16', to: '2026-11-22' });

/** Points at `minute` of a day column (one pixel per minute from 07:00) and returns the pointer's place. */
async function pointAt(page, date, minute) {
  const box = await slot(page, date).boundingBox();
  const spot = { x: box.x + box.width / 2, y: box.y + (minute - 420) + 2 };
  await page.mouse.move(spot.x, spot.y);
  return spot;
}

test('an appointment made from a slot, an overlapping one in its own lane, moved, marked done and deleted', async () => {
  const { page, host, problems } = await openAgenda();
  const jeanne = await hostOk(host, 'patient_create', {
    input: { ...emptyPatient, first_name: 'Jeanne', last_name: 'Martin', city: 'Angers', date_of_birth: '1980-05-02' },
  });
  await page.getByText('16 au 22 novembre 2026', { exact: true }).waitFor();

  // The longest type is placed unless another is chosen; its marker shows the room taken.
  const chips = page.getByRole('group', { name: 'Type de consultation à placer' });
  assert.equal(await chips.getByRole('button', { name: /^Première consultation/ }).getAttribute('aria-pressed'), 'true');
  await chips.getByRole('button', { name: /^Suivi/ }).click();
  const spot = await pointAt(page, wednesday, 540);
  await page.getByText('09:00 à 09:45', { exact: true }).waitFor();
  await page.mouse.click(spot.x, spot.y);

  let box = dialog(page, 'Nouveau rendez-vous');
  await box.waitFor();
  assert.equal(await box.getByLabel('Heure *', { exact: true }).inputValue(), '09:00');
  assert.equal(await shownDate(box.getByLabel('Date *', { exact: true })), wednesday);
  assert.equal(await box.getByLabel('Durée (min) *', { exact: true }).inputValue(), '45');
  assert.equal(await box.getByLabel('Type de consultation', { exact: true }).locator('option:checked').textContent(), 'Suivi (45 min)');
  // Linked to the existing file found by the search.
  await box.getByPlaceholder('Nom et prénom').fill('mart');
  await box.getByRole('list', { name: 'Patients trouvés' }).getByRole('button', { name: /^Martin Jeanne/ }).click();
  await box.getByRole('button', { name: 'Ouvrir le dossier' }).waitFor();
  await box.getByLabel('Motif', { exact: true }).fill('Lombalgie');
  await box.getByRole('button', { name: 'Créer le rendez-vous' }).click();
  await box.waitFor({ state: 'detached' });
  const first = block(page, 'Rendez-vous 09:00 Jeanne Martin, Suivi · Lombalgie');
  await first.waitFor();
  await first.getByText('Suivi · Lombalgie').waitFor();
  let [stored] = await week(host);
  assert.deepEqual(
    [stored.date, stored.start_time, stored.duration_min, stored.patient_id, stored.who, stored.reason, stored.status],
    [wednesday, '09:00', 45, jeanne.id, 'Jeanne Martin', 'Lombalgie', 'planned'],
  );

  // A second appointment, set to 09:30 in the dialog (the block covers that slot), with a new patient
  // named on the way: both share the column.
  await page.mouse.click(...Object.values(await pointAt(page, wednesday, 630)));
  box = dialog(page, 'Nouveau rendez-vous');
  assert.equal(await box.getByLabel('Heure *', { exact: true }).inputValue(), '10:30');
  await box.getByLabel('Heure *', { exact: true }).fill('09:30');
  await box.getByPlaceholder('Nom et prénom').fill('Durand  Paul');
  await box.getByText('Aucun dossier choisi : un nouveau patient sera créé. Le nom ou le prénom suffit.').waitFor();
  assert.equal(await box.getByLabel('Nom', { exact: true }).inputValue(), 'Durand');
  assert.equal(await box.getByLabel('Prénom', { exact: true }).inputValue(), 'Paul');
  await box.getByRole('button', { name: 'Créer le rendez-vous' }).click();
  const second = block(page, 'Rendez-vous 09:30 Paul Durand, Suivi');
  await second.waitFor();
  const patients = await hostOk(host, 'patient_list', { query: 'Durand', recent: false });
  assert.deepEqual(patients.map((p) => [p.last_name, p.first_name]), [['Durand', 'Paul']]);
  const column = await slot(page, wednesday).boundingBox();
  const [a, b] = [await first.boundingBox(), await second.boundingBox()];
  assert.ok(Math.abs(a.width - column.width / 2) < 4 && Math.abs(b.width - column.width / 2) < 4, 'half a column each');
  assert.ok(b.x >= a.x + a.width - 1, 'the later one in the second lane');
  assert.equal(Math.round(b.y - a.y), 30, 'thirty minutes lower');
  await page.setViewportSize({ width: 1920, height: 1080 });
  await world.screenshot(page, 'agenda-1920.png');

  // Moved to 11:00 for an hour and marked done: it leaves the shared lanes.
  await first.click();
  box = dialog(page, 'Rendez-vous');
  await box.getByLabel('Heure *', { exact: true }).fill('11:00');
  await box.getByLabel('Durée (min) *', { exact: true }).fill('60');
  await box.getByLabel('Statut', { exact: true }).selectOption({ label: 'Honoré' });
  await box.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  const moved = block(page, 'Rendez-vous 11:00 Jeanne Martin, Suivi · Lombalgie, honoré');
  await moved.waitFor();
  assert.deepEqual((await moved.textContent()).split('\n').slice(1), ['Suivi · Lombalgie', 'Honoré'], 'its lines under the name');
  assert.equal(await first.count(), 0);
  const wide = await slot(page, wednesday).boundingBox();
  assert.ok(Math.abs((await second.boundingBox()).width - wide.width) < 4, 'alone again: full width');
  stored = (await week(host)).find((x) => x.patient_id === jeanne.id);
  assert.deepEqual([stored.start_time, stored.duration_min, stored.status], ['11:00', 60, 'done']);

  // Deleted after its confirmation.
  await second.click();
  box = dialog(page, 'Rendez-vous');
  await box.getByRole('button', { name: 'Supprimer' }).click();
  await box.getByRole('button', { name: 'Confirmer la suppression' }).click();
  await second.waitFor({ state: 'detached' });
  assert.deepEqual((await week(host)).map((x) => x.who), ['Jeanne Martin']);

  // The next week is empty; the patient's file is opened from the dialog.
  await page.getByRole('button', { name: 'Semaine suivante' }).click();
  await page.getByText('23 au 29 novembre 2026', { exact: true }).waitFor();
  assert.equal(await moved.count(), 0);
  await page.getByRole('button', { name: "Aujourd'hui" }).click();
  await moved.click();
  await dialog(page, 'Rendez-vous').getByRole('button', { name: 'Ouvrir le dossier' }).click();
  // The patient's route: the agenda goes away and "Patients" is the current entry.
  await page.getByRole('heading', { level: 1, name: 'Agenda', exact: true }).waitFor({ state: 'detached' });
  assert.equal(await shellMenu(page).getByRole('button', { name: 'Patients' }).getAttribute('aria-current'), 'page');
  noProblems(problems);
});

test('at 900 × 600 the agenda works from the keyboard alone', async () => {
  const { page, host, problems } = await openAgenda({ width: 900, height: 600 });
  await hostOk(host, 'patient_create', { input: { ...emptyPatient, first_name: 'Jeanne', last_name: 'Martin' } });

  // The column takes the focus with the marker on the next quarter; arrows move it, Enter opens the dialog there.
  await page.getByRole('button', { name: /^Consultation courte/ }).focus();
  await page.keyboard.press('Tab');
  await page.getByText('10:15 à 11:15', { exact: true }).waitFor();
  for (const key of ['ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowRight']) await page.keyboard.press(key);
  await page.getByText('11:00 à 12:00', { exact: true }).waitFor();
  await page.keyboard.press('Enter');
  const box = dialog(page, 'Nouveau rendez-vous');
  await box.waitFor();
  assert.equal(await shownDate(box.getByLabel('Date *', { exact: true })), '2026-11-19');
  assert.equal(await box.getByLabel('Heure *', { exact: true }).inputValue(), '11:00');
  // The patient input has the focus; a found file is chosen with Tab and Enter.
  await page.keyboard.type('Martin');
  await box.getByRole('list', { name: 'Patients trouvés' }).waitFor();
  await world.screenshot(page, 'agenda-dialog-900.png');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await box.getByRole('button', { name: 'Ouvrir le dossier' }).waitFor();

  // Escape closes without saving and gives the focus back to the column.
  await page.keyboard.press('Escape');
  await box.waitFor({ state: 'detached' });
  assert.deepEqual(await week(host), []);
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Créer un rendez-vous le 2026-11-19');

  // Once more, and saved with Enter from a field.
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown']) await page.keyboard.press(key);
  await page.getByText('11:00 à 12:00', { exact: true }).waitFor();
  await page.keyboard.press('Enter');
  await box.waitFor();
  await page.keyboard.type('Martin');
  await box.getByRole('list', { name: 'Patients trouvés' }).waitFor();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await box.getByLabel('Motif', { exact: true }).focus();
  await page.keyboard.type('Cervicalgie');
  await page.keyboard.press('Enter');
  await block(page, 'Rendez-vous 11:00 Jeanne Martin, Première consultation · Cervicalgie').waitFor();
  assert.deepEqual((await week(host)).map((x) => [x.date, x.start_time, x.duration_min, x.reason]), [
    ['2026-11-19', '11:00', 60, 'Cervicalgie'],
  ]);
  await world.screenshot(page, 'agenda-900.png');
  noProblems(problems);
});

test('at 900 × 600 an appointment moved from the keyboard keeps the focus, and its time is read as typed', async () => {
  const session = await world.session({ clock, width: 900, height: 600 });
  const { page, host, problems } = session;
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  const jeanne = await hostOk(host, 'patient_create', { input: { ...emptyPatient, first_name: 'Jeanne', last_name: 'Martin' } });
  const appointment = { patient_id: jeanne.id, who: 'Jeanne Martin', date: '2026-11-19', start_time: '11:00', duration_min: 45, reason: '', note: '', status: 'planned', type_id: null };
  await hostOk(host, 'appointment_create', { input: appointment });
  await page.goto(world.origin);
  await openMenu(page, 'Agenda');

  // Enter on its block, another day and a time typed as digits, Enter: drawn in Friday's column, with the focus.
  await block(page, 'Rendez-vous 11:00 Jeanne Martin').focus();
  await page.keyboard.press('Enter');
  const box = dialog(page, 'Rendez-vous');
  const retype = async (label, text) => {
    await box.getByLabel(label, { exact: true }).focus();
    await page.keyboard.press('Control+A');
    await page.keyboard.type(text);
  };
  await retype('Date *', '20112026');
  await retype('Heure *', '1430');
  await page.keyboard.press('Enter');
  await block(page, 'Rendez-vous 14:30 Jeanne Martin').waitFor();
  assert.equal((await focused(page)).name, 'Rendez-vous 14:30 Jeanne Martin');
  assert.deepEqual((await week(host)).map((x) => [x.date, x.start_time]), [['2026-11-20', '14:30']]);

  // A text that is no time is said under the field and nothing is sent; each way of writing a time is read as written.
  await page.keyboard.press('Enter');
  await retype('Heure *', '25h');
  await page.keyboard.press('Enter');
  await box.getByRole('alert').filter({ hasText: 'Heure non reconnue' }).waitFor();
  assert.equal((await focused(page)).name, 'Heure *');
  for (const [typed, time] of [['0945', '09:45'], ['9 h 30', '09:30'], ['11h', '11:00']]) {
    if (!(await box.isVisible())) {
      await block(page, `Rendez-vous ${(await week(host))[0].start_time} Jeanne Martin`).focus();
      await page.keyboard.press('Enter');
    }
    await retype('Heure *', typed);
    await page.keyboard.press('Enter');
    await block(page, `Rendez-vous ${time} Jeanne Martin`).waitFor();
    assert.equal((await focused(page)).name, `Rendez-vous ${time} Jeanne Martin`);
    assert.deepEqual((await week(host)).map((x) => [x.date, x.start_time]), [['2026-11-20', time]]);
  }
  noProblems(problems);
});

test('a type deleted meanwhile: the refusal keeps the new patient chosen, and the retry creates no second file', async () => {
  const { page, host, problems } = await openAgenda();
  await page.mouse.click(...Object.values(await pointAt(page, wednesday, 600)));
  const box = dialog(page, 'Nouveau rendez-vous');
  await box.getByPlaceholder('Nom et prénom').fill('Roux Léa');
  const [longest] = await hostOk(host, 'appointment_type_list');
  await hostOk(host, 'appointment_type_delete', { id: longest.id });
  await box.getByRole('button', { name: 'Créer le rendez-vous' }).click();
  await box.getByRole('alert').filter({ hasText: 'Champ « Type de rendez-vous » : type introuvable.' }).waitFor();
  await box.getByRole('button', { name: 'Ouvrir le dossier' }).waitFor();
  await box.getByLabel('Type de consultation', { exact: true }).selectOption({ label: 'Sans type' });
  await box.getByRole('button', { name: 'Créer le rendez-vous' }).click();
  await block(page, 'Rendez-vous 10:00 Léa Roux').waitFor();
  assert.equal((await hostOk(host, 'patient_list', { query: 'Roux', recent: false })).length, 1);
  const [stored] = await week(host);
  assert.deepEqual([stored.type_id, stored.duration_min], [null, 60]);
  noProblems(problems);
});

test('the types panel adds, edits and deletes a type with the native refusals', async () => {
  const { page, host, problems } = await openAgenda();
  await openSettings(page, 'Agenda et rappels');
  const panel = page.locator('section').filter({ has: page.getByRole('heading', { level: 2, name: 'Types de rendez-vous' }) });
  await panel.getByText('Consultation courte', { exact: true }).waitFor();

  await panel.getByLabel('Nom du type *', { exact: true }).fill('  ');
  await panel.getByRole('button', { name: 'Ajouter', exact: true }).click();
  await panel.getByRole('alert').filter({ hasText: 'Champ « Nom du type » : obligatoire.' }).waitFor();
  await panel.getByLabel('Nom du type *', { exact: true }).fill('Bilan');
  await panel.getByLabel('Durée (minutes) *', { exact: true }).fill('90');
  await panel.getByLabel('Couleur', { exact: true }).selectOption({ label: 'Violet' });
  await panel.getByRole('button', { name: 'Ajouter', exact: true }).click();
  await panel.getByText('Bilan', { exact: true }).waitFor();

  await panel.getByRole('listitem').filter({ hasText: 'Bilan' }).getByRole('button', { name: 'Modifier' }).click();
  await panel.getByRole('heading', { name: 'Modifier le type' }).waitFor();
  await panel.getByLabel('Durée (minutes) *', { exact: true }).fill('481');
  await panel.locator('form').getByRole('button', { name: 'Modifier', exact: true }).click();
  await panel.getByRole('alert').filter({ hasText: 'Champ « Durée » : entre 5 et 480 minutes.' }).waitFor();
  await panel.getByLabel('Durée (minutes) *', { exact: true }).fill('75');
  await panel.locator('form').getByRole('button', { name: 'Modifier', exact: true }).click();
  await panel.getByRole('heading', { name: 'Ajouter un type' }).waitFor();
  assert.deepEqual(
    (await hostOk(host, 'appointment_type_list')).map((t) => [t.name, t.duration_min, t.color]),
    [['Bilan', 75, 'violet'], ['Première consultation', 60, 'petrol'], ['Suivi', 45, 'sage'], ['Consultation courte', 30, 'sand']],
  );

  // Deletion asks once more; leaving the confirmation disarms it.
  await panel.getByRole('button', { name: 'Supprimer Suivi' }).click();
  await panel.getByRole('button', { name: 'Confirmer' }).waitFor();
  await page.keyboard.press('Tab');
  await panel.getByRole('button', { name: 'Supprimer Suivi' }).click();
  await panel.getByRole('button', { name: 'Confirmer' }).click();
  await panel.getByText('Suivi', { exact: true }).waitFor({ state: 'detached' });

  // The agenda offers the remaining types, the longest first.
  await openMenu(page, 'Agenda');
  const chips = page.getByRole('group', { name: 'Type de consultation à placer' }).getByRole('button');
  assert.deepEqual(await chips.allTextContents(), ['Bilan75 min', 'Première consultation60 min', 'Consultation courte30 min']);
  noProblems(problems);
});

test("a collaborator only reads the titulaire's appointments; the titulaire changes the collaborator's", async () => {
  const { page, host, problems } = await openAgenda();
  const lea = await hostOk(host, 'practitioner_create', {
    input: {
      display_name: 'Léa Roux', role: 'collaborateur', initials: 'LR', start_date: null, end_date: null,
      patients_scope: 'read', history_shared: false, history_write: false, agenda_scope: 'read', compta_scope: 'none',
      contacts_scope: 'read', templates_scope: 'read', titulaire_access: 'full',
    },
    pin: 'provisoire du lundi',
  });
  await hostOk(host, 'practitioner_confirm_rights', { id: lea.id });
  const types = await hostOk(host, 'appointment_type_list');
  await hostOk(host, 'appointment_create', {
    input: {
      patient_id: null, who: 'Jeanne Martin', date: wednesday, start_time: '09:00', duration_min: 45,
      reason: null, note: null, status: 'planned', type_id: types[1].id,
    },
  });

  // Léa's first opening: her own password first, then the agenda.
  await lockNow(page);
  await unlockWith(page, 'provisoire du lundi');
  const own = page.getByRole('dialog', { name: 'Choisir mon mot de passe' });
  await own.getByLabel('Nouveau mot de passe (8 caractères au moins)', { exact: true }).fill('mon chemin de halage');
  await own.getByLabel('Nouveau mot de passe, une seconde fois', { exact: true }).fill('mon chemin de halage');
  await own.getByRole('button', { name: 'Enregistrer mon mot de passe' }).click();
  await own.waitFor({ state: 'detached' });
  await openMenu(page, 'Agenda');
  await block(page, 'Rendez-vous 09:00 Jeanne Martin, Suivi').click();
  let box = dialog(page, 'Rendez-vous');
  await box.getByText("Ce rendez-vous est dans l'agenda d'un autre praticien : vous pouvez le lire, pas le modifier.").waitFor();
  assert.equal(await box.getByRole('button', { name: 'Enregistrer', exact: true }).isDisabled(), true);
  assert.equal(await box.getByLabel('Motif', { exact: true }).isDisabled(), true);
  assert.equal(await box.getByRole('button', { name: 'Supprimer' }).count(), 0);
  await box.getByRole('button', { name: 'Fermer' }).click();
  await box.waitFor({ state: 'detached' });

  // Her own appointment, with a new patient of hers.
  await page.mouse.click(...Object.values(await pointAt(page, wednesday, 840)));
  box = dialog(page, 'Nouveau rendez-vous');
  await box.getByPlaceholder('Nom et prénom').fill('Petit Marc');
  await box.getByRole('button', { name: 'Créer le rendez-vous' }).click();
  await block(page, 'Rendez-vous 14:00 Marc Petit, Première consultation').waitFor();

  // The titulaire may change it.
  await lockNow(page);
  await unlockWith(page, openingCode);
  await openMenu(page, 'Agenda');
  await block(page, 'Rendez-vous 14:00 Marc Petit, Première consultation').click();
  box = dialog(page, 'Rendez-vous');
  await box.getByLabel('Heure *', { exact: true }).fill('15:00');
  await box.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await block(page, 'Rendez-vous 15:00 Marc Petit, Première consultation').waitFor();
  const moved = (await week(host)).find((a) => a.practitioner_id === lea.id);
  assert.deepEqual([moved.start_time, moved.who], ['15:00', 'Marc Petit']);
  noProblems(problems);
});
