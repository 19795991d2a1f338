// Long lists in Chromium against a real host: the 1,800 expenses of a large
// practice's year (the store of the page benchmark, bench/practice_store.cpp)
// reached by End, Ctrl+End, PageDown and the scroll bar; the focus after a
// row deleted from the keyboard; "Modifier" on a row far down the list; and
// a list a little longer than a window's first rows, drawn whole.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { hostBin } from './lib/paths.mjs';
import { blank, consultationKeys, patientKeys } from './lib/records.mjs';
import { createStoreOnHost, heading, hostOk, noProblems, openingCode, openMenu, shellMenu } from './lib/store.mjs';

const world = worldOfFile();
const storeWriter = process.env.ZUVI_PRACTICE_STORE ?? join(dirname(hostBin), 'practice_store');

// The large practice, written once for the file; each test opens a copy of its own.
let root;
before(() => {
  assert.ok(existsSync(storeWriter), `no practice_store at ${storeWriter} (build it, or set ZUVI_PRACTICE_STORE)`);
  root = mkdtempSync(join(tmpdir(), 'zuvi-e2e-lists-'));
  execFileSync(storeWriter, [join(root, 'store'), openingCode]);
});
after(() => rmSync(root, { recursive: true, force: true }));

let copies = 0;
async function largePractice(size = {}) {
  const dataDir = join(root, `copy-${++copies}`);
  cpSync(join(root, 'store'), dataDir, { recursive: true });
  const session = await world.session({ dataDir, ...size });
  await hostOk(session.host, 'vault_unlock', { code: openingCode });
  return session;
}

const year = new Date().getFullYear();
const expenseRows = (page) => page.getByRole('list', { name: `Frais de ${year}` }).getByRole('listitem');

/** Opens Comptabilité › Frais and waits for its rows; the number of rows the store holds. */
async function openExpenses(page, host) {
  await page.goto(world.origin);
  await shellMenu(page).waitFor();
  await openMenu(page, 'Comptabilité');
  const frais = page.getByRole('tab', { name: 'Frais', exact: true });
  const reel = page.getByRole('button', { name: /^Régime réel/ });
  await Promise.race([frais.waitFor(), reel.waitFor()]);
  if (await reel.isVisible()) await reel.click();
  await frais.click();
  await expenseRows(page).first().waitFor();
  return (await hostOk(host, 'expense_list', { year })).filter((x) => x.kind === 'charge');
}

/** The place in the list (from 1) of the row at the window's height `y`, or null when no row is drawn there. */
const placeAt = (page, y) =>
  page.evaluate(
    ([at, name]) => {
      const hit = document.elementFromPoint(window.innerWidth / 2 + 100, at)?.closest('li');
      return hit && hit.parentElement?.getAttribute('aria-label') === name ? Number(hit.getAttribute('aria-posinset')) : null;
    },
    [y, `Frais de ${year}`],
  );

/** Waits until a row of the list stands at the window's middle; its place, or null. */
async function rowInView(page) {
  for (let i = 0; i < 40; i++) {
    const place = await placeAt(page, await page.evaluate(() => window.innerHeight / 2));
    if (place !== null) return place;
    await page.waitForTimeout(50);
  }
  return null;
}

/**
 * Waits until the view is at the top and has stayed there three frames: the
 * page jumps there on Home, but a scroll Chromium animated itself reads 0
 * before its last frame, and drops a key scroll pressed meanwhile.
 */
async function scrolledHome(page) {
  await page.waitForFunction(() => window.scrollY === 0);
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        let still = 0;
        const tick = () => (window.scrollY === 0 && ++still >= 3 ? resolve() : requestAnimationFrame(tick));
        requestAnimationFrame(tick);
      }),
  );
}

/** Waits until the list's last row is drawn inside the window. */
async function lastRowShown(page, total) {
  for (let i = 0; i < 80; i++) {
    const seen = await page.evaluate(
      ([name, n]) => {
        const row = document.querySelector(`ul[aria-label="${name}"] > li[aria-posinset="${n}"]`);
        if (!row) return false;
        const box = row.getBoundingClientRect();
        return box.top >= 0 && box.bottom <= window.innerHeight;
      },
      [`Frais de ${year}`, total],
    );
    if (seen) return true;
    await page.waitForTimeout(50);
  }
  return false;
}

