// What is typed is kept, and what is not kept is said: a field the native side
// refuses keeps none of the others from being stored in any form that saves as
// typed (the real native checks, through the lock); a form left while its save
// is answered late stores what was typed meanwhile; a refusal of a form saved
// by its button is shown where the user is; a form filled and not saved is
// not dropped without a word; the mail settings never claim a password the
// native side dropped.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import {
  card,
  createStoreOnHost,
  heading,
  hostOk,
  lockNow,
  noProblems,
  openingCode,
  openMenu,
  openSettings,
  shellMenu,
  unlockWith,
} from './lib/store.mjs';

const world = worldOfFile();
const small = { width: 900, height: 600 };

/** Polls `read` on the host until `check` holds, for up to 10 s; fails with the last value read. */
async function untilStored(page, read, check) {
  let last;
  for (let i = 0; i < 200; i++) {
    last = await read();
    if (check(last)) return last;
    await page.waitForTimeout(50);
  }
  assert.fail(`never stored as expected: ${JSON.stringify(last)}`);
}

async function storeWithPatient(session) {
  const { page, host } = session;
  await createStoreOnHost(host);
  const patient = await hostOk(host, 'patient_create', { input: { first_name: 'Jeanne', last_name: 'Martin' } });
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  return patient.id;
}

async function openFile(page) {
  await openMenu(page, 'Patients');
  await page.getByRole('button', { name: /^Martin Jeanne/ }).click();
  await heading(page, 'Jeanne Martin').waitFor();
}

/** Resolves once the page has sent `cmd` and its reply is still awaited. */
async function whileUnanswered(page, requests, cmd) {
  for (let i = 0; i < 100; i++) {
    if (requests.some((r) => r.cmd === cmd && r.answered === null)) return;
    await page.waitForTimeout(20);
  }
  assert.fail(`${cmd} was never sent`);
}

test('a save answered late: what was typed meanwhile is stored once it answers, though the form was left', async () => {
  const session = await world.session({ ...small, delays: { patient_update: 1500, billing_profile_set: 1500 } });
  const { page, host, requests, problems } = session;
  const id = await storeWithPatient(session);

  await openFile(page);
  const note = page.getByLabel('Note générale', { exact: true });
  await note.fill('Douleur lombaire');
  await whileUnanswered(page, requests, 'patient_update');
  await note.press('End');
  await page.keyboard.type(' depuis trois semaines');
  await openMenu(page, 'Agenda');
  await heading(page, 'Agenda').waitFor();
  await untilStored(
    page,
    async () => (await hostOk(host, 'patient_get', { id })).general_note,
    (v) => v === 'Douleur lombaire depuis trois semaines',
  );

  await openSettings(page, 'Profil de facturation');
  const city = page.getByLabel('Ville', { exact: true });
  await city.fill('Lyon');
  await whileUnanswered(page, requests, 'billing_profile_set');
  await city.press('End');
  await page.keyboard.type('-Vaise');
  await openMenu(page, 'Patients');
  await heading(page, 'Patients').waitFor();
  await untilStored(page, async () => (await hostOk(host, 'billing_profile_get')).city, (v) => v === 'Lyon-Vaise');
  noProblems(problems);
});

