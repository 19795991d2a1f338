// The session screens in Chromium against a real host: creating the store,
// the recovery key, locking, wrong codes and the lock-out, recovery, the
// change of the opening code, the inactivity lock, text typed just before a
// lock kept, the recovery key printed alone, and the palette kept over a
// reload. Each test has its own host and data folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { heading } from './lib/store.mjs';

const goodCode = 'la marée monte vite';
const keyShape = /^[0-9A-F]{4}(-[0-9A-F]{4}){9}$/;

const world = worldOfFile();

const codeInput = (page) => page.getByLabel("Code d'ouverture", { exact: true });
const alertLine = (page) => page.getByRole('alert');
const shellMenu = (page) => page.getByRole('navigation', { name: 'Navigation principale' });

async function vaultState(host) {
  const reply = await host.command('vault_status');
  assert.ok(Object.hasOwn(reply, 'ok'), JSON.stringify(reply));
  return reply.ok;
}

/** First start up to the recovery key's screen; resolves with the key shown. */
async function showRecoveryKey(page, code = goodCode) {
  await page.goto(world.origin);
  await heading(page, 'Protégez vos dossiers').waitFor();
  await codeInput(page).fill(code);
  await page.getByLabel('Confirmer le code', { exact: true }).fill(code);
  await page.getByRole('button', { name: 'Créer mon coffre' }).click();
  await heading(page, 'Votre clé de secours').waitFor();
  return (await page.getByTestId('recovery-key').textContent()).trim();
}

/** First start through the screens; resolves with the recovery key shown. */
async function createStore(page, code = goodCode) {
  const key = await showRecoveryKey(page, code);
  await page.getByRole('checkbox', { name: "J'ai noté ma clé de secours dans un endroit sûr" }).check();
  await page.getByRole('button', { name: 'Continuer' }).click();
  await shellMenu(page).waitFor();
  return key;
}

async function lockNow(page) {
  await page.getByRole('button', { name: 'Verrouiller maintenant' }).click();
  await heading(page, 'Talvero Zuvi').waitFor();
}

async function unlockWith(page, code) {
  await codeInput(page).fill(code);
  await page.getByRole('button', { name: 'Ouvrir', exact: true }).click();
}

function noProblems(problems) {
  // The web view asks for a favicon the page does not have; nothing else may fail.
  const real = problems.filter((p) => !/status of 404/.test(p));
  assert.deepEqual(real, []);
}

test('first start shows the creation screen; mismatched entries send nothing; a weak code gets the native reason', async () => {
  const { page, host, calls, problems } = await world.session();
  await page.goto(world.origin);
  await heading(page, 'Protégez vos dossiers').waitFor();
  assert.deepEqual(calls, ['vault_status']);

  await codeInput(page).fill('une phrase longue');
  await page.getByLabel('Confirmer le code', { exact: true }).fill('une phrase longe');
  await page.getByRole('button', { name: 'Créer mon coffre' }).click();
  await assert.doesNotReject(alertLine(page).filter({ hasText: 'Les deux codes ne correspondent pas.' }).waitFor());
  assert.deepEqual(calls, ['vault_status']);

  await codeInput(page).fill('abc');
  await page.getByLabel('Confirmer le code', { exact: true }).fill('abc');
  await page.getByRole('button', { name: 'Créer mon coffre' }).click();
  await alertLine(page).filter({ hasText: 'Le code doit comporter au moins 8 caractères.' }).waitFor();
  assert.deepEqual(calls, ['vault_status', 'code_strength']);
  assert.equal((await vaultState(host)).state, 'uninitialized');
  noProblems(problems);
});

