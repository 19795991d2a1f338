// Where the end-to-end tests find the host program, the page build and the
// folder for screenshots.
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const repoDir = resolve(uiDir, '..');
export const hostBin = process.env.ZUVI_HOST_BIN
  ? resolve(process.env.ZUVI_HOST_BIN)
  : resolve(repoDir, 'build-uiweb/bin/zuvi-host');
export const artifactsDir = process.env.ZUVI_ARTIFACTS
  ? resolve(process.env.ZUVI_ARTIFACTS)
  : resolve(repoDir, 'artifacts');
export const chromiumBin = process.env.ZUVI_CHROMIUM ?? '/usr/bin/chromium';