// Each form that saves as typed, a value the native side refuses, and a field typed beside it.
const refusedBeside = [
  {
    form: 'Profil du patient',
    open: async (page) => {
      await openFile(page);
      await page.getByRole('button', { name: 'Modifier le profil' }).click();
      await heading(page, 'Modifier le profil').waitFor();
    },
    refused: ['Poids (kg)', '600'],
    typed: ['Profession', 'Boulangère'],
    stored: async (host, id) => {
      const p = await hostOk(host, 'patient_get', { id });
      return [p.weight_kg, p.profession];
    },
    expected: [null, 'Boulangère'],
  },
  {
    form: 'Profil de facturation',
    open: (page) => openSettings(page, 'Profil de facturation'),
    refused: ['SIRET', '123'],
    typed: ['Ville', 'Lyon'],
    stored: async (host) => {
      const p = await hostOk(host, 'billing_profile_get');
      return [p.siret ?? null, p.city];
    },
    expected: [null, 'Lyon'],
  },
  {
    form: 'Message de la facture',
    open: (page) => openSettings(page, 'E-mail'),
    refused: ['Objet du message', 'Votre facture '.repeat(16).slice(0, 216)],
    typed: ['Texte du message', 'Bonjour {prenom_patient}, voici votre facture.'],
    stored: async (host) => {
      const m = await hostOk(host, 'mail_settings_get');
      return [m.subject.length <= 200, m.body];
    },
    expected: [true, 'Bonjour {prenom_patient}, voici votre facture.'],
  },
  {
    form: "Mode d'envoi",
    open: (page) => openSettings(page, 'E-mail'),
    refused: ['Port', '70000'],
    typed: ['Votre adresse e-mail', 'cabinet@exemple.fr'],
    stored: async (host) => {
      const s = await hostOk(host, 'smtp_settings_get');
      return [s.port, s.username];
    },
    expected: [587, 'cabinet@exemple.fr'],
  },
  {
    form: 'Rappels aux patients',
    open: (page) => openSettings(page, 'Agenda et rappels'),
    refused: ['Objet du rappel', ''],
    typed: ['Texte du rappel', 'Bonjour {prenom_patient}, à demain.'],
    stored: async (host) => {
      const r = await hostOk(host, 'reminder_settings_get');
      return [r.subject !== '', r.body];
    },
    expected: [true, 'Bonjour {prenom_patient}, à demain.'],
  },
  {
    form: 'Suivi de consultation',
    open: (page) => openSettings(page, 'Consultations'),
    refused: ['Objet du message de suivi', ''],
    typed: ['Texte du message de suivi', 'Bonjour, comment allez-vous ?'],
    stored: async (host) => {
      const f = await hostOk(host, 'followup_mail_get');
      return [f.subject !== '', f.body];
    },
    expected: [true, 'Bonjour, comment allez-vous ?'],
  },
  {
    form: 'Fiscalité des redevances',
    open: (page) => openSettings(page, 'Rempla & Collab'),
    refused: ['Taux de TVA (%)', '45'],
    typed: ['Seuil de base (€ HT)', '38000'],
    stored: async (host) => {
      const v = await hostOk(host, 'fees_vat_get');
      return [v.vat_rate_bp, v.threshold_base_cents];
    },
    expected: [2000, 3800000],
  },
  {
    form: 'Comptabilité : vos régimes',
    open: (page) => openSettings(page, 'Comptabilité'),
    refused: ['Abattement forfaitaire (%)', '150'],
    typed: ['Plafond de recettes du micro-BNC (€)', '80000'],
    stored: async (host) => {
      const p = await hostOk(host, 'accounting_params_get');
      return [p.abattement_bp, p.plafond_cents];
    },
    expected: [3400, 8000000],
  },
];

test('in every form saved as typed, what is typed beside a refused field is stored through the lock, and the refusal said once reopened', async () => {
  const session = await world.session(small);
  const { page, host, problems } = session;
  await createStoreOnHost(host);
  const id = (await hostOk(host, 'patient_create', { input: { first_name: 'Jeanne', last_name: 'Martin' } })).id;
  const mail = await hostOk(host, 'mail_settings_get');
  await hostOk(host, 'mail_settings_set', { input: { ...mail, mode: 'smtp' } });
  await hostOk(host, 'fees_vat_set', {
    input: { franchise: 'oui', vat_rate_bp: 2000, threshold_base_cents: 3770000, threshold_major_cents: 4150000 },
  });
  await hostOk(host, 'accounting_params_set', {
    input: { regime: 'micro', abattement: '34', cotisations: '23,2', cfp: '0,2', plafond: '77700', micro_period: 'quarterly', fiscal_regime: 'micro_bnc', social_regime: 'classique' },
  });
  await page.goto(world.origin);
  await page.evaluate(() => localStorage.setItem('zuvi.followUp', '1'));
  await page.reload();
  await heading(page, 'Patients').waitFor();

  const notice = page.getByRole('alert').filter({ hasText: 'Au verrouillage :' });
  for (const f of refusedBeside) {
    await f.open(page);
    await page.getByLabel(f.refused[0], { exact: true }).fill(f.refused[1]);
    await page.getByLabel(f.typed[0], { exact: true }).fill(f.typed[1]);
    await lockNow(page);
    await unlockWith(page, openingCode);
    await shellMenu(page).waitFor();
    assert.deepEqual(await f.stored(host, id), f.expected, f.form);
    await notice.waitFor();
    const said = await notice.textContent();
    assert.match(said, new RegExp(`« ${f.form} » : Champ « [^»]+ » : `), f.form);
    await notice.getByRole('button', { name: 'Fermer' }).click();
    assert.equal(await notice.count(), 0);
  }
  noProblems(problems);
});