test('a good code shows the recovery key once; nothing is stored before "Continuer", which opens the shell', async () => {
  const { page, host, problems } = await world.session();
  await page.goto(world.origin);
  await heading(page, 'Protégez vos dossiers').waitFor();
  await codeInput(page).fill(goodCode);
  await page.getByLabel('Confirmer le code', { exact: true }).fill(goodCode);
  await page.getByRole('button', { name: 'Créer mon coffre' }).click();
  await heading(page, 'Votre clé de secours').waitFor();
  assert.match((await page.getByTestId('recovery-key').textContent()).trim(), keyShape);

  const carryOn = page.getByRole('button', { name: 'Continuer' });
  assert.equal(await carryOn.isDisabled(), true);
  assert.equal((await vaultState(host)).state, 'uninitialized');
  await page.getByRole('checkbox').check();
  assert.equal(await carryOn.isEnabled(), true);
  await carryOn.click();
  await shellMenu(page).waitFor();
  assert.equal((await vaultState(host)).state, 'unlocked');

  const entries = await shellMenu(page).getByRole('button').allTextContents();
  assert.deepEqual(
    entries.map((e) => e.trim()),
    ['Patients', 'Agenda', 'Rappels de RDV', 'Carnet', 'Modèles', 'Factures', 'Comptabilité', 'Réglages', 'Manuel'],
  );
  assert.equal(await shellMenu(page).getByRole('button', { name: 'Patients' }).getAttribute('aria-current'), 'page');
  await heading(page, 'Patients').waitFor();
  const shot = await world.screenshot(page, 'shell.png');

  await shellMenu(page).getByRole('button', { name: 'Réglages' }).click();
  const sections = page.getByRole('navigation', { name: 'Rubriques des réglages' });
  await sections.getByRole('button', { name: 'Migration' }).waitFor();
  assert.deepEqual(
    (await sections.getByRole('button').allTextContents()).map((s) => s.trim()),
    [
      'Profil de facturation', 'E-mail', 'Agenda et rappels', 'Consultations', 'Rempla & Collab', 'Apparence',
      'Mises à jour', 'Comptabilité', 'Mot de passe', 'Sauvegardes', 'Migration',
    ],
  );
  assert.ok(shot.endsWith('shell.png'));
  noProblems(problems);
});

