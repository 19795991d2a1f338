// The window's smallest size, 900 × 600, in Chromium against a real host:
// an invoice's PDF names its long-named client whole; every settings section
// is in view, no chosen option of a list is cut and no amount breaks across
// lines; overlapping appointments each name their patient and the week is
// shown whole.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { blank, patientKeys } from './lib/records.mjs';
import { createCollaboratorOnHost, createStoreOnHost, heading, hostOk, noProblems, openMenu, openSettings } from './lib/store.mjs';

const world = worldOfFile();

const small = { width: 900, height: 600 };

async function setClocks(page, host, instant) {
  await host.setClock(instant);
  await page.clock.setFixedTime(new Date(instant));
}

/** The file of the first "reveal_path" effect after the first `before` effects, waited for up to 15 s. */
async function shownAfter(host, page, before) {
  for (let i = 0; i < 300; i++) {
    const found = host.effects.slice(before).find((e) => e.effect === 'reveal_path');
    if (found) return found.args[0];
    await page.waitForTimeout(50);
  }
  assert.fail('no PDF shown');
}

test('an invoice PDF names a long-named client whole, in both layouts', async () => {
  const { page, host, problems } = await world.session({ ...small, clock: '2026-11-18T10:05:00' });
  await page.clock.setFixedTime(new Date('2026-11-18T10:05:00'));
  await createStoreOnHost(host);
  await hostOk(host, 'billing_profile_set', { input: { practitioner_first_name: 'Anne', practitioner_name: 'Martin' } });
  const first = 'Marie-Françoise Geneviève Anne-Sophie';
  const last = "de La Rochefoucauld-Montmorency-Laval d'Aigrefeuille";
  const patient = await hostOk(host, 'patient_create', { input: blank(patientKeys, { first_name: first, last_name: last }) });
  const invoice = await hostOk(host, 'invoice_create', {
    input: {
      patient_id: patient.id, consultation_id: null, service_date: '2026-11-18', act_label: "Consultation d'ostéopathie",
      amount: '60', payment_method: 'cheque', notes: '', performed_by_id: null,
    },
  });
  assert.equal(invoice.patient_name, `${first} ${last}`);

  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await openMenu(page, 'Factures');
  const card = page.getByRole('article', { name: `Facture N° ${invoice.invoice_number}`, exact: true });
  for (const format of ['classique', 'elegant']) {
    await hostOk(host, 'invoice_layout_set', { layout: { format, show_payment_method: true } });
    const before = host.effects.length;
    await card.getByRole('button', { name: 'Télécharger le PDF' }).click();
    const path = await shownAfter(host, page, before);
    // In drawing order, the lines of one wrapped text follow one another.
    const text = execFileSync('pdftotext', ['-raw', '-enc', 'UTF-8', path, '-'], { encoding: 'utf8' });
    assert.ok(text.split(/\s+/).join(' ').includes(`${first} ${last}`), `${format}:\n${text}`);
  }
  noProblems(problems);
});

/** Whatever the page shows cut: sections out of view or in a box of their own, chosen options cut, amounts broken. */
function cutOnPage() {
  scrollTo(0, 0);
  const found = [];
  const view = { top: 0, bottom: innerHeight, left: 0, right: innerWidth };
  const clipsOf = (el) => {
    const boxes = [view];
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      if (getComputedStyle(a).overflow !== 'visible') boxes.push(a.getBoundingClientRect());
    }
    return boxes;
  };
  const nav = document.querySelector('nav[aria-label="Rubriques des réglages"]');
  for (const b of nav ? nav.querySelectorAll('button') : []) {
    const r = b.getBoundingClientRect();
    if (clipsOf(b).some((c) => r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5 || r.left < c.left - 0.5 || r.right > c.right + 0.5)) {
      found.push(`section "${b.textContent.trim()}" not wholly in view`);
    }
  }
  const ctx = document.createElement('canvas').getContext('2d');
  for (const s of document.querySelectorAll('main select')) {
    if (!s.checkVisibility()) continue;
    const cs = getComputedStyle(s);
    ctx.font = cs.font;
    const chosen = s.options[s.selectedIndex]?.text ?? '';
    // Room for the text: the box less its padding and the arrow.
    const room = s.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 20;
    if (ctx.measureText(chosen).width > room) found.push(`option "${chosen}" cut`);
  }
  // An amount as the formatters write it, with a leading "- " where a screen takes it off.
  const amount = /(?:- )?-?\d+(?:\u202f\d{3})*,\d{2}[ \u00a0]€/g;
  const walker = document.createTreeWalker(document.querySelector('main'), NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.parentElement.checkVisibility()) continue;
    for (const m of n.data.matchAll(amount)) {
      const range = document.createRange();
      range.setStart(n, m.index);
      range.setEnd(n, m.index + m[0].length);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.bottom)));
      if (lines.size > 1) found.push(`amount "${m[0]}" broken over ${lines.size} lines`);
    }
  }
  return found;
}

