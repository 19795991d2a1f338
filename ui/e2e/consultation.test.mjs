// What is typed in a consultation is kept at the window's minimum size: the
// fields hold the native bounds as the user types, and a field the native
// side refuses keeps none of the others from being stored, even on the way
// out through the menu, which says first what is not stored.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { blank, patientKeys } from './lib/records.mjs';
import { card, createStoreOnHost, heading, hostOk, noProblems, openMenu, openSettings, shellMenu } from './lib/store.mjs';

const small = { width: 900, height: 600 };

const world = worldOfFile();

/** A store with one patient, the page on a new consultation of that patient (in `mode`). */
async function newConsultation(mode) {
  const session = await world.session(small);
  const { page, host } = session;
  await createStoreOnHost(host);
  const patient = await hostOk(host, 'patient_create', { input: blank(patientKeys, { first_name: 'Jeanne', last_name: 'Martin' }) });
  await page.goto(world.origin);
  await shellMenu(page).waitFor();
  if (mode === 'structured') {
    await openSettings(page, 'Consultations');
    await page.getByLabel('Type de note', { exact: true }).selectOption({ label: 'Questionnaire structuré' });
    await openMenu(page, 'Patients');
  }
  await page.getByRole('button', { name: /^Martin Jeanne/ }).click();
  await page.getByRole('button', { name: 'Nouvelle consultation' }).click();
  await heading(page, 'Consultation').waitFor();
  const [created] = await hostOk(host, 'consultation_list', { patientId: patient.id });
  return { ...session, consultation: created.id };
}

async function untilStored(host, page, id, check) {
  for (let i = 0; i < 100; i++) {
    const c = await hostOk(host, 'consultation_get', { id });
    if (check(c)) return c;
    await page.waitForTimeout(50);
  }
  assert.fail(`never stored as expected: ${JSON.stringify(await hostOk(host, 'consultation_get', { id }))}`);
}

test('the questionnaire holds the native bounds as the user types', async () => {
  const { page, host, problems, consultation } = await newConsultation('structured');
  const questionnaire = card(page, 'Questionnaire');
  await questionnaire.getByLabel('Motif de consultation (questionnaire)').selectOption({ label: 'Douleur bas du dos / lombalgie' });
  const intensity = questionnaire.getByLabel('Intensité de votre douleur (0 à 10)');
  await intensity.fill('6');
  const tried = questionnaire.getByRole('group', { name: "Qu'avez-vous déjà essayé ?" });
  await tried.getByLabel('Autre').check();
  const other = tried.getByLabel("Qu'avez-vous déjà essayé ? : précisez");
  await other.fill('x'.repeat(6000));
  assert.equal((await other.inputValue()).length, 5000);
  await untilStored(host, page, consultation, (c) => JSON.parse(c.triage_answers).ax_treatments_text?.length === 5000);

  // Outside the scale: shown as typed with why, never stored.
  await intensity.fill('12');
  await questionnaire
    .getByRole('alert')
    .filter({ hasText: 'Non enregistré : Saisissez un nombre entre 0 et 10.' })
    .waitFor();
  assert.equal(await intensity.getAttribute('aria-invalid'), 'true');
  await page.waitForTimeout(1200);
  assert.equal(JSON.parse((await hostOk(host, 'consultation_get', { id: consultation })).triage_answers).ax_intensity, 6);
  assert.equal(await page.getByText('valeur de réponse non permise', { exact: false }).count(), 0);

  await intensity.fill('9');
  await untilStored(host, page, consultation, (c) => JSON.parse(c.triage_answers).ax_intensity === 9);
  assert.equal(await questionnaire.getByRole('alert').count(), 0);
  noProblems(problems);
});

test('a refused field keeps none of the others from being stored, on the screen and on the way out', async () => {
  const { page, host, problems, consultation } = await newConsultation('clinical');
  const stored = await hostOk(host, 'consultation_get', { id: consultation });

  // An emptied date is refused; the motif typed with it is stored all the same.
  await page.getByLabel('Motif', { exact: true }).fill('Lombalgie aiguë');
  await page.getByLabel(/^Date de la consultation/).fill('');
  await page.getByRole('alert').filter({ hasText: 'Champ « Date de la consultation » : obligatoire.' }).waitFor();
  await untilStored(host, page, consultation, (c) => c.reason === 'Lombalgie aiguë');

  // Typed and left at once through the menu, which says first what the refusal
  // keeps out: the note goes with the date as stored.
  await page.getByLabel('Bilan clinique', { exact: true }).fill('Bilan complet');
  await openMenu(page, 'Patients');
  const ask = page.getByRole('dialog', { name: 'Quitter sans enregistrer ?' });
  await ask
    .getByText("« Consultation » : Champ « Date de la consultation » : obligatoire. Cette valeur n'est pas enregistrée ; le reste l'est.")
    .waitFor();
  await ask.getByRole('button', { name: 'Quitter sans enregistrer' }).click();
  await heading(page, 'Patients').waitFor();
  const after = await untilStored(host, page, consultation, (c) => c.clinical_assessment === 'Bilan complet');
  assert.equal(after.consultation_date, stored.consultation_date);
  assert.equal(after.reason, 'Lombalgie aiguë');
  noProblems(problems);
});
