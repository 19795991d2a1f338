// Every list whose rows are taken out from the keyboard, at 900 × 600 in
// Chromium against a real host: with three rows, each removal gives the
// focus to the same control of the next row; once the last one is gone, to
// the line that says the list is empty, or, for a list that goes with its
// card, to what adds to it. The next Tab goes on from there, not from the
// top of the menu. The table is checked against the page's own lists: every
// file that draws one has its rows here.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { uiDir } from './lib/paths.mjs';
import { blank, consultationKeys, patientKeys } from './lib/records.mjs';
import { createCollaboratorOnHost, createStoreOnHost, heading, hostOk, noProblems, openMenu, openSettings, shellMenu } from './lib/store.mjs';

const world = worldOfFile();
// For the page and the host alike: a Thursday.
const clock = '2026-11-05T10:00:00';
const names = ['Alpha', 'Bravo', 'Charlie'];

const expense = (label, kind, extra = {}) => ({
  expense_date: '2026-10-01', label, category: kind === 'credit' ? 'formation' : 'fournitures', amount: '900', payment_method: 'carte',
  kind, amort_years: null, note: null, ...extra,
});

async function toAccounting(page, tab) {
  await openMenu(page, 'Comptabilité');
  await page.getByRole('tab', { name: tab, exact: true }).click();
}

/** Confirms in the row, from the keyboard: the first Enter turns the button into "Confirmer". */
async function enterThenConfirm(page) {
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.textContent === 'Confirmer');
  await page.keyboard.press('Enter');
}

const trash = /^Supprimer /;

/**
 * Each list: the file that draws it, how its three rows are made (a list may
 * hold others, such as the types every store starts with) and reached, the
 * name of a row's control that takes it out, the keys that do it, and where
 * the focus goes once none is left.
 */
