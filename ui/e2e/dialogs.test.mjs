// The page's modal dialogs at the window's smallest size, with the keyboard
// alone: each takes the focus when it opens, keeps Tab and Shift+Tab inside,
// closes on Escape and gives the focus back to what opened it; the password a
// new profile must choose stays open on Escape; the invoice mail's "Envoyer"
// is in view; and the questionnaire's "Effacer" leaves the focus in its group.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startWorld } from './lib/fixture.mjs';
import { blank, consultationKeys, patientKeys } from './lib/records.mjs';
import { card, createStoreOnHost, heading, hostOk, lockNow, noProblems, openMenu, shellMenu, unlockWith } from './lib/store.mjs';

// Wednesday 18 November 2026, 10:05, for the page and the host alike.
const clock = '2026-11-18T10:05:00';
const size = { width: 900, height: 600 };

let world;
let main; // the titulaire, with one of everything a dialog opens on
let own; // a collaborator's first opening, held by the password to choose

async function openPatient(page, sortName, name) {
  await openMenu(page, 'Patients');
  // Searched for: the list at rest shows only the patients seen last.
  await page.getByRole('searchbox', { name: 'Rechercher un patient' }).fill(sortName.split(' ')[0]);
  await page.getByRole('button', { name: new RegExp(`^${sortName}`) }).click();
  await heading(page, name).waitFor();
}

/** The page loaded again: no dialog a failed test left open stands in the way of the next. */
async function fresh(page) {
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
}

before(async () => {
  world = await startWorld();

  main = await world.session({ clock, ...size });
  const { page, host } = main;
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  await hostOk(host, 'billing_profile_set', { input: { practitioner_name: 'Martin', practitioner_first_name: 'Anne' } });
  await hostOk(host, 'mail_settings_set', { input: { ...(await hostOk(host, 'mail_settings_get')), mode: 'smtp' } });
  const jeanne = await hostOk(host, 'patient_create', {
    input: blank(patientKeys, { first_name: 'Jeanne', last_name: 'Durand', email: 'jeanne.durand@exemple.fr' }),
  });
  await hostOk(host, 'invoice_create', {
    input: {
      patient_id: jeanne.id, consultation_id: null, service_date: '2026-11-18', act_label: "Consultation d'ostéopathie",
      amount: '60', payment_method: 'carte', notes: '', performed_by_id: null,
    },
  });
  await hostOk(host, 'contact_create', {
    input: { name: 'Élodie Petit', specialty: 'Kinésithérapie', phone: '', email: '', address_line: '', postal_code: '', city: 'Lyon', rpps: '', note: '' },
  });
  await hostOk(host, 'template_create', { input: { category: 'advice', shortcut: 'dos', content: 'Bougez chaque jour.' } });
  // A follow-up is due for a patient with no appointment ahead.
  const marc = await hostOk(host, 'patient_create', { input: blank(patientKeys, { first_name: 'Marc', last_name: 'Roux' }) });
  await hostOk(host, 'consultation_create', {
    patientId: marc.id,
    input: blank(consultationKeys, {
      consultation_date: '2026-11-09', reason: 'Cervicalgie', follow_up_date: '2026-11-16', status: 'final',
      note_mode: 'clinical', triage_answers: '{}',
    }),
  });
  await hostOk(host, 'appointment_create', {
    input: {
      patient_id: jeanne.id, who: 'Jeanne Durand', date: '2026-11-19', start_time: '09:30', duration_min: 45,
      reason: '', note: '', status: 'planned', type_id: null,
    },
  });
  // The follow-ups are a preference of the page.
  await page.addInitScript(() => localStorage.setItem('zuvi.followUp', '1'));
  await fresh(page);

  own = await world.session(size);
  await createStoreOnHost(own.host);
  const lea = await hostOk(own.host, 'practitioner_create', {
    input: {
      display_name: 'Léa Roux', role: 'collaborateur', initials: 'LR', start_date: null, end_date: null,
      patients_scope: 'read', history_shared: false, history_write: false, agenda_scope: 'read', compta_scope: 'none',
      contacts_scope: 'read', templates_scope: 'read', titulaire_access: 'full',
    },
    pin: 'provisoire du lundi',
  });
  await hostOk(own.host, 'practitioner_confirm_rights', { id: lea.id });
  await own.page.goto(world.origin);
  await shellMenu(own.page).waitFor();
  await lockNow(own.page);
  await unlockWith(own.page, 'provisoire du lundi');
});

after(async () => {
  await world?.close();
});

