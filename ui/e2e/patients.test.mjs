// Patient files and consultation notes in Chromium against a real host: the
// new patient form with a native refusal, the file's antecedents saved as
// typed, a structured consultation created on opening, and its place in the
// patient's history.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { card, createStoreOnHost, heading, hostOk, noProblems, openMenu, openSettings, shellMenu } from './lib/store.mjs';

const world = worldOfFile();

const months = [
  'janvier', 'février', 'mars', 'avril', 'mai', 'juin', 'juillet', 'août', 'septembre', 'octobre', 'novembre', 'décembre',
];
const longToday = () => {
  const d = new Date();
  return `${d.getDate()} ${months[d.getMonth()]} ${d.getFullYear()}`;
};

const status = (page, text) => page.getByRole('status').filter({ hasText: text });

async function patientsOnHost(host) {
  return hostOk(host, 'patient_list', { query: '', recent: false });
}

test('a practitioner creates a patient, keeps an antecedent, starts a structured consultation and finds it in the history', async () => {
  const { page, host, calls, problems } = await world.session();
  await createStoreOnHost(host);
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await page.getByText("Aucun patient pour l'instant. Créez votre premier dossier avec « Nouveau patient ».").waitFor();

  // The new patient's form: an impossible weight gets the native message and the form keeps its content.
  await page.getByRole('button', { name: 'Nouveau patient' }).click();
  await heading(page, 'Nouveau patient').waitFor();
  const identity = card(page, 'Identité');
  await identity.getByLabel('Prénom', { exact: true }).fill('Jeanne');
  await identity.getByLabel('Nom', { exact: true }).fill('Martin');
  await identity.getByLabel('Sexe', { exact: true }).selectOption({ label: 'Femme' });
  await page.getByLabel('Poids (kg)', { exact: true }).fill('900');
  await page.getByLabel('Taille (cm)', { exact: true }).fill('168');
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await page.getByRole('alert').filter({ hasText: 'Champ « Poids » : valeur invraisemblable (entre 1 et 500).' }).waitFor();
  assert.equal(await identity.getByLabel('Prénom', { exact: true }).inputValue(), 'Jeanne');
  assert.equal((await patientsOnHost(host)).length, 0);
  await world.screenshot(page, 'patient-form.png');

  await page.getByLabel('Poids (kg)', { exact: true }).fill('62,5');
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await heading(page, 'Jeanne Martin').waitFor();
  for (const badge of ['Femme', '62,5 kg', '168 cm', 'IMC 22,1']) await page.getByText(badge, { exact: true }).waitFor();
  const [stored] = await patientsOnHost(host);
  assert.equal(stored.last_name, 'Martin');

  // An antecedent is saved 700 ms after the last keystroke, not before.
  const medical = page.getByLabel('Antécédents médicaux', { exact: true });
  await medical.pressSequentially('Asthme');
  const typed = Date.now();
  await page.waitForTimeout(350);
  assert.equal((await hostOk(host, 'patient_get', { id: stored.id })).history_medical, null);
  await status(page, 'Enregistré automatiquement.').waitFor();
  assert.ok(Date.now() - typed >= 650, 'saved too early');
  assert.equal((await hostOk(host, 'patient_get', { id: stored.id })).history_medical, 'Asthme');
  await world.screenshot(page, 'patient-file.png');

  // A reload of the page shows it again from the store.
  await page.reload();
  await heading(page, 'Patients').waitFor();
  await page.getByText('Derniers patients vus').waitFor();
  await world.screenshot(page, 'patients.png');
  await page.getByRole('button', { name: /^Martin Jeanne/ }).click();
  await heading(page, 'Jeanne Martin').waitFor();
  assert.equal(await page.getByLabel('Antécédents médicaux', { exact: true }).inputValue(), 'Asthme');
  await page.getByText('Aucune consultation.').waitFor();

  // New consultations use the questionnaire.
  await openSettings(page, 'Consultations');
  await page.getByLabel('Type de note', { exact: true }).selectOption({ label: 'Questionnaire structuré' });
  await openMenu(page, 'Patients');
  await page.getByRole('button', { name: /^Martin Jeanne/ }).click();
  await page.getByRole('button', { name: 'Nouvelle consultation' }).click();
  await heading(page, 'Consultation').waitFor();
  // Created as the screen opened, before anything was typed.
  const [created] = await hostOk(host, 'consultation_list', { patientId: stored.id });
  assert.deepEqual(
    [created.note_mode, created.status, created.triage_answers, created.reason],
    ['structured', 'final', '{}', null],
  );
  assert.equal(calls.filter((c) => c === 'consultation_create').length, 1);

  const questionnaire = card(page, 'Questionnaire');
  await questionnaire.getByLabel('Motif de consultation (questionnaire)').selectOption({ label: 'Douleur bas du dos / lombalgie' });
  const flags = questionnaire.getByRole('group', { name: 'Signaux de précaution' });
  assert.equal(await flags.getByRole('group').count(), 6);
  await flags.getByRole('group', { name: 'Fièvre associée ?' }).getByLabel('Oui').check();
  await questionnaire.getByRole('status').filter({ hasText: 'Signaux de précaution déclarés :' }).getByText('Fièvre associée ?').waitFor();
  await questionnaire.getByLabel('Intensité de votre douleur (0 à 10)').fill('6');
  await questionnaire.getByLabel('Depuis quand avez-vous mal ?').selectOption({ label: '1 à 3 mois' });
  const tried = questionnaire.getByRole('group', { name: "Qu'avez-vous déjà essayé ?" });
  await tried.getByLabel('Repos').check();
  await tried.getByLabel('Autre').check();
  await tried.getByLabel("Qu'avez-vous déjà essayé ? : précisez").fill('Bouillotte');
  await status(page, 'Enregistré automatiquement.').waitFor();
  await world.screenshot(page, 'consultation-structured.png');
  await page.evaluate(() => window.scrollTo(0, 0));
  await world.screenshot(page, 'consultation.png');

  const saved = await hostOk(host, 'consultation_get', { id: created.id });
  assert.equal(saved.reason_category, 'lombalgie');
  assert.equal(saved.reason, 'Douleur bas du dos / lombalgie');
  assert.deepEqual(JSON.parse(saved.triage_answers), {
    rf_fever: 'yes',
    ax_intensity: 6,
    ax_since: '1_3m',
    ax_treatments: ['rest', 'other'],
    ax_treatments_text: 'Bouillotte',
  });

  // Typing right before going back is saved on the way; the history lists the consultation.
  await page.getByLabel('Conseils donnés', { exact: true }).fill('Marcher chaque jour');
  await page.getByRole('button', { name: 'Retour au dossier' }).click();
  await heading(page, 'Jeanne Martin').waitFor();
  const history = card(page, 'Consultations');
  await history.getByRole('button', { name: `${longToday()} · Douleur bas du dos / lombalgie` }).waitFor();
  assert.equal((await hostOk(host, 'consultation_get', { id: created.id })).advice_given, 'Marcher chaque jour');
  await world.screenshot(page, 'patient-file-history.png');

  // Opening it again shows the answers.
  await history.getByRole('button').first().click();
  await heading(page, 'Consultation').waitFor();
  assert.equal(await page.getByRole('group', { name: 'Fièvre associée ?' }).getByLabel('Oui').isChecked(), true);
  assert.equal(await page.getByLabel('Conseils donnés', { exact: true }).inputValue(), 'Marcher chaque jour');
  noProblems(problems);
});