/** Waits until the page's main column has stopped changing (its panels have loaded). */
async function settled(page) {
  let last = null;
  for (let i = 0; i < 40; i++) {
    const now = await page.locator('main').innerText();
    if (now === last) return;
    last = now;
    await page.waitForTimeout(150);
  }
}

test('at 900 × 600 every settings section is in view, no chosen option is cut and no amount breaks', async () => {
  const { page, host, problems } = await world.session(small);
  await setClocks(page, host, '2026-01-20T10:00:00');
  await createStoreOnHost(host);
  // The longest regime names; a collaborator whose redevance has a fixed sum; large expenses.
  await hostOk(host, 'accounting_params_set', {
    input: {
      regime: 'micro', abattement: '34', cotisations: '23,2', cfp: '0,2', plafond: '83600', micro_period: 'quarterly',
      fiscal_regime: 'micro_bnc', social_regime: 'classique',
    },
  });
  const lea = await createCollaboratorOnHost(host);
  await hostOk(host, 'fees_relation_create', { input: { practitioner_id: lea.id, percent_bp: 2500, fixed_cents: 15000, amount_mode: 'ht' } });
  for (const [date, amount, category] of [['2026-01-05', '11476,06', 'loyer'], ['2026-01-06', '320,50', 'formation']]) {
    await hostOk(host, 'expense_create', {
      input: { expense_date: date, label: 'Frais', category, amount, payment_method: 'virement', kind: 'charge', amort_years: null, note: null },
    });
  }
  // February: January's redevance is drafted.
  await setClocks(page, host, '2026-02-03T09:00:00');
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();

  await openMenu(page, 'Réglages');
  const sections = await page.getByRole('navigation', { name: 'Rubriques des réglages' }).getByRole('button').allTextContents();
  assert.equal(sections.length, 11);
  const problemsSeen = [];
  for (const name of sections) {
    await openSettings(page, name.trim());
    await settled(page);
    for (const p of await page.evaluate(cutOnPage)) problemsSeen.push(`${name.trim()}: ${p}`);
  }
  // The fee documents were there to be checked.
  await openSettings(page, 'Rempla & Collab');
  await page.getByRole('list', { name: 'Documents' }).getByText(/redevance HT 150,00\s€/).waitFor();
  await world.screenshot(page, 'layout-settings-900.png');

  await openMenu(page, 'Comptabilité');
  await heading(page, 'Comptabilité').waitFor();
  await page.getByText(/11\s796,56\s€/).first().waitFor();
  await settled(page);
  for (const p of await page.evaluate(cutOnPage)) problemsSeen.push(`Comptabilité: ${p}`);
  await world.screenshot(page, 'layout-accounting-900.png');
  assert.deepEqual(problemsSeen, []);
  noProblems(problems);
});

