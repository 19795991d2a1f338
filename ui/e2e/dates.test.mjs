// Date fields as people type them, at the window's minimum size: a birth date
// typed as digits only is kept, an empty date field looks empty, a text that
// is no date is said so and never saved (nor left behind unsaid), and a date
// changed in the profile is saved as typed.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { card, createStoreOnHost, heading, hostOk, noProblems } from './lib/store.mjs';

const notADate = "Date non reconnue : écrivez le jour, le mois et l'année en entier, par exemple 02/04/1980.";

const world = worldOfFile();

test('a birth date typed "02041980" is kept as 2 April 1980; an empty date field shows no date', async () => {
  const { page, host, problems } = await world.session({ width: 900, height: 600 });
  await createStoreOnHost(host);
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await page.getByRole('button', { name: 'Nouveau patient' }).click();
  await heading(page, 'Nouveau patient').waitFor();
  const identity = card(page, 'Identité');
  await identity.getByLabel('Prénom', { exact: true }).fill('Jeanne');
  await identity.getByLabel('Nom', { exact: true }).fill('Martin');

  // Empty: nothing typed, only the muted pattern of what to type.
  const birth = identity.getByLabel('Date de naissance', { exact: true });
  assert.equal(await birth.inputValue(), '');
  assert.equal(await birth.getAttribute('placeholder'), 'jj/mm/aaaa');

  // A day that does not exist is said so, and nothing is created.
  await birth.pressSequentially('31021980');
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await page.getByRole('alert').filter({ hasText: notADate }).waitFor();
  assert.equal(await birth.evaluate((el) => el === document.activeElement), true);
  assert.equal(await birth.getAttribute('aria-invalid'), 'true');
  assert.deepEqual(await hostOk(host, 'patient_list', { query: '', recent: false }), []);

  // Digits only, as typed on the keyboard.
  await birth.fill('');
  await birth.pressSequentially('02041980');
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await heading(page, 'Jeanne Martin').waitFor();
  const [stored] = await hostOk(host, 'patient_list', { query: '', recent: false });
  assert.equal(stored.date_of_birth, '1980-04-02');

  // The profile shows it day first; another way of writing a date is saved as typed.
  await page.getByRole('button', { name: 'Modifier le profil' }).click();
  await heading(page, 'Modifier le profil').waitFor();
  assert.equal(await birth.inputValue(), '02/04/1980');
  await birth.fill('');
  await birth.pressSequentially('2.4.1981');
  await page.getByRole('status').filter({ hasText: 'Enregistré automatiquement.' }).waitFor();
  assert.equal((await hostOk(host, 'patient_get', { id: stored.id })).date_of_birth, '1981-04-02');
  await birth.blur();
  assert.equal(await birth.inputValue(), '02/04/1981');

  // Leaving the profile with a text that is no date: said so, and the profile stays open.
  await birth.fill('31/04/1981');
  await page.getByRole('button', { name: 'Retour au dossier' }).click();
  await page.getByRole('alert').filter({ hasText: notADate }).waitFor();
  await heading(page, 'Modifier le profil').waitFor();
  assert.equal((await hostOk(host, 'patient_get', { id: stored.id })).date_of_birth, '1981-04-02');
  await world.screenshot(page, 'date-field.png');
  noProblems(problems);
});