// Each dialog: how to reach its opener, and the button that closes it.
const dialogs = [
  {
    name: 'Recommander un confrère',
    async opener(page) {
      await openPatient(page, 'Durand Jeanne', 'Jeanne Durand');
      return card(page, 'Recommander un confrère').getByRole('button', { name: 'Choisir des contacts' });
    },
    close: 'Fermer',
  },
  {
    name: 'Envoyer la facture par e-mail',
    async opener(page) {
      await openPatient(page, 'Durand Jeanne', 'Jeanne Durand');
      return page.getByRole('article', { name: 'Facture N° 2026-000001' }).getByRole('button', { name: 'Envoyer', exact: true });
    },
    close: 'Annuler',
  },
  {
    name: 'Modèle : dos',
    async opener(page) {
      await openMenu(page, 'Modèles');
      await heading(page, 'Modèles de texte').waitFor();
      return page.getByRole('button', { name: 'Consulter dos', exact: true });
    },
    close: 'Fermer',
  },
  {
    name: 'Consultation',
    async opener(page) {
      await shellMenu(page).getByRole('button', { name: /^Notifications/ }).click();
      await heading(page, 'Notifications').waitFor();
      return page.getByRole('region', { name: 'Suivis à planifier' }).getByRole('button', { name: 'Ouvrir la consultation' });
    },
    close: 'Revenir aux notifications',
  },
  {
    name: 'Rendez-vous',
    async opener(page) {
      await openMenu(page, 'Agenda');
      await heading(page, 'Agenda').waitFor();
      return page.getByRole('button', { name: /^Rendez-vous 09:30 Jeanne Durand/ });
    },
    close: 'Fermer',
  },
];

/** Opens the dialog from its opener by the keyboard; returns both. */
async function openByKeyboard(page, row) {
  const opener = await row.opener(page);
  await opener.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: row.name, exact: true });
  await dialog.waitFor();
  return { opener, dialog };
}

const holdsFocus = (locator) => locator.evaluate((el) => el.contains(document.activeElement));

/** Waits up to 2 s for the focus to be inside `dialog`; tells whether it came. */
async function focusComesInto(page, dialog) {
  for (let i = 0; i < 40; i++) {
    if (await holdsFocus(dialog)) return true;
    await page.waitForTimeout(50);
  }
  return false;
}

async function closeWithButton(dialog, name) {
  await dialog.getByRole('button', { name, exact: true }).first().click();
  await dialog.waitFor({ state: 'detached' });
}

/**
 * Presses `key` until the focus comes back to the first element it reached,
 * checking after each press that it is inside `dialog`. Returns the elements
 * met (their tag and name), or fails on the first press that left.
 */
async function walk(page, dialog, key) {
  await page.evaluate(() => {
    window.__walk = { ids: new WeakMap(), next: 0 };
  });
  const met = [];
  let first = null;
  for (let i = 0; i < 150; i++) {
    await page.keyboard.press(key);
    const here = await dialog.evaluate((box) => {
      const el = document.activeElement;
      const w = window.__walk;
      if (!w.ids.has(el)) w.ids.set(el, w.next++);
      const name = el.getAttribute('aria-label') ?? el.labels?.[0]?.textContent ?? el.textContent ?? '';
      return { inside: box.contains(el), id: w.ids.get(el), what: `${el.tagName.toLowerCase()} ${name.trim().slice(0, 40)}` };
    });
    assert.ok(here.inside, `${key} #${i + 1} left the dialog for ${here.what} (after ${met.join(' | ')})`);
    if (first === null) first = here.id;
    else if (here.id === first && met.length > 1) return met;
    if (met.at(-1) !== here.what) met.push(here.what);
  }
  assert.fail(`${key} never came back to where it started: ${met.join(' | ')}`);
}

/**
 * Runs `check` on every dialog of the table (opened by the keyboard) and then
 * on the password chooser; a dialog that fails is named, the page loaded again
 * for the next, and every failure reported at the end.
 */
async function everyDialog(check) {
  const failed = [];
  await fresh(main.page);
  for (const row of dialogs) {
    try {
      const { opener, dialog } = await openByKeyboard(main.page, row);
      await check({ page: main.page, opener, dialog, row });
    } catch (e) {
      failed.push(`${row.name}: ${e.message}`);
      await fresh(main.page);
    }
  }
  const chooser = own.page.getByRole('dialog', { name: 'Choisir mon mot de passe', exact: true });
  try {
    await check({ page: own.page, opener: null, dialog: chooser, row: { name: 'Choisir mon mot de passe' } });
  } catch (e) {
    failed.push(`Choisir mon mot de passe: ${e.message}`);
  }
  assert.deepEqual(failed, []);
  noProblems(main.problems);
  noProblems(own.problems);
}

