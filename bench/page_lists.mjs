#!/usr/bin/env node
// The screens of a large practice in Chromium against a real zuvi-host: each
// common action's time from the input event to the frame that shows its
// result, beside the native time of the commands it sends (the same commands
// sent straight to the host in the same run), and each keystroke's time to
// its frame. The store (bench/practice_store.cpp) is written fresh each run.
//
//   node bench/page_lists.mjs [--rounds N] [--json FILE]
//
// ZUVI_HOST_BIN, ZUVI_UI_DIST and ZUVI_PRACTICE_STORE name the host, the page
// build and the store writer (defaults: build/bin/zuvi-host, build/ui-dist,
// build/bin/practice_store). A click passes when shown within 3× its native
// time and at least 100 ms; a keystroke within 50 ms.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
process.env.ZUVI_HOST_BIN ??= join(repo, 'build/bin/zuvi-host');
process.env.ZUVI_UI_DIST ??= join(repo, 'build/ui-dist');
const storeWriter = process.env.ZUVI_PRACTICE_STORE ?? join(repo, 'build/bin/practice_store');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const rounds = Number(option('--rounds', '3'));
const jsonOut = option('--json', null);

const { startWorld } = await import('../ui/e2e/lib/fixture.mjs');
const { openingCode, shellMenu } = await import('../ui/e2e/lib/store.mjs');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// In the page before its own script: input times, long tasks, and a watcher
// that notes when a condition on the document first holds and the frame that
// shows it has been painted.
const probe = () => {
  const tasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) tasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  let input = 0;
  let typed = [];
  const painted = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.now());
        channel.port2.postMessage(0);
      }),
    );
  for (const type of ['click', 'keydown']) addEventListener(type, (e) => (input = e.timeStamp), true);
  addEventListener('keydown', (e) => {
    const at = e.timeStamp;
    // The frame after the input event's work (the page's render included).
    addEventListener('input', () => void painted().then((t) => typed.push(t - at)), { capture: true, once: true });
  }, true);
  const holds = (c) => {
    if (!c) return false;
    if (Array.isArray(c)) return c.every(holds);
    if (c.any) return c.any.some(holds);
    const all = document.querySelectorAll(c.selector);
    if (c.count !== undefined) return all.length === c.count;
    if (all.length < (c.min ?? 1)) return false;
    if (c.text !== undefined && all[0].textContent.trim() !== c.text) return false;
    if (c.notText !== undefined && all[0].textContent.includes(c.notText)) return false;
    return true;
  };
  let watch = null;
  window.__bench = {
    typed: () => typed.splice(0),
    watch(shown, done) {
      tasks.length = 0;
      input = 0;
      const w = { shown: null, done: null };
      const check = () => {
        if (w.shown === null && holds(shown)) {
          w.shown = -1;
          void painted().then((t) => (w.shown = t));
        }
        if (w.done === null && holds(done ?? shown)) {
          w.done = -1;
          void painted().then((t) => (w.done = t));
        }
      };
      const observer = new MutationObserver(check);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      watch = { w, observer };
    },
    async result(timeout = 20000) {
      const { w, observer } = watch;
      const until = performance.now() + timeout;
      while ((w.shown === null || w.shown < 0 || w.done === null || w.done < 0) && performance.now() < until) {
        await new Promise((r) => setTimeout(r, 20));
      }
      observer.disconnect();
      // Long tasks that began at the input or after it, up to the whole drawing.
      const end = w.done > 0 ? w.done : performance.now();
      const longest = Math.max(0, ...tasks.filter((t) => t.start >= input - 1 && t.start < end).map((t) => t.duration));
      return { input, shown: w.shown > 0 ? w.shown - input : null, done: w.done > 0 ? w.done - input : null, longest };
    },
  };
};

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

const timings = new Map();
function note(name, figures) {
  if (!timings.has(name)) timings.set(name, { runs: [], native: [], commands: [] });
  const t = timings.get(name);
  t.runs.push(figures);
  return t;
}

