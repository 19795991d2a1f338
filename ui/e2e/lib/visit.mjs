// One short visit of the harness's browser, for network.test.mjs to follow
// through strace: the page served and its first call answered by the host,
// an image asked of a name outside the machine, the page again by
// localhost, then a moment idle, as between two steps of a test.
import { startWorld } from './fixture.mjs';

const world = await startWorld();
try {
  const { context, page, requests } = await world.session();
  await page.goto(world.origin);
  while (!requests.some((r) => r.cmd === 'vault_status' && r.answered !== null)) await page.waitForTimeout(20);
  const away = await context.newPage();
  await away.setContent('<img src="https://www.example.com/logo.png">', { waitUntil: 'load' });
  await page.goto(world.origin.replace('127.0.0.1', 'localhost'));
  await page.waitForTimeout(1500);
} finally {
  await world.close();
}