test('the 1,800 expenses of a year: the list as tall as its rows from the first picture, End, Ctrl+End, PageDown and the bar reach them', async () => {
  const { page, host, problems } = await largePractice();
  const charges = await openExpenses(page, host);
  assert.ok(charges.length >= 1500, `${charges.length} expenses`);
  const rows = expenseRows(page);
  assert.equal(await rows.first().getAttribute('aria-setsize'), String(charges.length));
  // The page is as tall as every row, not only those drawn.
  const tall = await page.evaluate(() => document.documentElement.scrollHeight);
  assert.ok(tall > charges.length * 40, `page ${tall} px high for ${charges.length} rows`);
  assert.ok((await rows.count()) < 100, `${await rows.count()} rows drawn`);

  // End, from the page (no control focused), then Home, then Ctrl+End.
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('End');
  assert.ok(await lastRowShown(page, charges.length), 'End: the last row is not in view');
  assert.equal(await rows.last().locator('.entry-row-title').textContent(), charges.at(-1).label);
  assert.ok((await rows.count()) < 100, `${await rows.count()} rows drawn at the end`);
  await page.keyboard.press('Home');
  await scrolledHome(page);
  await page.keyboard.press('Control+End');
  assert.ok(await lastRowShown(page, charges.length), 'Ctrl+End: the last row is not in view');

  // The scroll bar dragged to a third, then two thirds, of its track: rows there, at their place in the list.
  const total = await page.evaluate(() => document.documentElement.scrollHeight - window.innerHeight);
  for (const part of [1 / 3, 2 / 3]) {
    await page.evaluate((y) => window.scrollTo(0, y), Math.round(total * part));
    const place = await rowInView(page);
    assert.ok(place !== null, `no row in view at ${Math.round(part * 100)} % of the bar`);
    assert.ok(Math.abs(place / charges.length - part) < 0.1, `row ${place} in view at ${Math.round(part * 100)} % of the bar`);
    const shownLabel = await page.locator(`ul[aria-label="Frais de ${year}"] > li[aria-posinset="${place}"] .entry-row-title`).textContent();
    assert.equal(shownLabel, charges[place - 1].label);
  }

  // PageDown from the list's first row at the window's top: a row in view at each press, each further down.
  await page.keyboard.press('Home');
  await scrolledHome(page);
  // The list's own first row, once drawn again at the top: the rows drawn before the jump are still
  // there until the list has read the new view, and the first of them is far below.
  const firstRow = page.locator(`ul[aria-label="Frais de ${year}"] > li[aria-posinset="1"]`);
  await firstRow.waitFor();
  await firstRow.evaluate((li) => window.scrollTo(0, li.getBoundingClientRect().top));
  let before = await rowInView(page);
  for (let i = 0; i < 6; i++) {
    const from = await page.evaluate(() => window.scrollY);
    await page.keyboard.press('PageDown');
    // The key's scroll may be animated: its end.
    await page.waitForFunction((y) => window.scrollY > y, from);
    for (let y = -1; y !== (y = await page.evaluate(() => window.scrollY)); ) await page.waitForTimeout(80);
    const place = await rowInView(page);
    assert.ok(place !== null && place > before, `PageDown ${i + 1}: row ${place} in view after row ${before}`);
    before = place;
  }
  noProblems(problems);
});

test('a row deleted from the keyboard gives the focus to the same button of the next row', async () => {
  const { page, host, problems } = await largePractice({ width: 900, height: 600 });
  const charges = await openExpenses(page, host);
  const rows = expenseRows(page);
  const [gone, next] = [charges[2], charges[3]];
  await rows.nth(2).getByRole('button', { name: `Supprimer ${gone.label}` }).focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Confirmer');
  await page.keyboard.press('Enter');
  await rows.first().and(page.locator(`[aria-setsize="${charges.length - 1}"]`)).waitFor();
  await page.waitForFunction((label) => document.activeElement?.getAttribute('aria-label') === label, `Supprimer ${next.label}`, { timeout: 5000 });
  // The next Tab goes on from there, not from the top of the page.
  await page.keyboard.press('Tab');
  const after = await page.evaluate(() => document.activeElement?.closest('li')?.querySelector('.entry-row-title')?.textContent);
  assert.equal(after, charges[4].label);
  assert.equal((await hostOk(host, 'expense_list', { year })).some((x) => x.id === gone.id), false);
  noProblems(problems);
});