test('at 900 × 600 a refused new contact marks the field it names, in view, with the focus on it', async () => {
  const session = await world.session(small);
  const { page, host, problems } = session;
  await createStoreOnHost(host);
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await openMenu(page, 'Carnet');
  await page.getByRole('button', { name: 'Nouveau contact' }).click();
  const form = card(page, 'Nouveau contact');
  await form.getByLabel('Nom *', { exact: true }).fill('Alice Martin');
  await form.getByLabel('E-mail', { exact: true }).fill('alice@@exemple');
  await form.getByRole('button', { name: 'Enregistrer' }).click();

  const email = form.getByLabel('E-mail', { exact: true });
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-invalid') === 'true');
  assert.equal(await email.getAttribute('aria-invalid'), 'true');
  assert.equal(await email.evaluate((el) => el === document.activeElement), true);
  const message = page.locator(`#${await email.getAttribute('aria-describedby')}`);
  assert.match(await message.textContent(), /^Champ « E-mail » : /);
  const box = await message.boundingBox();
  assert.ok(box && box.y >= 0 && box.y + box.height <= small.height, `message out of view: ${JSON.stringify(box)}`);
  // Said once, beside the field: not again above the form.
  assert.equal(await page.getByRole('alert').count(), 1);
  assert.deepEqual(await hostOk(host, 'contact_list', { search: '' }), []);
  noProblems(problems);
});

test('a new contact filled and not saved: the menu asks first, and a lock that drops it says so once reopened', async () => {
  const session = await world.session(small);
  const { page, host, problems } = session;
  await createStoreOnHost(host);
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await openMenu(page, 'Carnet');
  await page.getByRole('button', { name: 'Nouveau contact' }).click();
  await card(page, 'Nouveau contact').getByLabel('Nom *', { exact: true }).fill('Dr Alice Martin');

  await openMenu(page, 'Agenda');
  const ask = page.getByRole('dialog', { name: 'Quitter sans enregistrer ?' });
  await ask.getByText('« Nouveau contact » est rempli mais pas encore enregistré.').waitFor();
  await ask.getByRole('button', { name: 'Rester' }).click();
  await ask.waitFor({ state: 'detached' });
  assert.equal(await card(page, 'Nouveau contact').getByLabel('Nom *', { exact: true }).inputValue(), 'Dr Alice Martin');

  await lockNow(page);
  await unlockWith(page, openingCode);
  await shellMenu(page).waitFor();
  await page
    .getByRole('alert')
    .filter({ hasText: "« Nouveau contact » était rempli mais pas encore enregistré : il n'a pas été gardé." })
    .waitFor();
  assert.deepEqual(await hostOk(host, 'contact_list', { search: '' }), []);
  noProblems(problems);
});

test('a change of server drops the stored password: the page says so at once, beside the field', async () => {
  const session = await world.session(small);
  const { page, host, problems } = session;
  await createStoreOnHost(host);
  const mail = await hostOk(host, 'mail_settings_get');
  await hostOk(host, 'mail_settings_set', { input: { ...mail, mode: 'smtp' } });
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await openSettings(page, 'E-mail');
  const panel = card(page, "Mode d'envoi");

  // Filled top-down as laid out: address, password, then the advanced settings.
  await panel.getByLabel('Votre adresse e-mail', { exact: true }).fill('cabinet@exemple.fr');
  const password = panel.getByLabel("Mot de passe « d'application »", { exact: true });
  await password.focus();
  await page.keyboard.type('abcd efgh ijkl mnop');
  await page.keyboard.press('Tab');
  const saved = panel.getByText("Mot de passe d'application enregistré.", { exact: true });
  await saved.waitFor();
  assert.equal((await hostOk(host, 'smtp_settings_get')).password_set, true);
  await panel.getByLabel("Serveur d'envoi", { exact: true }).fill('smtp.exemple.fr');
  await panel.getByLabel('Port', { exact: true }).fill('465');

  const dropped = panel.getByText(
    "Le compte d'envoi a changé : le mot de passe d'application n'est plus enregistré. Saisissez-le de nouveau.",
    { exact: true },
  );
  await dropped.waitFor();
  assert.equal((await hostOk(host, 'smtp_settings_get')).password_set, false);
  assert.equal(await saved.count(), 0);
  assert.equal(await password.getAttribute('aria-invalid'), 'true');
  assert.equal(await password.inputValue(), '');

  // Typed again: stored, and the page says so.
  await password.focus();
  await page.keyboard.type('qrst uvwx yzab cdef');
  await page.keyboard.press('Tab');
  await saved.waitFor();
  assert.equal(await dropped.count(), 0);
  assert.equal((await hostOk(host, 'smtp_settings_get')).password_set, true);
  noProblems(problems);
});
