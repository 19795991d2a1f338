// The screens at the window's minimum size, 900 × 600, and with the keyboard
// alone: what a new user meets first (the recovery key, the settings frame, a
// refused form, the floating button) and what a keyboard user needs (one Tab
// stop per radio group, a focusable journal, visible focus rings, a first
// field with the focus, Escape out of a confirmation), plus the text areas'
// form restoration. Each test has its own host and data folder.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { weakFocusRings } from './lib/contrast.mjs';
import { worldOfFile } from './lib/fixture.mjs';
import { createStoreOnHost, heading, hostOk, noProblems, openMenu, openSettings, shellMenu } from './lib/store.mjs';

const small = { width: 900, height: 600 };
const palettes = ['nuit', 'foret', 'chocolat', 'petrole', 'prune', 'olive'];

const world = worldOfFile();

const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement);

function patientInput(fields) {
  const keys = [
    'first_name', 'last_name', 'date_of_birth', 'sex', 'phone', 'email', 'address_line', 'postal_code', 'city',
    'profession', 'weight_kg', 'height_cm', 'emergency_contact_name', 'emergency_contact_phone', 'gp_name',
    'gp_first_name', 'gp_phone', 'gp_email', 'history_medical', 'history_surgical', 'history_trauma', 'history_family',
    'allergies', 'current_treatments', 'general_note',
  ];
  return Object.fromEntries(keys.map((k) => [k, fields[k] ?? '']));
}

/** A new store made on the host, `prepare(host)` to put data in it, then the page on its shell. */
async function openShell(prepare = async () => undefined) {
  const session = await world.session(small);
  await createStoreOnHost(session.host);
  const prepared = await prepare(session.host);
  await session.page.goto(world.origin);
  await shellMenu(session.page).waitFor();
  return { ...session, prepared };
}

/** A store with one patient, and the page on that patient's file. */
async function openPatientFile() {
  const { prepared: patient, ...session } = await openShell((host) =>
    hostOk(host, 'patient_create', { input: patientInput({ first_name: 'Jeanne', last_name: 'Martin', sex: 'F' }) }),
  );
  await session.page.getByRole('button', { name: /^Martin Jeanne/ }).click();
  await heading(session.page, 'Jeanne Martin').waitFor();
  return { ...session, patient };
}

/** The description of the focused element: its role or tag and its accessible name. */
const focusedName = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    const name = el.getAttribute('aria-label') ?? el.textContent?.trim() ?? '';
    return `${el.getAttribute('role') ?? el.tagName.toLowerCase()} ${name}`;
  });

test('the recovery key breaks only between its groups of four', async () => {
  const { page, problems } = await world.session(small);
  await page.goto(world.origin);
  await heading(page, 'Protégez vos dossiers').waitFor();
  await page.getByLabel("Code d'ouverture", { exact: true }).fill('la marée monte vite');
  await page.getByLabel('Confirmer le code', { exact: true }).fill('la marée monte vite');
  await page.getByRole('button', { name: 'Créer mon coffre' }).click();
  await heading(page, 'Votre clé de secours').waitFor();
  const box = page.getByTestId('recovery-key');
  const key = (await box.textContent()).trim();
  assert.match(key, /^[0-9A-F]{4}(-[0-9A-F]{4}){9}$/);

  // The line of every character, read from the layout.
  const lines = await box.evaluate((el) => {
    const tops = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        if (/\s/.test(node.data[i])) continue;
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        tops.push(Math.round(range.getBoundingClientRect().top));
      }
    }
    return tops;
  });
  assert.equal(lines.length, key.length);
  assert.ok(new Set(lines).size > 1, 'the key is expected to take more than one line at this size');
  let at = 0;
  for (const group of key.split('-')) {
    const groupLines = new Set(lines.slice(at, at + group.length));
    assert.equal(groupLines.size, 1, `group ${group} is split over two lines`);
    at += group.length + 1;
  }
  await world.screenshot(page, 'review-recovery-key.png');
  noProblems(problems);
});

test('Réglages › Apparence fits the window: the wheel over the panel never moves the page', async () => {
  const { page, problems } = await openShell();
  await openSettings(page, 'Apparence');
  await page.getByRole('radiogroup', { name: "Fond de l'écran de verrouillage" }).waitFor();
  const title = heading(page, 'Réglages');

  for (const size of [small, { width: 1200, height: 800 }]) {
    await page.setViewportSize(size);
    const sizes = await page.evaluate(() => ({
      document: document.scrollingElement.scrollHeight,
      window: window.innerHeight,
    }));
    assert.equal(sizes.document, sizes.window, `the page is taller than a ${size.width} × ${size.height} window`);
    await page.getByRole('radiogroup', { name: 'Gamme de couleurs' }).hover();
    for (let i = 0; i < 6; i++) await page.mouse.wheel(0, 600);
    await page.waitForFunction(() => document.querySelector('.settings-panels').scrollTop > 0);
    assert.equal(await page.evaluate(() => window.scrollY), 0);
    assert.ok((await title.boundingBox()).y >= 0, 'the title left the window');
  }
  await page.setViewportSize(small);
  await world.screenshot(page, 'review-appearance.png');
  noProblems(problems);
});

