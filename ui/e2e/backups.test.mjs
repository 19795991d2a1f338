// The backups screen in Chromium against a real host, on a store whose middle
// page a failing disk zeroed: the store opens, and the screen says the data
// look damaged and which backup is the newest sound one, to restore it.
import assert from 'node:assert/strict';
import { mkdtempSync, openSync, closeSync, rmSync, statSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { Host } from './lib/host.mjs';
import { createStoreOnHost, hostOk, openSettings, openingCode, shellMenu, unlockWith } from './lib/store.mjs';

const world = worldOfFile();

/** Zeroes the page in the middle of the file, as a disk that lost it does. */
function zeroMiddlePage(file) {
  const page = 4096;
  const pages = Math.floor(statSync(file).size / page);
  assert.ok(pages > 20, `only ${pages} pages`);
  const fd = openSync(file, 'r+');
  writeSync(fd, Buffer.alloc(page), 0, page, Math.floor(pages / 2) * page);
  closeSync(fd);
}

test('the backups screen says the data look damaged and names the newest sound backup', async () => {
  const root = mkdtempSync(join(tmpdir(), 'zuvi-e2e-damaged-'));
  try {
    const dataDir = join(root, 'data');
    const first = new Host({ dataDir, clock: '2026-03-02T09:00:00' });
    await createStoreOnHost(first);
    for (let i = 0; i < 150; i += 1) {
      await hostOk(first, 'patient_create', {
        input: { first_name: 'Anne', last_name: `Patient${i}`, history_medical: 'h'.repeat(600) },
      });
    }
    await hostOk(first, 'vault_lock');
    await first.setClock('2026-03-03T10:15:00');
    await hostOk(first, 'vault_unlock', { code: openingCode });
    const sound = await hostOk(first, 'backup_list');
    assert.equal(sound.length, 1, JSON.stringify(sound));
    await first.close();
    zeroMiddlePage(join(dataDir, 'talvero.db'));

    const { page } = await world.session({ dataDir, clock: '2026-03-05T09:00:00' });
    await page.goto(world.origin);
    await unlockWith(page, openingCode);
    await shellMenu(page).waitFor();
    await openSettings(page, 'Sauvegardes');
    const panel = page.getByRole('region', { name: 'Sauvegardes' });
    await panel
      .getByRole('alert')
      .filter({ hasText: 'Vos données semblent endommagées' })
      .waitFor();
    const told = await panel.getByRole('alert').first().textContent();
    assert.equal(
      told,
      "Vos données semblent endommagées : la copie du 05/03/2026 à 09 h 00 n'a pas passé le contrôle d'intégrité. " +
        'Elle est mise à part et ne remplace aucune sauvegarde. La dernière sauvegarde saine est celle du 03/03/2026 ' +
        "à 10 h 15 : restaurez-la (Réglages, rubrique Sauvegardes, ou « Restaurer une sauvegarde » sur l'écran " +
        "d'ouverture) avec le code qu'elle avait à cette date.",
    );
    // The sound backup is the one listed, and no failed automatic backup is told beside it.
    await panel.getByRole('button', { name: 'Restaurer la sauvegarde du 3 mars 2026, 10 h 15' }).waitFor();
    assert.equal(await panel.getByText('La sauvegarde automatique a échoué', { exact: false }).count(), 0);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
