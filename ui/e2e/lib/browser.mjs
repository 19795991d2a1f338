// Debian's Chromium driven by playwright-core, with the page's message channel
// forwarded to a real zuvi-host.
import { chromium } from 'playwright-core';
import { chromiumBin } from './paths.mjs';

export async function launchBrowser() {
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
    ],
  });
}

// Stands in for WebKitGTK's script message handler: postMessage(text) settles
// with the envelope text. Init scripts run before the page and are not subject
// to its content security policy.
const channelScript = () => {
  const forward = window.__zuviHost;
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ zuvi: Object.freeze({ postMessage: (text) => forward(text) }) }) }),
    configurable: false,
  });
};

/**
 * A fresh context (its own storage) and page at 1200 × 800 (or the size and
 * time zone given) whose channel reaches `host`. Commands the page sent are
 * recorded in `calls` (names) and `requests` ({cmd, args, at, answered}: the
 * test's clock when the request came and when the host answered it).
 */
export async function openPage(browser, host, { width = 1200, height = 800, timezoneId } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, locale: 'fr-FR', ...(timezoneId ? { timezoneId } : {}) });
  const calls = [];
  const requests = [];
  const problems = [];
  await context.exposeBinding('__zuviHost', async (_source, text) => {
    const { cmd, args } = JSON.parse(text);
    calls.push(cmd);
    const request = { cmd, args: args ?? {}, at: performance.now(), answered: null };
    requests.push(request);
    const reply = await host.envelope(text);
    request.answered = performance.now();
    return reply;
  });
  await context.addInitScript(channelScript);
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