test('a refused patient form puts the focus on the refused field, marked invalid, its message beside it', async () => {
  const { page, problems } = await openShell();
  await page.getByRole('button', { name: 'Nouveau patient' }).click();
  await heading(page, 'Nouveau patient').waitFor();
  await page.getByLabel('Poids (kg)', { exact: true }).fill('900');
  // Enter in "Nom", at the top of the form, submits it.
  const lastName = page.getByLabel('Nom', { exact: true }).first();
  await lastName.fill('Martin');
  await lastName.press('Enter');
  const message = 'Champ « Poids » : valeur invraisemblable (entre 1 et 500).';
  const alert = page.getByRole('alert').filter({ hasText: message });
  await alert.waitFor();

  const weight = page.getByLabel('Poids (kg)', { exact: true });
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-invalid') === 'true');
  assert.equal(await isFocused(weight), true);
  assert.equal(await weight.getAttribute('aria-invalid'), 'true');
  const describedBy = await weight.getAttribute('aria-describedby');
  assert.ok(describedBy, 'the field names its message');
  assert.equal((await page.locator(`[id="${describedBy}"]`).textContent()).trim(), message);
  assert.equal(await page.getByRole('alert').count(), 1, 'the message is shown once');
  // Both in the window, the message right under the field.
  const field = await weight.boundingBox();
  const line = await alert.boundingBox();
  for (const box of [field, line]) assert.ok(box.y >= 0 && box.y + box.height <= small.height, JSON.stringify(box));
  assert.ok(line.y >= field.y + field.height && line.y - (field.y + field.height) < 24, 'the message is beside the field');
  // The other fields are not marked.
  assert.equal(await page.locator('[aria-invalid="true"]').count(), 1);
  await world.screenshot(page, 'review-refused-form.png');

  // Mended, the form is accepted.
  await weight.fill('62');
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await heading(page, 'Martin').waitFor();
  noProblems(problems);
});

test('the "Retour en haut" button leaves room for the fields under it', async () => {
  const { page, problems } = await openPatientFile();
  await page.evaluate(() => localStorage.setItem('zuvi.noteMode', 'structured'));
  await page.getByRole('button', { name: 'Nouvelle consultation' }).click();
  await heading(page, 'Consultation').waitFor();
  await page.getByLabel('Motif de consultation (questionnaire)').selectOption({ label: 'Douleur bas du dos / lombalgie' });
  const tried = page.getByRole('group', { name: "Qu'avez-vous déjà essayé ?" });
  await tried.getByLabel('Autre').check();
  const other = tried.getByLabel("Qu'avez-vous déjà essayé ? : précisez");
  await other.fill('Bouillotte');
  // The precision field at the very bottom of the window, where the button stands.
  await other.evaluate((el) => el.scrollIntoView({ block: 'end' }));
  const button = page.getByRole('button', { name: 'Retour en haut' });
  await button.waitFor();
  const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  assert.equal(overlaps(await button.boundingBox(), await other.boundingBox()), false, 'the button covers "Autre"');
  await world.screenshot(page, 'review-back-to-top.png');

  // Nothing that takes input is under the button, wherever the page stands.
  const covered = await page.evaluate(() => {
    const button = document.querySelector('.back-to-top').getBoundingClientRect();
    const hits = new Set();
    const end = document.scrollingElement.scrollHeight - window.innerHeight;
    for (let y = 401; y <= end + 40; y += 40) {
      window.scrollTo(0, Math.min(y, end));
      for (const el of document.querySelectorAll('input, select, textarea, button, label')) {
        if (el.classList.contains('back-to-top')) continue;
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) continue;
        if (r.left < button.right && button.left < r.right && r.top < button.bottom && button.top < r.bottom) {
          hits.add(el.getAttribute('aria-label') ?? el.textContent.trim().slice(0, 40));
        }
      }
    }
    return [...hits];
  });
  assert.deepEqual(covered, []);
  noProblems(problems);
});

