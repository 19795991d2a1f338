// Runs the end-to-end tests: builds the page once (unless ZUVI_UI_DIST names a
// build), checks the host program is there, then runs every e2e/*.test.mjs
// (or the files named: node e2e/run.mjs e2e/a.test.mjs …) with Node's test
// runner, in a network namespace of loopback alone, and exits with its status.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { rerunOffline } from './lib/offline.mjs';
import { chromiumBin, hostBin, uiDir } from './lib/paths.mjs';

rerunOffline('e2e');

function fail(message) {
  console.error(`e2e: ${message}`);
  process.exit(2);
}

if (!existsSync(hostBin)) fail(`no zuvi-host at ${hostBin} (build it, or set ZUVI_HOST_BIN)`);
if (!existsSync(chromiumBin)) fail(`no Chromium at ${chromiumBin} (apt-get install chromium)`);

let dist = process.env.ZUVI_UI_DIST ? resolve(process.env.ZUVI_UI_DIST) : null;
let scratch = null;
if (!dist) {
  scratch = mkdtempSync(join(tmpdir(), 'zuvi-e2e-dist-'));
  dist = join(scratch, 'dist');
  const build = spawnSync('npm', ['run', 'build', '--', '--outDir', dist, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: uiDir,
    stdio: 'inherit',
  });
  if (build.status !== 0) fail('the page did not build');
}
if (!existsSync(join(dist, 'index.html'))) fail(`no index.html in ${dist}`);

const named = process.argv.slice(2).map((f) => resolve(f));
const files = named.length
  ? named
  : readdirSync(join(uiDir, 'e2e'))
      .filter((f) => f.endsWith('.test.mjs'))
      .sort()
      .map((f) => join('e2e', f));
const run = spawnSync(process.execPath, ['--test', '--test-reporter=spec', '--test-timeout=180000', ...files], {
  cwd: uiDir,
  stdio: 'inherit',
  env: { ...process.env, ZUVI_UI_DIST: dist },
});
if (scratch) rmSync(scratch, { recursive: true, force: true });
process.exit(run.status ?? 1);
