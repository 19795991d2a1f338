#!/usr/bin/env node
// The screens of a large practice in Chromium against a real zuvi-host: each
// common action's time from its input event to the painted frame that shows
// its result, beside the native time of the commands it sends (the same
// commands sent again straight to the host, in the same run); each
// keystroke's and each scroll step's time to its frame; the longest task of
// the page's thread meanwhile. The store (bench/practice_store.cpp) is
// written fresh at each run.
//
//   node bench/page_lists.mjs [--rounds N] [--before DIST] [--json FILE] [--binding] [--only PARTS] [--trace REGEX]
//
// --trace writes a Chromium trace of each action whose name matches REGEX
// (page thread: script, style, layout, paint) into the artifacts folder.
// --only takes a comma-separated list of patients, invoices, accounting,
// agenda, others: the actions of those screens alone (default: all).
// --before DIST measures a second page build (an older one) in the same run,
// rounds alternated, each on its own copy of the store and its own host.
// ZUVI_HOST_BIN, ZUVI_UI_DIST and ZUVI_PRACTICE_STORE name the host, the page
// build and the store writer (defaults: build/bin/zuvi-host, build/ui-dist,
// build/bin/practice_store). Goals: a click shows its result within 3× its
// native time and at least 100 ms; a keystroke or a scroll step within 50 ms.
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
// The browser, the hosts and this harness in a network namespace of loopback alone.
const { rerunOffline } = await import('../ui/e2e/lib/offline.mjs');
rerunOffline('page_lists');
process.env.ZUVI_HOST_BIN ??= join(repo, 'build/bin/zuvi-host');
process.env.ZUVI_UI_DIST ??= join(repo, 'build/ui-dist');
const storeWriter = process.env.ZUVI_PRACTICE_STORE ?? join(repo, 'build/bin/practice_store');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const rounds = Number(option('--rounds', '3'));
const beforeDist = option('--before', null);
const jsonOut = option('--json', null);
// The page's channel: same-origin requests to the test server (the default),
// or, with --binding, the browser's binding the end-to-end tests use.
const bindingChannel = args.includes('--binding');
const parts = ['patients', 'invoices', 'accounting', 'agenda', 'others'];
const only = option('--only', parts.join(',')).split(',');
for (const p of only) if (!parts.includes(p)) throw new Error(`--only: ${p} is none of ${parts.join(', ')}`);
const wanted = (part) => only.includes(part);
const traced = option('--trace', null);