test('keyboard: each option group of the rights editor is one Tab stop, its options under the arrow keys', async () => {
  const { page, problems } = await openShell();
  await openSettings(page, 'Rempla & Collab');
  await page.getByRole('button', { name: 'Ajouter un praticien' }).click();
  const form = page.locator('form').filter({ has: page.getByRole('button', { name: 'Créer le profil' }) });
  const presets = form.getByRole('radiogroup', { name: 'Profil type' });
  await presets.getByRole('radio', { name: 'Collaborateur' }).focus();

  // From the chosen preset to the submit button: one stop per group, help buttons between.
  const stops = [];
  for (let i = 0; i < 20; i++) {
    stops.push(await focusedName(page));
    if (stops.at(-1) === 'button Créer le profil') break;
    await page.keyboard.press('Tab');
  }
  assert.deepEqual(stops, [
    'radio Collaborateur',
    'button Aide : Dossiers patients des autres',
    'radio Lecture seule',
    'button Aide : Notes des autres praticiens',
    'radio Lecture seule',
    'radio Aucun droit',
    'radio La sienne',
    'button Aide : Carnet de contacts des autres',
    'radio Lecture seule',
    'button Aide : Modèles de texte des autres',
    'radio Lecture seule',
    'button Créer le profil',
  ]);

  // Arrows move and choose, wrapping at both ends; Home and End reach the ends.
  const agenda = form.getByRole('radiogroup', { name: 'Agenda des autres' });
  const checked = async () => (await agenda.getByRole('radio', { checked: true }).textContent()).trim();
  await agenda.getByRole('radio', { name: 'Aucun droit' }).focus();
  const steps = [
    ['ArrowRight', 'Lecture seule'],
    ['ArrowDown', 'Modification'],
    ['ArrowRight', 'Aucun droit'],
    ['ArrowLeft', 'Modification'],
    ['Home', 'Aucun droit'],
    ['End', 'Modification'],
    ['ArrowUp', 'Lecture seule'],
  ];
  for (const [key, expected] of steps) {
    await page.keyboard.press(key);
    assert.equal(await checked(), expected, key);
    assert.equal(await focusedName(page), `radio ${expected}`, key);
    assert.deepEqual(
      await agenda.getByRole('radio').evaluateAll((els) => els.map((e) => e.tabIndex)),
      ['Aucun droit', 'Lecture seule', 'Modification'].map((l) => (l === expected ? 0 : -1)),
    );
  }
  // A hand-made choice leaves no preset chosen: the first card keeps the group's one stop.
  await form.getByText('Accès personnalisés : réglés à la main ci-dessous.').waitFor();
  assert.deepEqual(await presets.getByRole('radio').evaluateAll((els) => els.map((e) => e.tabIndex)), [0, -1]);
  await presets.getByRole('radio', { name: 'Remplaçant' }).focus();
  await page.keyboard.press('ArrowLeft');
  assert.equal(await presets.getByRole('radio', { name: 'Collaborateur' }).getAttribute('aria-checked'), 'true');
  assert.equal(await checked(), 'Aucun droit');
  await world.screenshot(page, 'review-rights-keyboard.png');
  noProblems(problems);
});

test('keyboard: the activity journal takes the focus and scrolls with the keys', async () => {
  // Forty creations: more lines than the list shows at once.
  const { page, problems } = await openShell(async (host) => {
    for (let i = 0; i < 40; i++) {
      await hostOk(host, 'patient_create', { input: patientInput({ last_name: `Patient ${i}` }) });
    }
  });
  await openSettings(page, 'Rempla & Collab');
  await page.getByRole('button', { name: "Voir le journal d'activité" }).click();
  const journal = page.getByRole('list', { name: "Journal d'activité" });
  await journal.getByRole('listitem').nth(39).waitFor({ state: 'attached' });

  await page.getByLabel('Praticien', { exact: true }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await isFocused(journal), true);
  assert.equal(await journal.getAttribute('tabindex'), '0');
  const scrollTop = () => journal.evaluate((el) => el.scrollTop);
  assert.equal(await scrollTop(), 0);
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => document.activeElement.scrollTop > 0);
  await page.keyboard.press('End');
  await page.waitForFunction(
    () => document.activeElement.scrollTop + document.activeElement.clientHeight >= document.activeElement.scrollHeight - 1,
  );
  await world.screenshot(page, 'review-journal-focus.png');
  noProblems(problems);
});

test('keyboard: every focus ring stands out 3:1 from its background in every palette', async () => {
  const { page, problems } = await openPatientFile();
  const weak = {};
  for (const palette of palettes) {
    await page.evaluate((id) => {
      if (id === 'nuit') document.documentElement.removeAttribute('data-theme');
      else document.documentElement.setAttribute('data-theme', id);
    }, palette);
    // The patient file (menu, buttons, note fields, text area, the deletion) and the practitioner form
    // (settings list, fields, help buttons, option groups, cards).
    await openMenu(page, 'Patients');
    await page.getByRole('button', { name: /^Martin Jeanne/ }).click();
    await heading(page, 'Jeanne Martin').waitFor();
    const onFile = await weakFocusRings(page, 30);
    await openSettings(page, 'Rempla & Collab');
    await page.getByRole('button', { name: 'Ajouter un praticien' }).click();
    const onForm = await weakFocusRings(page, 45);
    if (onFile.length + onForm.length > 0) weak[palette] = [...onFile, ...onForm];
  }
  assert.deepEqual(weak, {});
  noProblems(problems);
});

