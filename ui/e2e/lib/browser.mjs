// Debian's Chromium driven by playwright-core, with the page's message channel
// forwarded to a real zuvi-host.
import { chromium } from 'playwright-core';
import { loopbackOnly } from './offline.mjs';
import { chromiumBin } from './paths.mjs';

/**
 * Chromium, in a network namespace of loopback alone (see offline.mjs), with
 * every name but localhost resolved to nothing: even there it asks no name
 * server, so no lookup or DNS-over-HTTPS request is even tried. Its one
 * remaining call outside loopback is the UDP socket it connects (and sends
 * nothing on) to ask the kernel whether IPv6 is routed.
 */
export async function launchBrowser() {
  if (!loopbackOnly())
    throw new Error('the browser starts only where loopback is the one network: run `npm run e2e` (e2e/run.mjs) or bench/page_lists.mjs');
  return chromium.launch({
    executablePath: chromiumBin,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-quic',
      '--host-resolver-rules=MAP localhost 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
}

let bridges = 0;

// Stands in for WebKitGTK's script message handler: postMessage(text) settles
// with the envelope text. Init scripts run before the page and are not subject
// to its content security policy.
const channelScript = (path) => {
  // With a path, the channel is a same-origin request to the test's server;
  // without, the browser's binding.
  const forward = path
    ? (text) =>
        fetch(path, { method: 'POST', body: text }).then(async (r) => {
          if (!r.ok) throw new Error(await r.text());
          return r.text();
        })
    : window.__zuviHost;
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ zuvi: Object.freeze({ postMessage: (text) => forward(text) }) }) }),
    configurable: false,
  });
};

/**
 * A fresh context (its own storage) and page at 1200 × 800 (or the size and
 * time zone given) whose channel reaches `host`. Commands the page sent are
 * recorded in `calls` (names) and `requests` ({cmd, args, at, answered}: the
 * test's clock when the request came and when the host answered it). With
 * `bridge` (the test server's), the channel is a same-origin request instead
 * of the browser's binding. `delays` holds commands back before they reach the host
 * ({name: milliseconds}), as a slow disk or an import holding the store would.
 */
export async function openPage(browser, host, { width = 1200, height = 800, timezoneId, bridge, delays = {} } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, locale: 'fr-FR', ...(timezoneId ? { timezoneId } : {}) });
  const calls = [];
  const requests = [];
  const problems = [];
  const forward = async (text) => {
    const { cmd, args } = JSON.parse(text);
    calls.push(cmd);
    const request = { cmd, args: args ?? {}, at: performance.now(), answered: null };
    requests.push(request);
    if (delays[cmd]) await new Promise((resolve) => setTimeout(resolve, delays[cmd]));
    const reply = await host.envelope(text);
    request.answered = performance.now();
    return reply;
  };
  let path = null;
  if (bridge) {
    path = `/__zuvi/${++bridges}`;
    bridge(path, forward);
  } else {
    await context.exposeBinding('__zuviHost', (_source, text) => forward(text));
  }
  await context.addInitScript(channelScript, path);
  const page = await context.newPage();
  // Events reach the page as the desktop delivers them: a "zuvi-event" DOM event.
  host.onEvent = (line) =>
    page
      .evaluate((detail) => window.dispatchEvent(new CustomEvent('zuvi-event', { detail })), line)
      .catch(() => undefined);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  return { context, page, calls, requests, problems };
}