test('"Imprimer" prints the recovery key alone, on one page, without the screen around it', async () => {
  const { page, problems } = await world.session();
  const key = await showRecoveryKey(page);

  // A4 as the print dialog gives it, backgrounds printed as the web view does.
  const pdf = await page.pdf({ format: 'A4', printBackground: true });
  const folder = mkdtempSync(join(tmpdir(), 'zuvi-print-'));
  try {
    const file = join(folder, 'cle.pdf');
    writeFileSync(file, pdf);
    const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
    assert.match(info, /^Pages:\s+1$/m);
    const text = execFileSync('pdftotext', ['-layout', '-enc', 'UTF-8', file, '-'], { encoding: 'utf8' });
    assert.ok(text.replace(/\s+/g, '').includes(key), text);
    for (const chrome of ['Imprimer', 'Continuer', "J'ai noté ma clé", 'Elle ne sera plus jamais affichée']) {
      assert.ok(!text.includes(chrome), `printed: ${chrome}`);
    }
    // Nothing but white behind the key: the palette's background and the illustration stay on screen.
    await page.emulateMedia({ media: 'print' });
    const backgrounds = await page.evaluate(() =>
      [...document.querySelectorAll('body, body *')]
        .filter((e) => e.getClientRects().length > 0)
        .map((e) => getComputedStyle(e))
        .filter((s) => s.backgroundImage !== 'none' || !/^rgba?\(255, 255, 255|^rgba\(0, 0, 0, 0\)/.test(s.backgroundColor))
        .map((s) => s.backgroundColor + ' ' + s.backgroundImage),
    );
    assert.deepEqual(backgrounds, []);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
  noProblems(problems);
});

test('lock; a wrong code; the fifth counts down; after the host clock moves on the right code opens', async (t) => {
  const { page, host, calls, problems } = await world.session({ clock: '2026-11-07T09:00:00' });
  await createStore(page);
  await lockNow(page);
  assert.equal((await vaultState(host)).state, 'locked');

  // A fresh load of the unlock screen, for the first-paint figure and the screenshot.
  await page.goto(world.origin);
  await codeInput(page).waitFor();
  // The loading phase draws nothing, so the first contentful paint is the unlock screen's.
  const paint = await page.evaluate(
    () =>
      new Promise((resolve) => {
        new PerformanceObserver((list) => {
          const fcp = list.getEntries().find((e) => e.name === 'first-contentful-paint');
          if (fcp) resolve(Math.round(fcp.startTime));
        }).observe({ type: 'paint', buffered: true });
        setTimeout(() => resolve(null), 5000);
      }),
  );
  t.diagnostic(`first paint of the unlock screen: ${paint} ms after navigation`);
  await world.screenshot(page, 'unlock.png');

  for (let attempt = 1; attempt <= 4; attempt++) {
    await unlockWith(page, `mauvais code ${attempt}`);
    await alertLine(page).filter({ hasText: 'Code incorrect.' }).waitFor();
    assert.equal(await codeInput(page).inputValue(), '');
    await page.getByRole('button', { name: 'Ouvrir', exact: true }).isEnabled();
  }
  await unlockWith(page, 'mauvais code 5');
  await alertLine(page).filter({ hasText: /^Trop d'essais\. Réessayez dans (30|29) s\.$/ }).waitFor();
  assert.equal(await codeInput(page).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Ouvrir', exact: true }).isDisabled(), true);

  // The host keeps the wait: a new page is told it by vault_status.
  const before = calls.filter((c) => c === 'vault_unlock').length;
  await page.reload();
  await alertLine(page).filter({ hasText: /^Trop d'essais\. Réessayez dans \d+ s\.$/ }).waitFor();
  assert.equal(await codeInput(page).isDisabled(), true);
  assert.ok((await vaultState(host)).lockoutSecs > 0);

  await host.setClock('2026-11-07T09:02:00');
  assert.equal((await vaultState(host)).lockoutSecs, 0);
  await page.reload();
  await codeInput(page).waitFor();
  assert.equal(await codeInput(page).isEnabled(), true);
  assert.equal(await alertLine(page).count(), 0);
  await unlockWith(page, goodCode);
  await shellMenu(page).waitFor();
  assert.equal(calls.filter((c) => c === 'vault_unlock').length, before + 1);
  assert.equal((await vaultState(host)).state, 'unlocked');
  noProblems(problems);
});

test('a forgotten code is replaced through the recovery key', async () => {
  const { page, host, problems } = await world.session();
  const key = await createStore(page);
  await lockNow(page);
  await page.getByRole('button', { name: 'Code oublié ?' }).click();
  await heading(page, 'Retrouver mes dossiers').waitFor();

  const fill = async (recovery, code, again = code) => {
    await page.getByLabel('Clé de secours', { exact: true }).fill(recovery);
    await page.getByLabel("Nouveau code d'ouverture", { exact: true }).fill(code);
    await page.getByLabel('Confirmer le nouveau code', { exact: true }).fill(again);
    await page.getByRole('button', { name: 'Récupérer mes dossiers' }).click();
  };
  const wrongKey = key.replace(/^./, (c) => (c === 'A' ? 'B' : 'A'));
  await fill(wrongKey, 'un nouveau code sûr');
  await alertLine(page).filter({ hasText: 'Clé de secours incorrecte.' }).waitFor();
  assert.equal(await page.getByLabel('Clé de secours', { exact: true }).inputValue(), wrongKey);

  await fill(key.toLowerCase(), 'un nouveau code sûr');
  await shellMenu(page).waitFor();
  await lockNow(page);
  await unlockWith(page, goodCode);
  await alertLine(page).filter({ hasText: 'Code incorrect.' }).waitFor();
  await unlockWith(page, 'un nouveau code sûr');
  await shellMenu(page).waitFor();
  assert.equal((await vaultState(host)).state, 'unlocked');
  noProblems(problems);
});

test('the opening code changes in the settings', async () => {
  const { page, problems } = await world.session();
  await createStore(page);
  await shellMenu(page).getByRole('button', { name: 'Réglages' }).click();
  await page.getByRole('navigation', { name: 'Rubriques des réglages' }).getByRole('button', { name: 'Mot de passe' }).click();
  await page.getByText("C'est le mot de passe que vous saisissez à l'ouverture du logiciel.", { exact: false }).waitFor();

  await page.getByLabel('Mot de passe actuel', { exact: true }).fill('pas le bon code');
  await page.getByLabel('Nouveau mot de passe', { exact: true }).fill('le code de demain');
  await page.getByLabel('Confirmer le nouveau mot de passe', { exact: true }).fill('le code de demain');
  await page.getByRole('button', { name: 'Changer le mot de passe' }).click();
  await alertLine(page).filter({ hasText: 'Code incorrect.' }).waitFor();

  await page.getByLabel('Mot de passe actuel', { exact: true }).fill(goodCode);
  await page.getByLabel('Nouveau mot de passe', { exact: true }).fill('le code de demain');
  await page.getByLabel('Confirmer le nouveau mot de passe', { exact: true }).fill('le code de demain');
  await page.getByRole('button', { name: 'Changer le mot de passe' }).click();
  await page.getByRole('status').filter({ hasText: 'Mot de passe changé. Utilisez-le dès la prochaine ouverture.' }).waitFor();

  await lockNow(page);
  await unlockWith(page, 'le code de demain');
  await shellMenu(page).waitFor();
  noProblems(problems);
});

test('75 minutes without input lock the store', async () => {
  const { page, host, problems } = await world.session();
  await page.clock.install();
  await createStore(page);
  const minute = 60_000;
  await page.clock.fastForward(74 * minute);
  await page.mouse.move(300, 300);
  await page.mouse.move(320, 310);
  await page.clock.fastForward(74 * minute);
  assert.equal((await vaultState(host)).state, 'unlocked');
  await shellMenu(page).waitFor();
  await page.clock.fastForward(minute + 1000);
  await heading(page, 'Talvero Zuvi').waitFor();
  assert.equal((await vaultState(host)).state, 'locked');
  noProblems(problems);
});

async function hostOk(host, cmd, args = {}) {
  const reply = await host.command(cmd, args);
  assert.ok(Object.hasOwn(reply, 'ok'), `${cmd}: ${JSON.stringify(reply)}`);
  return reply.ok;
}

/** An open store on the host with one patient, shown in the page; resolves with the patient's id. */
async function storeWithPatient(page, host) {
  await hostOk(host, 'vault_create', { code: goodCode });
  await hostOk(host, 'vault_confirm_create');
  const patient = await hostOk(host, 'patient_create', { input: { first_name: 'Jeanne', last_name: 'Martin' } });
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  return patient.id;
}

async function openFile(page) {
  await shellMenu(page).getByRole('button', { name: 'Patients' }).click();
  await page.getByRole('button', { name: /^Martin Jeanne/ }).click();
  await heading(page, 'Jeanne Martin').waitFor();
}

// Where text is typed, and where the store keeps it.
const typedFields = [
  {
    where: 'a patient note',
    open: openFile,
    label: 'Note générale',
    stored: async (host, id) => (await hostOk(host, 'patient_get', { id })).general_note,
  },
  {
    where: 'an antecedent',
    open: openFile,
    label: 'Antécédents médicaux',
    stored: async (host, id) => (await hostOk(host, 'patient_get', { id })).history_medical,
  },
  {
    where: 'a consultation',
    open: async (page) => {
      await openFile(page);
      await page.getByRole('button', { name: 'Nouvelle consultation' }).click();
      // The new note is stored as the screen opens; its title then drops "Nouvelle".
      await heading(page, 'Consultation').waitFor();
    },
    label: 'Motif',
    stored: async (host, id) => (await hostOk(host, 'consultation_list', { patientId: id })).map((c) => c.reason).join('|'),
  },
  {
    where: 'a settings text',
    open: async (page) => {
      await shellMenu(page).getByRole('button', { name: 'Réglages' }).click();
      await page.getByRole('navigation', { name: 'Rubriques des réglages' }).getByRole('button', { name: 'Profil de facturation' }).click();
    },
    label: 'Mentions légales (une par ligne)',
    stored: async (host) => (await hostOk(host, 'billing_profile_get')).mentions,
  },
];

test('text typed just before "Verrouiller maintenant" is in the store once it is unlocked again', async () => {
  const { page, host, problems } = await world.session();
  const id = await storeWithPatient(page, host);
  for (const [i, field] of typedFields.entries()) {
    await field.open(page);
    const typed = `tapé juste avant le verrou ${i}`;
    const input = page.getByLabel(field.label, { exact: true });
    await input.fill(typed);
    await page.getByRole('button', { name: 'Verrouiller maintenant' }).click();
    await heading(page, 'Talvero Zuvi').waitFor();
    await unlockWith(page, goodCode);
    await shellMenu(page).waitFor();
    assert.equal(await field.stored(host, id), typed, field.where);
  }
  noProblems(problems);
});

test('text typed just before the inactivity lock is in the store once it is unlocked again', async () => {
  const { page, host, problems } = await world.session();
  await page.clock.install();
  const id = await storeWithPatient(page, host);
  await openFile(page);
  // The text arrives without a key or pointer event half a second before the
  // 75 minutes run out, so the lock comes before the save's own delay.
  await page.clock.fastForward(75 * 60_000 - 500);
  await page.getByLabel('Note générale', { exact: true }).fill('dernière phrase avant le verrou');
  await page.clock.fastForward(600);
  await heading(page, 'Talvero Zuvi').waitFor();
  assert.equal((await vaultState(host)).state, 'locked');
  await unlockWith(page, goodCode);
  await shellMenu(page).waitFor();
  assert.equal((await hostOk(host, 'patient_get', { id })).general_note, 'dernière phrase avant le verrou');
  noProblems(problems);
});

test('a page the window had to load again says so over the screen of the store as it is, until closed', async () => {
  const { page, host, problems } = await world.session();
  const reloaded =
    'La fenêtre a dû être rechargée : le texte saisi dans les derniers instants est peut-être à saisir de nouveau.';
  const notice = page.getByRole('alert').filter({ hasText: reloaded });
  await page.goto(world.origin);
  await heading(page, 'Protégez vos dossiers').waitFor();
  assert.equal(await notice.count(), 0);

  await hostOk(host, 'vault_create', { code: goodCode });
  await hostOk(host, 'vault_confirm_create');
  await page.goto(`${world.origin}/index.html?rechargee`);
  await shellMenu(page).waitFor();
  await notice.waitFor();
  await notice.getByRole('button', { name: 'Fermer' }).click();
  assert.equal(await notice.count(), 0);
  noProblems(problems);
});

test('the palette chosen in the settings is kept over a reload and worn by the lock screen', async () => {
  const { page, problems } = await world.session();
  await createStore(page);
  const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
  assert.equal(await theme(), null);
  await shellMenu(page).getByRole('button', { name: 'Réglages' }).click();
  await page.getByRole('navigation', { name: 'Rubriques des réglages' }).getByRole('button', { name: 'Apparence' }).click();
  const olive = page.getByRole('radio', { name: /Olive et caramel/ });
  await olive.click();
  assert.equal(await olive.getAttribute('aria-checked'), 'true');
  assert.equal(await theme(), 'olive');
  const sidebar = () =>
    page.evaluate(() => getComputedStyle(document.querySelector('.sidebar')).backgroundColor);
  const oliveSidebar = await sidebar();

  await page.reload();
  await shellMenu(page).waitFor();
  assert.equal(await theme(), 'olive');
  assert.equal(await sidebar(), oliveSidebar);
  await lockNow(page);
  assert.equal(await theme(), 'olive');

  // Back to the default removes the attribute.
  await unlockWith(page, goodCode);
  await shellMenu(page).getByRole('button', { name: 'Réglages' }).click();
  await page.getByRole('navigation', { name: 'Rubriques des réglages' }).getByRole('button', { name: 'Apparence' }).click();
  await page.getByRole('radio', { name: /Bleu nuit et corail/ }).click();
  assert.equal(await theme(), null);
  noProblems(problems);
});

test('the restore entry lists the backups of the data folder from the lock screen', async () => {
  const { page, problems } = await world.session({ clock: '2026-11-07T09:00:00' });
  await createStore(page);
  await lockNow(page);
  // The first opening of the day leaves a daily backup behind.
  await unlockWith(page, goodCode);
  await shellMenu(page).waitFor();
  await lockNow(page);
  await page.getByRole('button', { name: 'Restaurer une sauvegarde' }).click();
  await heading(page, 'Restaurer une sauvegarde').waitFor();
  const panel = page.getByRole('region', { name: 'Sauvegardes' });
  const row = panel.getByRole('listitem');
  await row.first().waitFor();
  assert.equal(await row.count(), 1);
  assert.match(await row.textContent(), /^7 novembre 2026, 09 h 0\d.*Automatique \(quotidienne\) · \d+(,\d)? (o|Ko|Mo)/);

  await row.getByRole('button', { name: /^Restaurer la sauvegarde du 7 novembre 2026, 09 h 0\d$/ }).click();
  const replace = panel.getByRole('button', { name: 'Remplacer mes données par cette sauvegarde' });
  assert.equal(await replace.isDisabled(), true);
  await panel.getByLabel('Code de cette sauvegarde').fill('un code');
  assert.equal(await replace.isEnabled(), true);
  await panel.getByRole('button', { name: 'Annuler' }).click();
  assert.equal(await replace.count(), 0);

  await page.getByRole('button', { name: 'Retour' }).click();
  await heading(page, 'Talvero Zuvi').waitFor();
  noProblems(problems);
});

test('a backup restored from the lock screen brings its data back; a wrong code empties the field', async () => {
  const { page, host, problems } = await world.session({ clock: '2026-11-07T09:00:00' });
  await createStore(page);
  await lockNow(page);
  // The first opening of the day backs the store up, before the patient below.
  await unlockWith(page, goodCode);
  await shellMenu(page).waitFor();
  const made = await host.command('patient_create', { input: { first_name: 'Anne', last_name: 'Après' } });
  assert.ok(Object.hasOwn(made, 'ok'), JSON.stringify(made));
  await lockNow(page);

  await page.getByRole('button', { name: 'Restaurer une sauvegarde' }).click();
  await heading(page, 'Restaurer une sauvegarde').waitFor();
  const panel = page.getByRole('region', { name: 'Sauvegardes' });
  await panel.getByRole('button', { name: /^Restaurer la sauvegarde du 7 novembre 2026/ }).click();
  const field = panel.getByLabel('Code de cette sauvegarde');
  const replace = panel.getByRole('button', { name: 'Remplacer mes données par cette sauvegarde' });
  await field.fill('pas le bon code du tout');
  await replace.click();
  await panel.getByText('Code incorrect.').waitFor();
  assert.equal(await field.inputValue(), '');
  assert.equal(await replace.isDisabled(), true);

  await field.fill(goodCode);
  await replace.click();
  await heading(page, 'Talvero Zuvi').waitFor();
  assert.equal((await vaultState(host)).state, 'locked');
  await unlockWith(page, goodCode);
  await shellMenu(page).waitFor();
  const list = await host.command('patient_list');
  assert.deepEqual(list.ok, []);
  const kinds = (await host.command('backup_list')).ok.map((b) => b.kind).sort();
  assert.deepEqual(kinds, ['avant-restauration', 'quotidienne']);
  noProblems(problems);
});