const lists = [
  {
    list: 'Frais de 2026', source: 'screens/accounting/EntryTabs.tsx',
    seed: (host) => each((n) => hostOk(host, 'expense_create', { input: expense(`Frais ${n}`, 'charge') })),
    rows: names.map((n) => `Frais ${n}`), open: (page) => toAccounting(page, 'Frais'), control: trash, remove: enterThenConfirm,
    empty: 'Aucun frais en 2026.',
  },
  {
    list: 'Charges fixes', source: 'screens/accounting/EntryTabs.tsx',
    seed: (host) =>
      each((n) => hostOk(host, 'recurring_create', {
        input: { label: `Charge ${n}`, category: 'loyer', amount: '100', frequency: 'monthly', start_date: '2026-01-10', end_date: null },
      })),
    rows: names.map((n) => `Charge ${n}`), open: (page) => toAccounting(page, 'Charges fixes'), control: trash, remove: enterThenConfirm,
    empty: 'Aucune charge fixe.',
  },
  {
    list: 'Matériel amorti', source: 'screens/accounting/EntryTabs.tsx',
    seed: (host) => each((n) => hostOk(host, 'expense_create', { input: expense(`Table ${n}`, 'immobilisation', { amount: '2400', amort_years: 5 }) })),
    rows: names.map((n) => `Table ${n}`), open: (page) => toAccounting(page, 'Matériel'), control: trash, remove: enterThenConfirm,
    empty: 'Aucun matériel amorti.',
  },
  {
    list: 'Recettes extérieures de 2026', source: 'screens/accounting/ReceiptsTab.tsx',
    seed: (host) =>
      each((n) => hostOk(host, 'external_receipt_create', {
        input: { receipt_date: '2026-10-01', source: 'Cabinet Dupont', label: `Recette ${n}`, amount: '800', payment_method: 'virement' },
      })),
    rows: names.map((n) => `Recette ${n}`), open: (page) => toAccounting(page, 'Recettes et remboursements'), control: trash, remove: enterThenConfirm,
    add: 'Nature',
  },
  {
    list: 'Remboursements de 2026', source: 'screens/accounting/ReceiptsTab.tsx',
    seed: (host) => each((n) => hostOk(host, 'expense_create', { input: expense(`Avoir ${n}`, 'credit', { amount: '50' }) })),
    rows: names.map((n) => `Avoir ${n}`), open: (page) => toAccounting(page, 'Recettes et remboursements'), control: trash, remove: enterThenConfirm,
    add: 'Nature',
  },
  {
    list: 'Contacts', source: 'screens/documents/ContactsScreen.tsx',
    seed: (host) =>
      each((n) => hostOk(host, 'contact_create', {
        input: { name: `Dr ${n}`, specialty: '', phone: '', email: '', address_line: '', postal_code: '', city: '', rpps: '', note: '' },
      })),
    rows: names.map((n) => `Dr ${n}`), open: (page) => openMenu(page, 'Carnet'), control: trash, remove: (page) => page.keyboard.press('Enter'),
    empty: "Aucun contact pour l'instant.",
  },
  {
    list: 'Documents et photos', source: 'screens/documents/DocumentsCard.tsx',
    seed: async (host, made) => {
      for (const n of names) await hostOk(host, 'document_add', { patientId: made.patient.id, input: { title: `Radio ${n}`, data_base64: onePixelPng } });
    },
    rows: names.map((n) => `Radio ${n}`),
    open: async (page) => {
      await openMenu(page, 'Patients');
      await page.getByRole('button', { name: /^Martin Jeanne/ }).click();
      await heading(page, 'Jeanne Martin').waitFor();
    },
    control: trash, remove: (page) => page.keyboard.press('Enter'),
    empty: 'Aucun document.',
  },
  {
    list: 'Rappels à envoyer', source: 'screens/mail/NotificationsScreen.tsx',
    seed: async (host) => {
      for (const [i, n] of names.entries()) {
        const p = await hostOk(host, 'patient_create', { input: blank(patientKeys, { first_name: 'Rappel', last_name: n, email: `rappel${i}@exemple.fr` }) });
        await hostOk(host, 'appointment_create', {
          input: { patient_id: p.id, who: `Rappel ${n}`, date: '2026-11-06', start_time: `${String(8 + i).padStart(2, "0")}:00`, duration_min: 30, reason: '', note: '', status: 'planned', type_id: null },
        });
      }
    },
    rows: names.map((n) => `Rappel ${n}`), open: (page) => shellMenu(page).getByRole('button', { name: /^Notifications/ }).click(),
    control: /^Déjà prévenu$/, remove: (page) => page.keyboard.press('Enter'),
    empty: 'Aucun rappel à envoyer',
  },
  {
    list: 'Suivis à faire', source: 'screens/mail/NotificationsScreen.tsx',
    seed: followUps,
    rows: names.map((n) => `Suivi ${n}`), open: (page) => shellMenu(page).getByRole('button', { name: /^Notifications/ }).click(),
    control: /^Suivi .+ fait$/, role: 'checkbox', remove: (page) => page.keyboard.press('Space'),
    empty: 'Aucun suivi à planifier.',
  },
  {
    // The follow-ups the row above marked done.
    list: 'Suivis faits', source: 'screens/mail/NotificationsScreen.tsx',
    seed: async () => undefined,
    rows: names.map((n) => `Suivi ${n}`),
    open: async (page) => {
      await shellMenu(page).getByRole('button', { name: /^Notifications/ }).click();
      await page.getByRole('radiogroup', { name: 'Suivis affichés' }).getByRole('radio', { name: /^Faits/ }).click();
    },
    control: /^Suivi .+ fait$/, role: 'checkbox', remove: (page) => page.keyboard.press('Space'),
    empty: 'Aucun suivi fait pendant les 60 derniers jours.',
  },
  {
    list: 'Types de rendez-vous', source: 'screens/agenda/AppointmentTypesPanel.tsx',
    seed: (host) => each((n) => hostOk(host, 'appointment_type_create', { input: { name: `Type ${n}`, duration_min: 45, color: 'sage' } })),
    rows: names.map((n) => `Type ${n}`), open: (page) => openSettings(page, 'Agenda et rappels'), control: trash, remove: enterThenConfirm,
    add: 'Nom du type',
  },
  {
    list: 'Sommes perçues de Léa Roux', source: 'screens/fees/FeesReceivedTab.tsx',
    seed: async (host, made) => {
      await hostOk(host, 'fees_relation_create', {
        input: { practitioner_id: made.lea.id, collects: 'praticien', percent_bp: 0, fixed_cents: 20000, per_consult_cents: 0, amount_mode: 'ht', vat_qualification: 'a_verifier' },
      });
      for (const cents of [1000, 1100, 1200]) await hostOk(host, 'fees_payment_record', { practitionerId: made.lea.id, periodStart: '2026-11-01', amountCents: cents });
    },
    rows: ['10,00', '11,00', '12,00'], open: (page) => toAccounting(page, 'Redevances'),
    control: /^Retirer$/, remove: (page) => page.keyboard.press('Enter'),
    add: 'Marquer perçu en totalité',
  },
];

/** Files that draw a list whose rows the user does not take out: the patients' list (opening a file is all its rows do). */
const noRemoval = new Set(['screens/patients/PatientsScreen.tsx']);

const onePixelPng =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

/** Runs `make` for each name, one after the other, so that the lists hold them in a known order. */
async function each(make) {
  for (const n of names) await make(n);
}