test('at 900 × 600 overlapping appointments each name their patient, and the week is shown whole', async () => {
  const clock = '2026-11-18T08:05:00';
  const { page, host, problems } = await world.session({ ...small, clock });
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  const [, suivi] = await hostOk(host, 'appointment_type_list');
  const people = {};
  for (const [first_name, last_name] of [['Jeanne', 'Martin'], ['Paul', 'Lefebvre'], ['Éloïse', 'Garnier'], ['Hugo', 'Bernard']]) {
    people[`${first_name} ${last_name}`] = await hostOk(host, 'patient_create', { input: blank(patientKeys, { first_name, last_name }) });
  }
  const book = (who, date, start_time, duration_min, reason, status = 'planned') =>
    hostOk(host, 'appointment_create', {
      input: { patient_id: people[who].id, who, date, start_time, duration_min, reason, note: '', status, type_id: suivi.id },
    });
  // Three overlapping on Wednesday, two at the same time on Thursday, one alone on Friday.
  await book('Jeanne Martin', '2026-11-18', '09:00', 45, 'Lombalgie');
  await book('Paul Lefebvre', '2026-11-18', '09:15', 45, 'Cervicalgie', 'done');
  await book('Éloïse Garnier', '2026-11-18', '09:30', 30, '');
  await book('Hugo Bernard', '2026-11-19', '14:00', 45, 'Sciatique');
  await book('Jeanne Martin', '2026-11-19', '14:00', 45, '', 'cancelled');
  await book('Paul Lefebvre', '2026-11-20', '10:00', 60, '');

  await page.goto(world.origin);
  await openMenu(page, 'Agenda');
  await heading(page, 'Agenda').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('button[aria-label^="Rendez-vous "]').length === 6);

  // What each block shows first, as drawn: its first visible text and whether its first letters lie inside it.
  const shown = await page.evaluate((names) => {
    return [...document.querySelectorAll('button[aria-label^="Rendez-vous "]')].map((b) => {
      const label = b.getAttribute('aria-label');
      const who = names.find((n) => label.includes(` ${n},`));
      const box = b.getBoundingClientRect();
      const walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (n.data.trim() === '' || !n.parentElement.checkVisibility()) continue;
        const range = document.createRange();
        range.setStart(n, 0);
        range.setEnd(n, Math.min(2, n.data.length));
        const r = range.getBoundingClientRect();
        const inside = r.width > 0 && r.left >= box.left && r.right <= box.right + 0.5 && r.top >= box.top && r.bottom <= box.bottom + 0.5;
        return { label, who, first: n.data, inside, width: box.width };
      }
      return { label, who, first: null, inside: false, width: box.width };
    });
  }, Object.keys(people));
  // One inner box per block: a busy week draws two hundred blocks, and each box more multiplies its drawing time.
  const boxes = await page.$$eval('button[aria-label^="Rendez-vous "]', (all) => all.map((b) => b.querySelectorAll('*').length));
  assert.deepEqual([...new Set(boxes)], [1]);
  const initials = (who) => who.split(' ').map((w) => w[0]).join('');
  // Even alone in its column, a block this narrow gives its room to the name rather than the time.
  for (const s of shown) {
    assert.ok(s.first === s.who || s.first === initials(s.who), `names its patient: ${JSON.stringify(s)}`);
    assert.ok(s.inside, `its name begins inside it: ${JSON.stringify(s)}`);
  }
  // With room for both, the time comes first again.
  await page.setViewportSize({ width: 1920, height: 1080 });
  const alone = page.getByRole('button', { name: 'Rendez-vous 10:00 Paul Lefebvre, Suivi', exact: true });
  // The blocks take the column's new width at the next frame.
  await alone.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  assert.equal(await alone.evaluate((b) => b.textContent.split('\n')[0]), '10:00 Paul Lefebvre');
  // Alone in its time, a block takes its whole column but for its gap.
  const place = await alone.evaluate((b) => {
    const day = b.closest('.agenda-day');
    const [box, column] = [b.getBoundingClientRect(), day.getBoundingClientRect()];
    return { left: box.left - column.left - day.clientLeft, spare: day.clientWidth - box.width };
  });
  assert.ok(Math.abs(place.left - 1) < 0.5 && Math.abs(place.spare - 2) < 0.5, JSON.stringify(place));
  await page.setViewportSize({ width: 900, height: 600 });

  // Each block is named with what it shows: time, patient, type and reason, state.
  for (const name of [
    'Rendez-vous 09:00 Jeanne Martin, Suivi · Lombalgie',
    'Rendez-vous 09:15 Paul Lefebvre, Suivi · Cervicalgie, honoré',
    'Rendez-vous 09:30 Éloïse Garnier, Suivi',
    'Rendez-vous 14:00 Hugo Bernard, Suivi · Sciatique',
    'Rendez-vous 14:00 Jeanne Martin, Suivi, annulé',
    'Rendez-vous 10:00 Paul Lefebvre, Suivi',
  ]) {
    await page.getByRole('button', { name, exact: true }).waitFor();
  }
  assert.equal(
    await page.getByRole('button', { name: 'Rendez-vous 09:15 Paul Lefebvre, Suivi · Cervicalgie, honoré' }).getAttribute('title'),
    '09:15 Paul Lefebvre\nSuivi · Cervicalgie\nHonoré',
  );

  // The whole day, 07:00 to 21:00, without a box of its own to scroll: the page scrolls.
  const inner = await page.getByRole('button', { name: 'Créer un rendez-vous le 2026-11-18', exact: true }).evaluate((slot) => {
    const boxes = [];
    for (let a = slot.parentElement; a && a !== document.body; a = a.parentElement) {
      if (a.scrollHeight > a.clientHeight + 1 && /auto|scroll|hidden|clip/.test(getComputedStyle(a).overflowY)) {
        boxes.push(`${a.className}: ${a.clientHeight} of ${a.scrollHeight}`);
      }
    }
    return boxes;
  });
  assert.deepEqual(inner, []);
  await world.screenshot(page, 'layout-agenda-900.png');
  noProblems(problems);
});
