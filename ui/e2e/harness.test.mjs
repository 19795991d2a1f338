// The harness itself: the page is served under the native policy, and the
// stand-in message channel reaches a real host.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { nativePolicy } from './lib/policy.mjs';

const world = worldOfFile();

test('the policy is read whole from the native source', () => {
  const policy = nativePolicy();
  assert.match(policy, /^default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; /);
  assert.match(policy, /frame-ancestors 'none'$/);
  assert.equal(
    nativePolicy(`constexpr std::string_view kPolicy =\n    "a 'self'; "\n    "b 'none'";\n`),
    "a 'self'; b 'none'",
  );
});

test('every file of the page is served with the native policy, unknown paths are not', async () => {
  const page = await fetch(`${world.origin}/`);
  assert.equal(page.status, 200);
  assert.equal(page.headers.get('content-security-policy'), nativePolicy());
  const html = await page.text();
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, 'index.html holds no inline script');
  for (const asset of html.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)) {
    const res = await fetch(`${world.origin}${asset[1]}`);
    assert.equal(res.status, 200, asset[1]);
    assert.equal(res.headers.get('content-security-policy'), nativePolicy());
  }
  assert.equal((await fetch(`${world.origin}/assets/nothing.js`)).status, 404);
});

test('the policy refuses inline scripts and other origins, and allows data images', async () => {
  const { page } = await world.session();
  await page.goto(world.origin);
  await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.head.append(s);
  });
  assert.equal(await page.evaluate(() => window.__inlineRan === true), false, 'an inline script ran');
  // A file that exists under another origin: the policy refuses it and says so.
  const sheet = await page.evaluate(() => document.querySelector('link[rel=stylesheet]').getAttribute('href'));
  const foreignUrl = `${world.origin.replace('127.0.0.1', 'localhost')}${sheet}`;
  assert.equal((await fetch(foreignUrl)).status, 200);
  const foreign = await page.evaluate(
    (url) =>
      new Promise((resolve) => {
        let violated = false;
        document.addEventListener('securitypolicyviolation', (e) => {
          if (e.blockedURI === url) violated = true;
        });
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => setTimeout(() => resolve(violated ? 'refused by the policy' : 'failed'), 50);
        img.src = url;
      }),
    foreignUrl,
  );
  assert.equal(foreign, 'refused by the policy');
  const dataImage = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('refused');
        img.src =
          'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
      }),
  );
  assert.equal(dataImage, 'loaded');
});

// The end-to-end tests speak through the browser's binding, the page benchmark
// through same-origin requests: both answer alike.
for (const requestChannel of [false, true]) {
  test(`the message channel (${requestChannel ? 'requests' : 'binding'}) reaches the host and answers in envelopes`, async () => {
    const { page, host, calls } = await world.session({ requestChannel });
    await page.goto(world.origin);
    const replies = await page.evaluate(async () => {
      const post = (cmd, args) => window.webkit.messageHandlers.zuvi.postMessage(JSON.stringify({ cmd, args }));
      return [
        JSON.parse(await post('code_strength', { code: 'abc' })),
        JSON.parse(await post('code_strength', { code: 'un long code sûr' })),
        JSON.parse(await post('no_such_command', {})),
      ];
    });
    assert.deepEqual(replies[0], {
      err: { code: 'weak_code', message: 'Le code doit comporter au moins 8 caractères.', retryAfterSecs: null },
    });
    assert.deepEqual(replies[1], { ok: null });
    assert.equal(typeof replies[2].err, 'string');
    assert.deepEqual((await host.command('code_strength', { code: 'abc' })).err.code, 'weak_code');
    assert.deepEqual(calls.slice(-3), ['code_strength', 'code_strength', 'no_such_command']);
    // Through requests the page has no binding at all.
    assert.equal(await page.evaluate(() => typeof window.__zuviHost), requestChannel ? 'undefined' : 'function');
  });
}