const { startWorld } = await import('../ui/e2e/lib/fixture.mjs');
const { openingCode, shellMenu } = await import('../ui/e2e/lib/store.mjs');
const { artifactsDir } = await import('../ui/e2e/lib/paths.mjs');
const traceCategories = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink.user_timing'];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// In the page before its own script: input times, long tasks, each typed
// key's frame, and a watcher that notes when a condition on the document
// first holds and the frame that shows it has been painted.
const probe = () => {
  const tasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) tasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  // The frame's end: a task posted from its animation callbacks, at the
  // scheduler's highest priority, so that the page's own tasks queued for
  // after that frame (effects, the next part of a list) are not counted.
  const painted = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() => {
        if (globalThis.scheduler?.postTask) {
          void scheduler.postTask(() => resolve(performance.now()), { priority: 'user-blocking' });
          return;
        }
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.now());
        channel.port2.postMessage(0);
      }),
    );
  let input = 0;
  const typed = [];
  for (const type of ['click', 'keydown']) addEventListener(type, (e) => (input = e.timeStamp), true);
  addEventListener(
    'keydown',
    (e) => {
      const at = e.timeStamp;
      addEventListener('input', () => void painted().then((t) => typed.push(t - at)), { capture: true, once: true });
    },
    true,
  );
  const holds = (c) => {
    if (!c) return false;
    if (Array.isArray(c)) return c.every(holds);
    if (c.any) return c.any.some(holds);
    const all = document.querySelectorAll(c.selector);
    if (c.count !== undefined) return all.length === c.count;
    if (all.length === 0) return false;
    return c.text === undefined || all[0].textContent.trim() === c.text;
  };
  let watch = null;
  window.__bench = {
    painted,
    typed: () => typed.splice(0),
    watch(condition) {
      tasks.length = 0;
      input = 0;
      const w = { shown: null };
      const observer = new MutationObserver(() => {
        if (w.shown !== null || !holds(condition)) return;
        w.shown = -1;
        void painted().then((t) => (w.shown = t));
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      watch = { w, observer };
    },
    async result(timeout = 20000) {
      const { w, observer } = watch;
      const until = performance.now() + timeout;
      while ((w.shown === null || w.shown < 0) && performance.now() < until) await new Promise((r) => setTimeout(r, 20));
      observer.disconnect();
      const end = w.shown > 0 ? w.shown : performance.now();
      const longest = Math.max(0, ...tasks.filter((t) => t.start >= input - 1 && t.start < end).map((t) => t.duration));
      return { input, shown: w.shown > 0 ? w.shown - input : null, longest };
    },
    longest: () => Math.max(0, ...tasks.map((t) => t.duration)),
  };
};

/** Median time of `commands` sent one after the other straight to the host. */
async function nativeTime(host, commands, times = 5) {
  const runs = [];
  for (let i = 0; i < times; i++) {
    const t = performance.now();
    for (const [cmd, a] of commands) {
      const reply = await host.command(cmd, a);
      if (!Object.hasOwn(reply, 'ok')) throw new Error(`${cmd}: ${JSON.stringify(reply)}`);
    }
    runs.push(performance.now() - t);
  }
  return median(runs);
}

/** The same through the page's own channel in this harness (same-origin requests, or the browser's binding, to this process, then the host). */
async function channelTime(page, commands, times = 3) {
  return page.evaluate(
    async ([list, n]) => {
      const runs = [];
      for (let i = 0; i < n; i++) {
        const t = performance.now();
        for (const [cmd, args] of list) JSON.parse(await window.webkit.messageHandlers.zuvi.postMessage(JSON.stringify({ cmd, args })));
        runs.push(performance.now() - t);
      }
      runs.sort((a, b) => a - b);
      return runs[Math.floor(n / 2)];
    },
    [commands, times],
  );
}

const iso = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

/** One round of every action on one page; figures go into `timings`. */
async function round(s, n, timings) {
  const { page, host, requests } = s;
  const note = (name, kind, figures) => {
    if (!timings.has(name)) timings.set(name, { kind, runs: [] });
    timings.get(name).runs.push(figures);
  };
  const ok = async (cmd, a = {}) => {
    const r = await host.command(cmd, a);
    if (!Object.hasOwn(r, 'ok')) throw new Error(`${cmd}: ${JSON.stringify(r)}`);
    return r.ok;
  };
  // This process's clock minus the page's, over the shortest of a few round trips.
  const clockOffset = async () => {
    let best = { span: Infinity, offset: 0 };
    for (let i = 0; i < 5; i++) {
      const before = performance.now();
      const inPage = await page.evaluate(() => performance.now());
      const after = performance.now();
      if (after - before < best.span) best = { span: after - before, offset: (before + after) / 2 - inPage };
    }
    return best.offset;
  };
  // One click: watch, act, read. Its floor is the commands the page sent for
  // it, sent again; an action that writes names its commands instead.
  const measure = async (name, act, shown, writes) => {
    await page.evaluate((c) => window.__bench.watch(c), shown);
    const before = requests.length;
    const offset = await clockOffset();
    const trace = traced && new RegExp(traced).test(name);
    if (trace) {
      mkdirSync(artifactsDir, { recursive: true });
      const file = join(artifactsDir, `page-trace-${name.replace(/[^A-Za-z0-9]+/g, '-')}-${n}.json`);
      await page.context().browser().startTracing(page, { path: file, categories: traceCategories });
    }
    await act();
    const r = await page.evaluate(() => window.__bench.result());
    if (trace) await page.context().browser().stopTracing();
    await page.waitForTimeout(300);
    const sent = requests.slice(before);
    if (r.shown === null) throw new Error(`${name}: never shown`);
    const reads = sent.map((x) => [x.cmd, x.args]);
    note(name, 'click', {
      shown: r.shown,
      longest: r.longest,
      sent: sent.length,
      // When the last answer left the host, from the input event (the page's clock).
      replied: sent.length ? Math.max(...sent.map((x) => x.answered ?? 0)) - offset - r.input : 0,
      native: writes ? writes.time : await nativeTime(host, reads),
      channel: writes ? writes.channel : await channelTime(page, reads),
    });
  };
  const keystrokes = async (name, keys) => {
    const search = page.getByLabel('Rechercher un patient', { exact: true });
    for (const key of keys) {
      await search.press(key);
      // The search goes 250 ms after the last key; its rows are drawn then.
      await page.waitForTimeout(900);
    }
    for (const ms of await page.evaluate(() => window.__bench.typed())) note(name, 'frame', { shown: ms, longest: 0 });
  };
  // Down a window's height at a time until the list's last row is drawn.
  const scrolling = async (name, lastRow) => {
    await page.evaluate(() => window.__bench.watch(null));
    for (let i = 0; i < 400; i++) {
      const ms = await page.evaluate(async () => {
        const t = performance.now();
        window.scrollBy(0, window.innerHeight);
        return (await window.__bench.painted()) - t;
      });
      note(name, 'frame', { shown: ms, longest: 0 });
      // Rows carry their place in a long list (an older page drew every row at once, without places).
      const row = page.locator(lastRow);
      const [place, size] = [await row.getAttribute('aria-posinset'), await row.getAttribute('aria-setsize')];
      if (place === null || place === size) break;
      await page.waitForTimeout(30);
    }
    timings.get(name).runs.at(-1).longest = await page.evaluate(() => window.__bench.longest());
    await page.evaluate(() => window.scrollTo(0, 0));
  };
  const menu = (label) => shellMenu(page).getByRole('button', { name: label, exact: true });
  const tab = (label) => page.getByRole('tab', { name: label, exact: true });
  const year = new Date().getFullYear();

  await page.goto(s.origin);
  await page.getByText('Derniers patients vus').waitFor({ timeout: 60000 });
  await page.waitForTimeout(500);

  // Patients: the search typed letter by letter, then the whole list and back.
  if (wanted('patients')) {
    await page.getByLabel('Rechercher un patient', { exact: true }).focus();
    await keystrokes('keystroke in the patient search ("mar", then erased)', ['m', 'a', 'r', 'Backspace', 'Backspace', 'Backspace']);
    await page.getByText('Derniers patients vus').waitFor();
    const nameOf = (p) => `${p.last_name} ${p.first_name}`;
    const first = nameOf((await ok('patient_list', { query: '', recent: false }))[0]);
    const latest = nameOf((await ok('patient_list', { query: '', recent: true }))[0]);
    await measure(
      '"Voir tous les patients" (500 rows)',
      () => page.getByRole('button', { name: 'Voir tous les patients (ordre alphabétique)' }).click(),
      { selector: '.patient-row-name', text: first },
    );
    await measure(
      '"Revenir aux derniers patients vus"',
      () => page.getByRole('button', { name: 'Revenir aux derniers patients vus' }).click(),
      [{ selector: '.list-caption' }, { selector: '.patient-row-name', text: latest }, { selector: '.patient-row', count: 20 }],
    );
  }

  // Invoices: the screen, then one more page of cards.
  if (wanted('invoices')) {
    await measure('Factures (1,000 invoices read, 20 cards)', () => menu('Factures').click(), { selector: 'article.invoice-card' });
    await measure(
      '"Afficher les 20 suivantes" of the invoices',
      () => page.getByRole('button', { name: /^Afficher les 20 suivantes/ }).click(),
      { selector: 'article.invoice-card:nth-of-type(40)' },
    );
  }

  // Accounting: the expense tab, an added and a deleted expense, the refund tab.
  if (wanted('accounting')) {
    await menu('Comptabilité').click();
    const reel = page.getByRole('button', { name: /^Régime réel/ });
    await Promise.race([tab('Frais').waitFor(), reel.waitFor()]);
    if (await reel.isVisible()) await reel.click();
    await tab('Frais').waitFor();
    await page.waitForTimeout(500);
    const charges = (await ok('expense_list', { year })).filter((x) => x.kind === 'charge').length;
    const list = `ul[aria-label="Frais de ${year}"] > li`;
    await measure(`Comptabilité › Frais (${charges} rows)`, () => tab('Frais').click(), { selector: list });
    // The floor of an add or a delete: one create or one delete, and the list read again.
    const input = { expense_date: iso(new Date()), label: 'x', category: 'fournitures', amount: '12,50', payment_method: 'carte', kind: 'charge', amort_years: null, note: null };
    const made = await ok('expense_create', { input });
    const create = (await nativeTime(host, [['expense_delete', { id: made.id }]], 1)) + (await nativeTime(host, [['expense_list', { year }]]));
    const createChannel = await channelTime(page, [['expense_list', { year }]]);
    const label = `Achat du banc ${n}`;
    await page.getByLabel(/^Libellé( \*)?$/).fill(label);
    await page.getByLabel(/^Montant \(€\)( \*)?$/).fill('12,50');
    // The list holds one more row (today's may fall below the rows drawn).
    await measure(
      'Frais › "Ajouter"',
      () => page.getByRole('button', { name: 'Ajouter', exact: true }).click(),
      { any: [{ selector: `${list}[aria-setsize="${charges + 1}"]` }, { selector: list, count: charges + 1 }] },
      { time: create, channel: createChannel },
    );
    // Back to the store's own rows, then the newest of them deleted from the page (and written again after).
    const added = (await ok('expense_list', { year })).find((x) => x.label === label);
    await ok('expense_delete', { id: added.id });
    const newest = (await ok('expense_list', { year })).find((x) => x.kind === 'charge');
    await measure(
      'Frais › delete',
      async () => {
        await page.getByRole('button', { name: `Supprimer ${newest.label}` }).first().click();
        await page.getByRole('button', { name: 'Confirmer', exact: true }).click();
      },
      { any: [{ selector: `${list}[aria-setsize="${charges - 1}"]` }, { selector: list, count: charges - 1 }] },
      { time: create, channel: createChannel },
    );
    await ok('expense_create', {
      input: { ...input, expense_date: newest.expense_date, label: newest.label, category: newest.category, amount: String(newest.amount_cents / 100).replace('.', ',') },
    });
    await scrolling(`Frais: scrolled down through its ${charges} rows`, `${list}:last-child`);
    await measure('Comptabilité › Recettes et remboursements (after the scroll)', () => tab('Recettes et remboursements').click(), {
      selector: 'table.figure-table tbody tr',
    });
  }

  // Agenda: this week, the next one.
  if (wanted('agenda')) {
    const nextMonday = new Date();
    nextMonday.setDate(nextMonday.getDate() - ((nextMonday.getDay() + 6) % 7) + 7);
    await measure('Agenda (this week)', () => menu('Agenda').click(), { selector: '.agenda-block' });
    await measure('Agenda › "Semaine suivante"', () => page.getByRole('button', { name: 'Semaine suivante' }).click(), [
      { selector: '.agenda-head-number', text: String(nextMonday.getDate()) },
      { selector: '.agenda-block' },
    ]);
  }

  if (wanted('others')) {
    await measure('Carnet (400 contacts)', () => menu('Carnet').click(), { selector: '.book-row' });
    await measure('Rappels de RDV', () => shellMenu(page).getByRole('button', { name: /^Rappels de RDV/ }).click(), {
      selector: 'ul[aria-label="Rappels à envoyer"] > li',
    });
    // With the follow-up switch on: the native follow-up list of the store.
    await page.evaluate(() => localStorage.setItem('zuvi.followUp', '1'));
    await menu('Patients').click();
    await page.getByText('Derniers patients vus').waitFor();
    await page.waitForTimeout(1500);
    await measure('Notifications with the follow-ups on', () => shellMenu(page).getByRole('button', { name: /^Notifications/ }).click(), {
      selector: 'ul[aria-label="Suivis à faire"] > li',
    });
    await page.evaluate(() => localStorage.removeItem('zuvi.followUp'));
  }
  await menu('Patients').click();
}

function summary(timings) {
  const rows = [];
  for (const [name, t] of timings) {
    const shown = median(t.runs.map((r) => r.shown));
    const worst = Math.max(...t.runs.map((r) => r.shown));
    const longest = Math.max(...t.runs.map((r) => r.longest));
    if (t.kind === 'frame') {
      rows.push({ name, kind: t.kind, shown, worst, longest, goal: 50, met: worst <= 50 });
      continue;
    }
    const native = median(t.runs.map((r) => r.native));
    const channel = median(t.runs.map((r) => r.channel));
    const replied = median(t.runs.map((r) => r.replied));
    const sent = median(t.runs.map((r) => r.sent));
    // Each round's time against that round's native time.
    const ratio = median(t.runs.map((r) => r.shown / r.native));
    const goal = Math.max(100, 3 * native);
    rows.push({ name, kind: t.kind, native, channel, replied, sent, shown, worst, ratio, longest, goal, met: shown <= goal });
  }
  return rows;
}

function print(title, rows) {
  console.log(`\n${title}`);
  for (const r of rows) {
    const head = `${r.met ? 'met' : 'NOT'}  ${r.name}:`;
    if (r.kind === 'frame') {
      console.log(`${head} frame ${r.shown.toFixed(0)} (worst ${r.worst.toFixed(0)}); longest task ${r.longest.toFixed(0)}; goal ≤ 50`);
      continue;
    }
    console.log(
      `${head} shown ${r.shown.toFixed(0)} (worst ${r.worst.toFixed(0)}) = ${r.ratio.toFixed(1)}× native ${r.native.toFixed(1)} ` +
        `(channel ${r.channel.toFixed(0)}); goal ≤ ${r.goal.toFixed(0)}; longest task ${r.longest.toFixed(0)}; ` +
        `last answer at ${r.replied.toFixed(0)}; commands ${r.sent}`,
    );
  }
}

async function main() {
  const root = mkdtempSync(join(tmpdir(), 'zuvi-page-bench-'));
  const t0 = performance.now();
  execFileSync(storeWriter, [join(root, 'store'), openingCode]);
  const buildMs = performance.now() - t0;
  const variants = [{ name: 'after', dist: process.env.ZUVI_UI_DIST }];
  if (beforeDist) variants.unshift({ name: 'before', dist: resolve(beforeDist) });
  try {
    for (const v of variants) {
      cpSync(join(root, 'store'), join(root, v.name), { recursive: true });
      process.env.ZUVI_UI_DIST = v.dist;
      v.world = await startWorld();
      v.session = await v.world.session({ dataDir: join(root, v.name), requestChannel: !bindingChannel });
      v.session.origin = v.world.origin;
      const unlocked = await v.session.host.command('vault_unlock', { code: openingCode });
      if (!Object.hasOwn(unlocked, 'ok')) throw new Error(JSON.stringify(unlocked));
      await v.session.page.context().addInitScript(probe);
      v.timings = new Map();
    }
    for (let n = 0; n < rounds; n++) for (const v of variants) await round(v.session, n, v.timings);
    console.log(`store written in ${(buildMs / 1000).toFixed(1)} s; ${rounds} rounds; medians (worst) in ms`);
    const out = { buildMs, rounds };
    for (const v of variants) {
      out[v.name] = summary(v.timings);
      print(`${v.name} (${v.dist})`, out[v.name]);
    }
    if (jsonOut) writeFileSync(jsonOut, JSON.stringify(out, null, 2));
  } finally {
    for (const v of variants) await v.world?.close();
    rmSync(root, { recursive: true, force: true });
  }
}

await main();