async function followUps(host) {
  for (const n of names) {
    const p = await hostOk(host, 'patient_create', { input: blank(patientKeys, { first_name: 'Suivi', last_name: n, email: `suivi.${n}@exemple.fr`.toLowerCase() }) });
    await hostOk(host, 'consultation_create', {
      patientId: p.id,
      input: blank(consultationKeys, { consultation_date: '2026-10-29', reason: 'Lombalgie', follow_up_date: '2026-11-06', status: 'final', note_mode: 'clinical', triage_answers: '{}' }),
    });
  }
}

/** What has the focus: its accessible name, the row it is in and its place among the row's controls, whether it is the empty line. */
const focusNow = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    const row = el.closest('li');
    const controls = row ? [...row.querySelectorAll('button, input, select, textarea, a[href]')] : [];
    return {
      name: (el.getAttribute('aria-label') ?? el.labels?.[0]?.textContent ?? el.textContent ?? '').replace(/ \*$/, '').trim(),
      row: row?.textContent ?? null,
      control: controls.indexOf(el),
      empty: el.classList.contains('row-list-empty'),
    };
  });

test('every list that takes out its rows from the keyboard: the next row, then the empty line or what adds to it', async (t) => {
  const files = readdirSync(join(uiDir, 'src'), { recursive: true, encoding: 'utf8' }).filter((f) => f.endsWith('.tsx') && !f.startsWith('lib'));
  for (const file of files) {
    const sites = (readFileSync(join(uiDir, 'src', file), 'utf8').match(/<RowList\b/g) ?? []).length;
    if (sites === 0 || noRemoval.has(file)) continue;
    const rows = lists.filter((l) => l.source === file).length;
    assert.ok(rows >= sites, `${file} draws ${sites} lists, ${rows} of them in the table`);
  }

  const { page, host, problems } = await world.session({ clock, width: 900, height: 600 });
  await page.clock.setFixedTime(new Date(clock));
  page.on('dialog', (d) => void d.accept());
  await createStoreOnHost(host);
  await hostOk(host, 'accounting_params_set', {
    input: { regime: 'reel', abattement: '34', cotisations: '23,2', cfp: '0,2', plafond: '83600', micro_period: 'quarterly', fiscal_regime: '', social_regime: '' },
  });
  const made = {
    patient: await hostOk(host, 'patient_create', { input: blank(patientKeys, { first_name: 'Jeanne', last_name: 'Martin' }) }),
    lea: await createCollaboratorOnHost(host),
  };
  for (const l of lists) await l.seed(host, made);
  await page.addInitScript(() => localStorage.setItem('zuvi.followUp', '1'));
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();

  for (const l of lists) {
    await t.test(l.list, async () => {
      await l.open(page);
      const list = page.getByRole('list', { name: l.list, exact: true });
      const row = (name) => list.getByRole('listitem').filter({ hasText: name });
      for (const name of l.rows) await row(name).waitFor();
      // Every row the list holds, in the order drawn, each taken out from the keyboard.
      const order = await list.getByRole('listitem').allTextContents();
      await list.getByRole('listitem').first().getByRole(l.role ?? 'button', { name: l.control }).focus();
      const first = await focusNow(page);
      for (const [i, text] of order.entries()) {
        await l.remove(page);
        await list.getByRole('listitem').filter({ hasText: text }).first().waitFor({ state: 'detached' });
        const next = order[i + 1];
        if (next !== undefined) {
          // The same control of the row in its place.
          await page.waitForFunction((n) => document.activeElement?.closest('li')?.textContent === n, next);
          const now = await focusNow(page);
          assert.ok(l.control.test(now.name) && now.control === first.control, `${l.list}: after "${text}", the focus is on ${JSON.stringify(now)}`);
        }
      }
      // None left.
      await page.waitForFunction(() => document.activeElement !== document.body);
      const now = await focusNow(page);
      if (l.empty) {
        assert.ok(now.empty && now.name.includes(l.empty), `${l.list}: the focus is on ${JSON.stringify(now)}`);
      } else {
        assert.equal(now.name, l.add, `${l.list}: the focus is on ${JSON.stringify(now)}`);
      }
      // The next Tab goes on from there: to the first control after it, not back to the top of the page.
      const marked = await page.evaluate(() => {
        const from = document.activeElement;
        const stops = [...document.querySelectorAll('a[href], button, input, select, textarea, [tabindex]')].filter(
          (el) => el.tabIndex >= 0 && !el.matches(':disabled') && el.getClientRects().length > 0,
        );
        const next = stops.find((el) => from.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
        next?.setAttribute('data-next-stop', '');
        return next !== undefined;
      });
      if (marked) {
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute('data-next-stop')), true, `${l.list}: Tab went elsewhere`);
        await page.evaluate(() => document.querySelector('[data-next-stop]')?.removeAttribute('data-next-stop'));
      }
    });
  }
  noProblems(problems);
});
