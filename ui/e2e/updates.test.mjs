// Updates in Chromium against a real host and real HTTPS servers on loopback:
// the banner of the daily check (its notes shown as text, never as markup),
// then the installation with its download percentage, a package signed with
// a key made here, and the hand-off to the helper reported by the host.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { offlineUpdates } from './lib/host.mjs';
import { repoDir } from './lib/paths.mjs';
import { createStoreOnHost, effectOf, noProblems } from './lib/store.mjs';

const world = worldOfFile();
let servers;
const dir = mkdtempSync(join(tmpdir(), 'zuvi-updates-'));

// The native tests' update servers: each answers a path with the raw
// response written in its folder.
async function startUpdateServers() {
  const child = spawn('/usr/bin/python3', [join(repoDir, 'tests/support/update_server.py'), dir], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const ready = await new Promise((resolve) =>
    createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line))),
  );
  return {
    ...ready,
    url: (path) => `https://localhost:${ready.ports.primary}/${path}`,
    answer(path, body, type = 'application/json') {
      const head = `HTTP/1.1 200 OK\r\nContent-Type: ${type}\r\nContent-Length: ${body.length}\r\nConnection: close\r\n\r\n`;
      writeFileSync(join(dir, 'primary', `${path}.http`), Buffer.concat([Buffer.from(head), Buffer.from(body)]));
    },
    async close() {
      child.stdin.end();
      await exited;
    },
  };
}

before(async () => {
  servers = await startUpdateServers();
});
after(async () => {
  await servers?.close();
  rmSync(dir, { recursive: true, force: true });
});

test('the banner shows the notes as text and the installation its download percentage', async () => {
  const keys = join(dir, 'keys');
  mkdirSync(join(keys, 'app/bin'), { recursive: true });
  execFileSync('/usr/bin/minisign', ['-G', '-W', '-p', join(keys, 'key.pub'), '-s', join(keys, 'key.sec')], { stdio: 'ignore' });
  writeFileSync(join(keys, 'app/bin/zuvi'), '#!/bin/sh\n');
  writeFileSync(join(keys, 'app/bin/data'), randomBytes(300_000));
  const pkg = join(keys, 'paquet.tar.gz');
  execFileSync('/bin/tar', ['-C', join(keys, 'app'), '-czf', pkg, '.']);
  execFileSync('/usr/bin/minisign', ['-S', '-s', join(keys, 'key.sec'), '-m', pkg, '-x', join(keys, 'sig'), '-t', 'version:0.5.0'], {
    stdio: 'ignore',
  });
  const notes = '<img src=x onerror="window.__pwned=1"><b>gras</b> et corrections';
  servers.answer('version.json', JSON.stringify({ version: '0.5.0', notes }));
  servers.answer(
    'latest.json',
    JSON.stringify({
      version: '0.5.0',
      notes,
      platforms: {
        'linux-x86_64': { url: servers.url('paquet'), signature: readFileSync(join(keys, 'sig')).toString('base64') },
      },
    }),
  );
  servers.answer('paquet', readFileSync(pkg), 'application/gzip');
  const config = join(dir, 'update.json');
  writeFileSync(
    config,
    JSON.stringify({
      endpoints: [servers.url('latest.json')],
      pubkey: readFileSync(join(keys, 'key.pub')).toString('base64'),
      versionHosts: [`localhost:${servers.ports.primary}`],
    }),
  );

  const { page, host, problems } = await world.session({ caFile: servers.ca, updateConfig: config });
  await createStoreOnHost(host);
  await page.goto(world.origin);

  const banner = page.getByRole('status', { name: 'Mise à jour disponible' });
  await banner.waitFor();
  assert.match(await banner.innerText(), /La version 0\.5\.0 est disponible \(vous avez la 0\.4\.8\)\./);
  assert.ok((await banner.innerText()).includes('<b>gras</b> et corrections'));
  assert.equal(await banner.locator('b, img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // Every state the install button shows, as it shows it.
  await page.evaluate(() => {
    window.__seen = [];
    const note = () => {
      const text = document.querySelector('.update-progress')?.textContent ?? '';
      const bar = document.querySelector('progress[aria-label="Téléchargement de la mise à jour"]');
      window.__seen.push(`${text}|${bar ? bar.value : ''}`);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await banner.getByRole('button', { name: 'Mettre à jour' }).click();
  const helper = await effectOf(host, page, 'start_update');
  assert.match(helper, /talvero-zuvi-update$/);
  const effect = host.effects.find((e) => e.effect === 'start_update');
  assert.equal(effect.args[2], createHash('sha256').update(readFileSync(pkg)).digest('hex'));

  await page.waitForFunction(() => window.__seen.includes('Téléchargement… 100 %|100'));
  const seen = await page.evaluate(() => window.__seen);
  assert.ok(seen.includes('Vérification de la mise à jour…|'), seen.join('\n'));
  assert.ok(seen.includes('Sauvegarde de vos dossiers…|'), seen.join('\n'));
  const partial = seen.filter((s) => /^Téléchargement… (\d+) %\|\1$/.test(s) && !s.startsWith('Téléchargement… 100'));
  assert.ok(partial.length > 0, seen.join('\n'));
  noProblems(problems);
});

test('the banner goes when the installation finds nothing newer than the version it announced', async () => {
  // The daily check still announces 0.5.0, but the release feed holds nothing newer than this build.
  servers.answer('version.json', JSON.stringify({ version: '0.5.0', notes: '' }));
  servers.answer('latest.json', JSON.stringify({ version: '0.4.8', notes: '', platforms: {} }));
  const config = join(dir, 'update-none.json');
  writeFileSync(
    config,
    JSON.stringify({ endpoints: [servers.url('latest.json')], versionHosts: [`localhost:${servers.ports.primary}`] }),
  );
  const { page, host, problems } = await world.session({ caFile: servers.ca, updateConfig: config, width: 900, height: 600 });
  await createStoreOnHost(host);
  await page.goto(world.origin);
  const banner = page.getByRole('status', { name: 'Mise à jour disponible' });
  await banner.waitFor();
  await banner.getByRole('button', { name: 'Mettre à jour' }).click();
  await banner.waitFor({ state: 'detached' });
  assert.equal(await page.getByText('est disponible', { exact: false }).count(), 0);
  assert.equal(host.effects.filter((e) => e.effect === 'start_update').length, 0);
  noProblems(problems);
});

test('a host started without update settings of its own checks on a loopback port, never beyond this machine', async () => {
  const before = offlineUpdates.connections;
  const { page, host, problems } = await world.session();
  await createStoreOnHost(host);
  await page.goto(world.origin);
  // The banner's daily check runs once the shell is drawn; it fails silently.
  const deadline = Date.now() + 20_000;
  while (offlineUpdates.connections === before && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.ok(offlineUpdates.connections > before, 'the daily check did not come to the loopback port');
  assert.equal(await page.getByRole('status', { name: 'Mise à jour disponible' }).count(), 0);
  noProblems(problems);
});
