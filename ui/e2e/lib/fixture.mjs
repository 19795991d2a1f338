// One test's world: the served page, a browser, and helpers that start a host
// and a page wired to it. Everything started is stopped by `close`.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { launchBrowser, openPage } from './browser.mjs';
import { Host } from './host.mjs';
import { artifactsDir } from './paths.mjs';
import { nativePolicy } from './policy.mjs';
import { serveBuild } from './server.mjs';

export async function startWorld() {
  const dist = process.env.ZUVI_UI_DIST;
  if (!dist) throw new Error('ZUVI_UI_DIST is not set: run the tests through `npm run e2e`');
  const server = await serveBuild(dist, nativePolicy());
  const browser = await launchBrowser();
  const started = [];
  return {
    origin: server.origin,
    browser,
    /**
     * A new host on its own data folder and a new page (own storage) talking
     * to it; with `requestChannel`, through same-origin requests to the
     * server instead of the browser's binding (for timings of long replies).
     */
    async session(options = {}) {
      const host = new Host(options);
      const opened = await openPage(browser, host, { ...options, bridge: options.requestChannel ? server.bridge : undefined });
      started.push({ host, context: opened.context });
      return { host, ...opened };
    },
    async screenshot(page, name) {
      mkdirSync(artifactsDir, { recursive: true });
      const path = join(artifactsDir, name);
      await page.screenshot({ path });
      return path;
    },
    async close() {
      for (const { host, context } of started.reverse()) {
        await context.close().catch(() => undefined);
        await host.close().catch(() => undefined);
      }
      await browser.close().catch(() => undefined);
      await server.close();
    },
  };
}

/**
 * The world of one test file: started before its first test, closed after its
 * last. The file's own top-level `before` hooks run beside this one, so a
 * file whose setup needs the world starts it there instead.
 */
export function worldOfFile() {
  const world = {};
  before(async () => {
    Object.assign(world, await startWorld());
  });
  after(async () => {
    await world.close?.();
  });
  return world;
}