test('"Modifier" on a row far down the list shows its form, the focus in the first field', async () => {
  const { page, host, problems } = await largePractice({ width: 900, height: 600 });
  const charges = await openExpenses(page, host);
  // Down a window at a time to the 900th row.
  const deep = page.locator(`ul[aria-label="Frais de ${year}"] > li[aria-posinset="900"]`);
  for (let i = 0; i < 400 && (await deep.count()) === 0; i++) {
    await page.evaluate(() => window.scrollBy(0, window.innerHeight));
    await page.waitForTimeout(30);
  }
  await deep.scrollIntoViewIfNeeded();
  await deep.getByRole('button', { name: 'Modifier', exact: true }).focus();
  await page.keyboard.press('Enter');
  const form = heading(page, 'Modifier le frais', 2);
  await form.waitFor();
  await page.waitForFunction(() => document.activeElement?.id && document.querySelector(`label[for="${document.activeElement.id}"]`)?.textContent?.startsWith('Date'));
  const inView = await form.evaluate((h) => {
    const box = h.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= window.innerHeight;
  });
  assert.ok(inView, 'the form is out of view');
  assert.equal(await page.getByLabel(/^Libellé( \*)?$/).inputValue(), charges[899].label);
  noProblems(problems);
});

// For the page and the host alike: a Thursday.
const clock = '2026-11-05T10:00:00';

test('15 follow-ups and 15 reminders in a window of 800 px: every row drawn and reached', async () => {
  const { page, host, problems } = await world.session({ clock, width: 1200, height: 800 });
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  for (let n = 1; n <= 15; n++) {
    const reminded = await hostOk(host, 'patient_create', {
      input: blank(patientKeys, { first_name: 'Rappel', last_name: `Patient${String(n).padStart(2, '0')}`, email: `rappel${n}@exemple.fr` }),
    });
    await hostOk(host, 'appointment_create', {
      input: {
        patient_id: reminded.id, who: `Rappel Patient${n}`, date: '2026-11-06', start_time: `${String(7 + (n % 12)).padStart(2, '0')}:${n < 13 ? '00' : '30'}`,
        duration_min: 30, reason: '', note: '', status: 'planned', type_id: null,
      },
    });
    const followed = await hostOk(host, 'patient_create', {
      input: blank(patientKeys, { first_name: 'Suivi', last_name: `Patient${String(n).padStart(2, '0')}`, email: `suivi${n}@exemple.fr` }),
    });
    await hostOk(host, 'consultation_create', {
      patientId: followed.id,
      input: blank(consultationKeys, {
        consultation_date: '2026-10-29', reason: 'Lombalgie', follow_up_date: '2026-11-06', status: 'final', note_mode: 'clinical', triage_answers: '{}',
      }),
    });
  }
  await page.addInitScript(() => localStorage.setItem('zuvi.followUp', '1'));
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  const entry = shellMenu(page).getByRole('button', { name: /^Notifications/ });
  await entry.click();
  await heading(page, 'Notifications').waitFor();
  const lists = [page.getByRole('list', { name: 'Rappels à envoyer' }), page.getByRole('list', { name: 'Suivis à faire' })];
  for (const list of lists) await list.getByRole('listitem').nth(14).waitFor();
  await page.waitForTimeout(300);
  for (const list of lists) assert.equal(await list.getByRole('listitem').count(), 15);
  // Down to the foot of the page: the last follow-up is there to open.
  await page.keyboard.press('End');
  const last = lists[1].getByRole('listitem').last();
  await last.getByRole('button', { name: 'Ouvrir la consultation' }).waitFor();
  assert.equal(await last.getByRole('button', { name: 'Suivi Patient15' }).count(), 1);
  for (const list of lists) assert.equal(await list.getByRole('listitem').count(), 15);
  noProblems(problems);
});