test('every dialog takes the focus when it opens', async () => {
  await everyDialog(async ({ page, dialog, row }) => {
    assert.ok(await focusComesInto(page, dialog), 'the focus stayed outside');
    if (row.close) await closeWithButton(dialog, row.close);
  });
});

test('Tab and Shift+Tab go round inside every dialog, never into the page behind', async () => {
  await everyDialog(async ({ page, dialog, row }) => {
    await focusComesInto(page, dialog);
    for (const key of ['Tab', 'Shift+Tab']) {
      const met = await walk(page, dialog, key);
      assert.ok(met.some((m) => m.startsWith('button')), `${key} met no button: ${met.join(' | ')}`);
    }
    if (row.close) await closeWithButton(dialog, row.close);
  });
});

test('Escape closes every dialog and gives the focus back to what opened it', async () => {
  await everyDialog(async ({ page, opener, dialog }) => {
    await focusComesInto(page, dialog);
    if (opener === null) {
      // The password a new profile must choose cannot be escaped, however often Escape is pressed.
      for (let i = 0; i < 3; i++) await page.keyboard.press('Escape');
      await page.waitForTimeout(100);
      assert.equal(await dialog.isVisible(), true, 'Escape closed it');
      assert.ok(await holdsFocus(dialog), 'the focus left it');
      return;
    }
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached', timeout: 2000 });
    let back = false;
    for (let i = 0; i < 40 && !back; i++) {
      back = await opener.evaluate((el) => el === document.activeElement).catch(() => false);
      if (!back) await page.waitForTimeout(50);
    }
    const where = await page.evaluate(() => `${document.activeElement?.tagName} ${document.activeElement?.textContent?.trim().slice(0, 40)}`);
    assert.ok(back, `the focus went to ${where}`);
  });
});

test("the invoice mail's whole dialog and its \"Envoyer\" are in the window at 900 × 600", async () => {
  const { page, problems } = main;
  await fresh(page);
  const { dialog } = await openByKeyboard(page, dialogs[1]);
  await dialog.getByText('jeanne.durand@exemple.fr', { exact: true }).waitFor();
  const send = dialog.getByRole('button', { name: 'Envoyer', exact: true });
  const box = await send.boundingBox();
  assert.ok(box.y >= 0 && box.y + box.height <= size.height && box.x + box.width <= size.width, JSON.stringify(box));
  // Drawn there and not hidden under anything: the point at its centre is the button.
  const seen = await send.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
  });
  assert.ok(seen, 'Envoyer is covered or cut');
  const frame = await dialog.boundingBox();
  assert.ok(frame.y >= 0 && frame.y + frame.height <= size.height, `the dialog runs out of the window: ${JSON.stringify(frame)}`);
  await closeWithButton(dialog, 'Annuler');
  noProblems(problems);
});

test('"Effacer" of a yes-or-no question leaves the focus in its group', async () => {
  const { page, host, problems } = main;
  await fresh(page);
  const paul = await hostOk(host, 'patient_create', { input: blank(patientKeys, { first_name: 'Paul', last_name: 'Morel' }) });
  await hostOk(host, 'consultation_create', {
    patientId: paul.id,
    input: blank(consultationKeys, {
      consultation_date: '2026-11-18', reason: 'Douleur bas du dos / lombalgie', reason_category: 'lombalgie',
      status: 'final', note_mode: 'structured', triage_answers: '{"rf_fever":"yes"}',
    }),
  });
  await openPatient(page, 'Morel Paul', 'Paul Morel');
  await card(page, 'Consultations').getByRole('button').first().click();
  await heading(page, 'Consultation').waitFor();
  const fever = page.getByRole('group', { name: 'Fièvre associée ?', exact: true });
  const clear = fever.getByRole('button', { name: 'Effacer', exact: true });
  await clear.focus();
  await page.keyboard.press('Enter');
  await clear.waitFor({ state: 'detached' });
  assert.equal(await fever.getByLabel('Oui').isChecked(), false);
  assert.ok(await holdsFocus(fever), 'the focus left the question');
  // From there the keyboard answers again.
  await page.keyboard.press('Space');
  assert.equal(await fever.getByLabel('Oui').isChecked(), true);
  noProblems(problems);
});