async function main() {
  const storeRoot = mkdtempSync(join(tmpdir(), 'zuvi-page-bench-'));
  const dataDir = join(storeRoot, 'data');
  const t0 = performance.now();
  execFileSync(storeWriter, [dataDir, openingCode]);
  const buildMs = performance.now() - t0;
  const world = await startWorld();
  try {
    const { page, host, requests } = await world.session({ dataDir });
    const unlocked = await host.command('vault_unlock', { code: openingCode });
    if (!Object.hasOwn(unlocked, 'ok')) throw new Error(JSON.stringify(unlocked));
    const ok = async (cmd, a = {}) => {
      const r = await host.command(cmd, a);
      if (!Object.hasOwn(r, 'ok')) throw new Error(`${cmd}: ${JSON.stringify(r)}`);
      return r.ok;
    };
    await page.context().addInitScript(probe);

    const year = new Date().getFullYear();
    const alphabetical = await ok('patient_list', { query: '', recent: false });
    const menu = (label) => shellMenu(page).getByRole('button', { name: label, exact: true });
    const tab = (label) => page.getByRole('tab', { name: label, exact: true });

    // This process's clock minus the page's, read over the shortest of a few round trips.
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
    // One action: watch, act, read. Its native time is that of the commands
    // the page sent for it, sent again straight to the host one after the
    // other (the session lock takes them one at a time anyway); an action that
    // writes names its commands instead.
    const measure = async (name, act, shown, done, commands) => {
      await page.evaluate(([s, d]) => window.__bench.watch(s, d), [shown, done ?? null]);
      const before = requests.length;
      const offset = await clockOffset();
      await act();
      const r = await page.evaluate(() => window.__bench.result());
      await page.waitForTimeout(300);
      const sent = requests.slice(before);
      // When the last answer reached the page, from the input event.
      r.waiting = sent.length ? Math.max(...sent.map((x) => x.answered ?? 0)) - offset - r.input : 0;
      const t = note(name, r);
      t.commands.push(sent.map((x) => x.cmd));
      if (r.shown === null) throw new Error(`${name}: never shown`);
      t.native.push(await nativeTime(host, commands ?? sent.map((x) => [x.cmd, x.args])));
    };
    // Scrolls the window down a screen at a time until the list's last row is
    // drawn: the longest task meanwhile, and the frames each step took.
    const scrolling = async (name, lastRow, total) => {
      await page.evaluate(() => window.__bench.watch(null, null));
      const steps = [];
      for (let i = 0; i < 400; i++) {
        const at = await page.evaluate(async () => {
          const t = performance.now();
          window.scrollBy(0, window.innerHeight);
          // The frame that shows the step, painted.
          await new Promise((r) =>
            requestAnimationFrame(() => {
              const channel = new MessageChannel();
              channel.port1.onmessage = r;
              channel.port2.postMessage(0);
            }),
          );
          return performance.now() - t;
        });
        steps.push(at);
        const drawn = await page.locator(lastRow).getAttribute('aria-posinset').catch(() => null);
        if (Number(drawn) >= total) break;
        await page.waitForTimeout(30);
      }
      const { longest } = await page.evaluate(() => window.__bench.result(0));
      const t = note(name, { shown: median(steps), done: Math.max(...steps), longest, waiting: 0 });
      t.scroll = true;
      t.native.push(0);
      t.commands.push([]);
      await page.evaluate(() => window.scrollTo(0, 0));
    };
    const keystrokes = async (name, keys) => {
      const search = page.getByLabel('Rechercher un patient', { exact: true });
      for (const key of keys) {
        await search.press(key);
        // The search is sent 250 ms after the last key; its rows are drawn then.
        await page.waitForTimeout(900);
      }
      for (const ms of await page.evaluate(() => window.__bench.typed())) note(name, { shown: ms, done: ms, longest: 0 });
      timings.get(name).keystroke = true;
    };

    const iso = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    const nextMonday = new Date();
    nextMonday.setDate(nextMonday.getDate() - ((nextMonday.getDay() + 6) % 7) + 7);

    for (let round = 0; round < rounds; round++) {
      await page.goto(world.origin);
      await page.getByText('Derniers patients vus').waitFor({ timeout: 60000 });
      await page.waitForTimeout(500);

      // Patients: the search typed letter by letter, then the whole list.
      await page.getByLabel('Rechercher un patient', { exact: true }).focus();
      await keystrokes('keystroke in the patient search ("mar", then back to empty)', ['m', 'a', 'r', 'Backspace', 'Backspace', 'Backspace']);
      await page.getByText('Derniers patients vus').waitFor();
      const first = `${alphabetical[0].last_name} ${alphabetical[0].first_name}`;
      await measure(
        '"Voir tous les patients" (500 rows)',
        () => page.getByRole('button', { name: 'Voir tous les patients (ordre alphabétique)' }).click(),
        { selector: '.patient-row-name', text: first },
      );
      await measure(
        '"Revenir aux derniers patients vus"',
        () => page.getByRole('button', { name: 'Revenir aux derniers patients vus' }).click(),
        [{ selector: '.list-caption' }, { selector: '.patient-row', count: 20 }],
      );

      // Invoices: the screen, then one more page of cards.
      await measure(
        'Factures (1,000 invoices read, 20 cards)',
        () => menu('Factures').click(),
        { selector: 'article.invoice-card', min: 20 },
      );
      await measure(
        '"Afficher les 20 suivantes" of the invoices',
        () => page.getByRole('button', { name: /^Afficher les 20 suivantes/ }).click(),
        { selector: 'article.invoice-card', min: 40 },
      );

      // Accounting: the expense tab, an added and a deleted expense, the refunds tab.
      await menu('Comptabilité').click();
      const reel = page.getByRole('button', { name: /^Régime réel/ });
      await Promise.race([tab('Frais').waitFor(), reel.waitFor()]);
      if (await reel.isVisible()) await reel.click();
      await tab('Frais').waitFor();
      await page.waitForTimeout(500);
      const charges = (await ok('expense_list', { year })).filter((x) => x.kind === 'charge').length;
      const list = `ul[aria-label="Frais de ${year}"] > li`;
      await measure(
        `Comptabilité › Frais (${charges} rows)`,
        () => tab('Frais').click(),
        { selector: list },
      );
      await scrolling(`Frais: scrolled through its ${charges} rows`, `${list}:last-child`, charges);
      // The floor of an add or a delete: one create or delete and the list read.
      const today = iso(new Date());
      const input = { expense_date: today, label: 'x', category: 'fournitures', amount: '12,50', payment_method: 'carte', kind: 'charge', amort_years: null, note: null };
      const made = await ok('expense_create', { input });
      const createTime = await nativeTime(host, [['expense_delete', { id: made.id }]], 1);
      const label = `Achat banc ${round}`;
      await page.getByLabel(/^Libellé( \*)?$/).fill(label);
      await page.getByLabel(/^Montant \(€\)( \*)?$/).fill('12,50');
      await measure(
        'Frais › "Ajouter" (the new row shown)',
        () => page.getByRole('button', { name: 'Ajouter', exact: true }).click(),
        // The list holds one more row (its place may be below the drawn rows).
        { any: [{ selector: `${list}[aria-setsize="${charges + 1}"]` }, { selector: list, count: charges + 1 }] },
        null,
        [['expense_list', { year }]],
      );
      timings.get('Frais › "Ajouter" (the new row shown)').native.push(timings.get('Frais › "Ajouter" (the new row shown)').native.pop() + createTime);
      await page.getByRole('button', { name: `Supprimer ${label}` }).click();
      await measure(
        'Frais › delete (the row gone)',
        () => page.getByRole('button', { name: 'Confirmer', exact: true }).click(),
        { any: [{ selector: `${list}[aria-setsize="${charges}"]` }, { selector: list, count: charges }] },
        null,
        [['expense_list', { year }]],
      );
      timings.get('Frais › delete (the row gone)').native.push(timings.get('Frais › delete (the row gone)').native.pop() + createTime);
      await measure(
        'Comptabilité › Recettes et remboursements',
        () => tab('Recettes et remboursements').click(),
        { selector: 'table.figure-table tbody tr' },
      );

      // Agenda: this week, the next one.
      await measure('Agenda (this week)', () => menu('Agenda').click(), { selector: '.agenda-block' });
      await measure(
        'Agenda › "Semaine suivante"',
        () => page.getByRole('button', { name: 'Semaine suivante' }).click(),
        [{ selector: '.agenda-head-number', text: String(nextMonday.getDate()) }, { selector: '.agenda-block' }],
      );

      await measure('Carnet (400 contacts)', () => menu('Carnet').click(), { selector: '.book-row' });
      await measure('Rappels de RDV', () => shellMenu(page).getByRole('button', { name: /^Rappels de RDV/ }).click(), { selector: 'ul[aria-label="Rappels à envoyer"] > li' });
      await menu('Patients').click();
    }

    const rows = [];
    for (const [name, t] of timings) {
      const shown = median(t.runs.map((r) => r.shown));
      const longest = Math.max(...t.runs.map((r) => r.longest));
      const perFrame = t.keystroke || t.scroll;
      const native = perFrame ? null : median(t.native);
      const waiting = median(t.runs.map((r) => r.waiting ?? 0));
      const floor = perFrame ? 50 : Math.max(100, 3 * native);
      const worst = Math.max(...t.runs.map((r) => (t.scroll ? r.done : r.shown)));
      const sent = t.commands[0] ? t.commands[0].length : 0;
      rows.push({ name, native, waiting, shown, worst, longest, floor, ratio: native ? shown / native : null, met: worst <= floor, sent });
    }
    console.log(`store written in ${(buildMs / 1000).toFixed(1)} s; ${rounds} rounds; medians (worst), ms`);
    for (const r of rows) {
      const head = `${r.met ? 'met' : 'NOT'}  ${r.name}:`;
      if (r.native === null) {
        console.log(`${head} each frame ${r.shown.toFixed(0)} (worst ${r.worst.toFixed(0)}); longest task ${r.longest.toFixed(0)}; goal ≤ 50`);
        continue;
      }
      console.log(
        `${head} shown ${r.shown.toFixed(0)} (worst ${r.worst.toFixed(0)}) = ${r.ratio.toFixed(1)}× native ${r.native.toFixed(1)}; ` +
          `goal ≤ ${r.floor.toFixed(0)}; longest task ${r.longest.toFixed(0)}; last reply in the page at ${r.waiting.toFixed(0)}; ` +
          `commands ${r.sent}`,
      );
    }
    if (jsonOut) writeFileSync(jsonOut, JSON.stringify({ buildMs, rounds, rows }, null, 2));
  } finally {
    await world.close();
    rmSync(storeRoot, { recursive: true, force: true });
  }
}

await main();