test('keyboard: the first start and the recovery screens open with the focus on their first field', async () => {
  const { page, host, problems } = await world.session(small);
  await page.goto(world.origin);
  await heading(page, 'Protégez vos dossiers').waitFor();
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await isFocused(page.getByLabel("Code d'ouverture", { exact: true })), true);

  await createStoreOnHost(host);
  await hostOk(host, 'vault_lock');
  await page.goto(world.origin);
  await heading(page, 'Talvero Zuvi').waitFor();
  await page.getByRole('button', { name: 'Code oublié ?' }).click();
  await heading(page, 'Retrouver mes dossiers').waitFor();
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await isFocused(page.getByLabel('Clé de secours', { exact: true })), true);
  noProblems(problems);
});

test('keyboard: Escape cancels the inline delete confirmations and gives the focus back', async () => {
  const { page, host, patient, problems } = await openPatientFile();
  const askFile = page.getByRole('button', { name: 'Supprimer ce dossier' });
  const typed = page.getByLabel('Saisir le nom du patient pour confirmer', { exact: true });
  await askFile.focus();
  await page.keyboard.press('Enter');
  await typed.waitFor();
  assert.equal(await isFocused(typed), true);
  await page.keyboard.type('jeanne');
  await world.screenshot(page, 'review-delete-confirmation.png');
  await page.keyboard.press('Escape');
  await typed.waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('button', { name: 'Supprimer définitivement' }).count(), 0);
  assert.equal(await isFocused(askFile), true);
  // Opened again, it starts empty.
  await page.keyboard.press('Enter');
  assert.equal(await typed.inputValue(), '');
  await page.keyboard.press('Escape');

  await page.getByRole('button', { name: 'Nouvelle consultation' }).click();
  await heading(page, 'Consultation').waitFor();
  const askNote = page.getByRole('button', { name: 'Supprimer cette consultation' });
  await askNote.focus();
  await page.keyboard.press('Enter');
  const confirmNote = page.getByRole('button', { name: 'Confirmer la suppression' });
  await confirmNote.waitFor();
  // The safe choice has the focus, so Enter does not delete.
  assert.equal(await isFocused(page.getByRole('button', { name: 'Annuler' })), true);
  await page.keyboard.press('Escape');
  await confirmNote.waitFor({ state: 'detached' });
  assert.equal(await isFocused(askNote), true);
  assert.equal((await hostOk(host, 'consultation_list', { patientId: patient.id })).length, 1);
  noProblems(problems);
});

test('the note text areas ask the engine not to keep their text for form restoration', async () => {
  const { page, problems } = await openPatientFile();
  const offOnScreen = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('textarea, input:not([type=checkbox]):not([type=radio]):not([type=file])')].map(
        (el) => [el.getAttribute('aria-label') ?? el.labels?.[0]?.textContent ?? el.tagName, el.getAttribute('autocomplete')],
      ),
    );
  const file = await offOnScreen();
  assert.equal(file.filter(([, v]) => v !== 'off').length, 0, JSON.stringify(file));
  assert.equal(await page.locator('textarea').count(), 7);

  await page.getByRole('button', { name: 'Nouvelle consultation' }).click();
  await heading(page, 'Consultation').waitFor();
  const note = await offOnScreen();
  assert.equal(note.filter(([, v]) => v !== 'off').length, 0, JSON.stringify(note));
  assert.equal(await page.locator('textarea').count(), 4);

  // The questionnaire's own fields too.
  await openSettings(page, 'Consultations');
  await page.getByLabel('Type de note', { exact: true }).selectOption({ label: 'Questionnaire structuré' });
  await openMenu(page, 'Patients');
  await page.getByRole('button', { name: /^Martin Jeanne/ }).click();
  await page.getByRole('button', { name: 'Nouvelle consultation' }).click();
  await page.getByLabel('Motif de consultation (questionnaire)').selectOption({ label: 'Douleur bas du dos / lombalgie' });
  await page.getByRole('group', { name: "Qu'avez-vous déjà essayé ?" }).getByLabel('Autre').check();
  const questionnaire = await offOnScreen();
  assert.ok(questionnaire.length > 3);
  assert.equal(questionnaire.filter(([, v]) => v !== 'off').length, 0, JSON.stringify(questionnaire));
  noProblems(problems);
});
