// Exchange files in Chromium against two real hosts: the titulaire of one
// store exports from the Migration settings (a mismatched repetition first),
// the titulaire of another imports that file twice (the report, then only
// what was already there), and a file over the import's size limit is
// refused on the page without any command. An import that a lock of the
// page stops halfway says so once the store is open again, and the same
// file then adds the rest.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { createStoreOnHost, hostOk, lockNow, noProblems, openingCode, openSettings, unlockWith } from './lib/store.mjs';
import { chooseFile, inputBehind } from './lib/files.mjs';

const passphrase = 'lune verte sur le toit';

const world = worldOfFile();
let scratch;
before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'zuvi-exchange-'));
});
after(async () => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function openMigration(page) {
  await page.goto(world.origin);
  await page.getByRole('heading', { level: 1, name: 'Patients', exact: true }).waitFor();
  await openSettings(page, 'Migration');
  await page.getByRole('heading', { level: 2, name: 'Migration depuis Talvero', exact: true }).waitFor();
}

const count = (calls, cmd) => calls.filter((c) => c === cmd).length;

test('a file exported by one practice and imported twice by another', async () => {
  const a = await world.session({ clock: '2026-03-10T09:00:00' });
  await createStoreOnHost(a.host);
  await hostOk(a.host, 'patient_create', { input: { first_name: 'Jeanne', last_name: 'Martin' } });
  const helene = await hostOk(a.host, 'patient_create', {
    input: { first_name: 'Hélène', last_name: 'Lefèvre', date_of_birth: '1980-01-01' },
  });
  await hostOk(a.host, 'consultation_create', {
    patientId: helene.id,
    input: { consultation_date: '2026-03-01', reason: 'Lombalgie' },
  });
  await openMigration(a.page);

  const exportButton = a.page.getByRole('button', { name: 'Exporter pour Talvero', exact: true });
  assert.equal(await exportButton.isDisabled(), true);
  await a.page.locator('#ex-pass').fill(passphrase);
  await a.page.locator('#ex-again').fill(`${passphrase}!`);
  await exportButton.click();
  await a.page.getByRole('alert').filter({ hasText: 'Les deux phrases secrètes ne correspondent pas.' }).waitFor();
  assert.equal(count(a.calls, 'exchange_export'), 0);

  await a.page.locator('#ex-again').fill(passphrase);
  await exportButton.click();
  const name = 'Talvero-echange-2026-03-10.talvero';
  await a.page
    .getByRole('status')
    .filter({ hasText: `Fichier « ${name} » affiché à l'écran (Explorateur ou Finder).` })
    .waitFor();
  assert.equal(await a.page.locator('#ex-pass').inputValue(), '');
  assert.equal(await a.page.locator('#ex-again').inputValue(), '');
  const file = join(a.host.dataDir, 'echange', name);
  await world.screenshot(a.page, 'exchange-export.png');

  const b = await world.session({ clock: '2026-03-11T09:00:00' });
  await createStoreOnHost(b.host);
  await hostOk(b.host, 'patient_create', { input: { first_name: 'jeanne', last_name: 'MARTIN' } });
  // B's profile names its practitioner: the file's is left aside.
  await hostOk(b.host, 'billing_profile_set', { input: { practitioner_name: 'Roux' } });
  await openMigration(b.page);
  const importButton = b.page.getByRole('button', { name: 'Importer', exact: true });
  const report = b.page.locator('.exchange-report');
  const importOnce = async () => {
    await chooseFile(b.page.getByLabel("Fichier d'échange (.talvero)"), file);
    await b.page.locator('#im-pass').fill(passphrase);
    await importButton.click();
    await report.waitFor();
    return report.locator('li').allTextContents();
  };

  assert.deepEqual(await importOnce(), ['1 patient ajouté', '1 patient déjà présent', '1 consultation ajoutée']);
  assert.match(await report.textContent(), /^Importation terminée \(depuis talvero-zuvi\)\./);
  assert.equal(await b.page.locator('#im-pass').inputValue(), '');
  assert.equal(await (await inputBehind(b.page.getByLabel("Fichier d'échange (.talvero)"))).inputValue(), '');
  assert.equal(await importButton.isDisabled(), true);
  await world.screenshot(b.page, 'exchange-import.png');

  // A second later (the backup before each import is named by the second).
  await b.host.setClock('2026-03-11T09:05:00');
  assert.deepEqual(await importOnce(), ['2 patients déjà présents', '1 consultation déjà présente']);
  assert.equal(count(b.calls, 'exchange_import'), 2);
  const patients = await hostOk(b.host, 'patient_list', { query: null, recent: false });
  assert.deepEqual(patients.map((p) => p.last_name).sort(), ['Lefèvre', 'MARTIN']);

  // One byte over the limit: refused before reading, no command.
  const big = join(scratch, 'grand.talvero');
  writeFileSync(big, '');
  truncateSync(big, 33_554_433);
  await chooseFile(b.page.getByLabel("Fichier d'échange (.talvero)"), big);
  await b.page.locator('#im-pass').fill(passphrase);
  await importButton.click();
  await b.page
    .getByRole('alert')
    .filter({ hasText: "Ce fichier est trop volumineux pour un fichier d'échange." })
    .waitFor();
  assert.equal(count(b.calls, 'exchange_import'), 2);
  noProblems(a.problems);
  noProblems(b.problems);
});

test('an import stopped by a lock of the page says what it added, and the same file adds the rest', async () => {
  const a = await world.session({ clock: '2026-03-10T09:00:00' });
  await createStoreOnHost(a.host);
  await hostOk(a.host, 'patient_create', { input: { first_name: 'Jeanne', last_name: 'Martin' } });
  const paul = await hostOk(a.host, 'patient_create', { input: { first_name: 'Paul', last_name: 'Roux' } });
  await hostOk(a.host, 'consultation_create', {
    patientId: paul.id,
    input: { consultation_date: '2026-03-01', reason: 'Cervicalgie' },
  });
  // A named profile: taken by the first import only.
  await hostOk(a.host, 'billing_profile_set', { input: { practitioner_name: 'Durand' } });
  const name = await hostOk(a.host, 'exchange_export', { passphrase });
  const file = join(a.host.dataDir, 'echange', name);

  const b = await world.session({ clock: '2026-03-11T09:00:00', exchangePause: 'import-between-batches' });
  await createStoreOnHost(b.host);
  await openMigration(b.page);
  await chooseFile(b.page.getByLabel("Fichier d'échange (.talvero)"), file);
  await b.page.locator('#im-pass').fill(passphrase);
  await b.page.getByRole('button', { name: 'Importer', exact: true }).click();
  // Held after its first batch: the page locks, and the store is opened again.
  const flag = join(b.host.dataDir, 'exchange-pause.import-between-batches');
  while (!existsSync(flag)) await b.page.waitForTimeout(20);
  await lockNow(b.page);
  await unlockWith(b.page, openingCode);
  await b.page.getByRole('heading', { level: 1, name: 'Patients', exact: true }).waitFor();
  rmSync(flag, { force: true });

  await openSettings(b.page, 'Migration');
  await b.page
    .getByRole('alert')
    .filter({
      hasText:
        "L'importation s'est arrêtée car Talvero Zuvi a été verrouillé. Déjà ajoutés : 2 patients, 0 consultation, 0 contact, 0 facture et 0 modèle, ainsi que le profil de facturation. Importez de nouveau le même fichier pour ajouter le reste.",
    })
    .waitFor();

  // Now without pauses: the rest, once.
  const release = setInterval(() => rmSync(flag, { force: true }), 10);
  try {
    await b.host.setClock('2026-03-11T09:05:00');
    await chooseFile(b.page.getByLabel("Fichier d'échange (.talvero)"), file);
    await b.page.locator('#im-pass').fill(passphrase);
    await b.page.getByRole('button', { name: 'Importer', exact: true }).click();
    const report = b.page.locator('.exchange-report');
    await report.waitFor();
    assert.deepEqual(await report.locator('li').allTextContents(), ['2 patients déjà présents', '1 consultation ajoutée']);
    assert.equal(await b.page.getByRole('alert').count(), 0);
  } finally {
    clearInterval(release);
  }
  const patients = await hostOk(b.host, 'patient_list', { query: null, recent: false });
  assert.equal(patients.length, 2);
  noProblems(a.problems);
  noProblems(b.problems);
});
