// The walk of every form saved by its button, found through the page's own
// menus (the side menu, each screen's tabs, each settings section, a
// patient's file) and the buttons that open a form: each filled in one field
// and not saved, then left by the menu, the window's close, the lock and the
// inactivity lock.
import assert from 'node:assert/strict';
import { blank, consultationKeys, patientKeys } from './records.mjs';
import {
  createCollaboratorOnHost,
  createStoreOnHost,
  heading,
  hostOk,
  lockNow,
  noProblems,
  openingCode,
  shellMenu,
  unlockWith,
} from './store.mjs';

const clock = '2026-11-18T10:05:00';
const idleMinutes = 75;

/** Forms whose content is gone once used, by their card's title: leaving them asks nothing. */
const keepNothing = new Set(['Télécharger la liste des factures']);

/** Buttons that open a form in place of themselves or in a dialog. */
const opener = /^(Nouveau|Nouvelle|Ajouter|Définir|Facturer|Réinitialiser)\b/;

async function seed(host) {
  await createStoreOnHost(host);
  await hostOk(host, 'accounting_params_set', {
    input: { regime: 'reel', abattement: '34', cotisations: '23,2', cfp: '0,2', plafond: '83600', micro_period: 'quarterly', fiscal_regime: '', social_regime: '' },
  });
  const patient = await hostOk(host, 'patient_create', { input: blank(patientKeys, { first_name: 'Jeanne', last_name: 'Martin' }) });
  await hostOk(host, 'consultation_create', {
    patientId: patient.id,
    input: blank(consultationKeys, { consultation_date: '2026-11-16', reason: 'Lombalgie', status: 'final', note_mode: 'clinical', triage_answers: '{}' }),
  });
  await createCollaboratorOnHost(host);
}

const main = (page) => page.locator('main');
const settle = (page) => page.waitForTimeout(250);

/** The views the page's own menus lead to from the entries `within` keeps, each as the steps that reach it from anywhere in the shell. */
async function views(page, within) {
  const found = [];
  const entries = await shellMenu(page).getByRole('button').allInnerTexts();
  for (const entry of entries.map((e) => e.trim()).filter(within)) {
    // From another screen, so that what an earlier step opened there is gone.
    const toEntry = async () => {
      const away = entry === 'Manuel' ? 'Patients' : 'Manuel';
      await shellMenu(page).getByRole('button', { name: away, exact: true }).click();
      await heading(page, away).waitFor();
      await shellMenu(page).getByRole('button', { name: entry, exact: true }).click();
      await settle(page);
    };
    await toEntry();
    const sections = page.getByRole('navigation', { name: 'Rubriques des réglages' }).getByRole('button');
    const tabs = main(page).getByRole('tab');
    if ((await sections.count()) > 0) {
      for (const section of await sections.allInnerTexts()) {
        found.push({
          where: `${entry} › ${section.trim()}`,
          go: async () => {
            await toEntry();
            await page.getByRole('navigation', { name: 'Rubriques des réglages' }).getByRole('button', { name: section.trim() }).click();
            await settle(page);
          },
        });
      }
    } else if ((await tabs.count()) > 0) {
      for (const tab of await tabs.allInnerTexts()) {
        found.push({
          where: `${entry} › ${tab.trim()}`,
          go: async () => {
            await toEntry();
            await main(page).getByRole('tab', { name: tab.trim(), exact: true }).click();
            await settle(page);
          },
        });
      }
    } else found.push({ where: entry, go: toEntry });
    if (entry === 'Patients') {
      found.push({
        where: 'Patients › dossier',
        go: async () => {
          await toEntry();
          await main(page).getByRole('button', { name: /^Martin Jeanne/ }).click();
          await heading(page, 'Jeanne Martin').waitFor();
          await settle(page);
        },
      });
    }
  }
  return found;
}

/** The forms saved by a button that the screen draws now. */
const drawnForms = (page) => page.locator('main form:visible').filter({ has: page.locator('button[type=submit]') });

/** The form a walk found: the `index`-th of the screen, or the one of the dialog open over it. */
const formAt = (page, form) => (form.dialog ? page.locator('dialog[open] form').first() : drawnForms(page).nth(form.index));

/** Every form the views hold, with the steps that draw it: the view, then the button that opens it, if any. */
async function formsOf(page, view) {
  await view.go();
  const reached = [];
  const count = await drawnForms(page).count();
  for (let i = 0; i < count; i++) reached.push({ where: view.where, open: view.go, index: i });
  const names = (await main(page).getByRole('button').allInnerTexts()).map((n) => n.trim()).filter((n) => opener.test(n));
  for (const name of new Set(names)) {
    const button = () => main(page).getByRole('button', { name, exact: true }).first();
    const open = async () => {
      await view.go();
      await button().click();
      await settle(page);
    };
    await view.go();
    // A submit button of a form drawn in the view is no opener.
    if ((await button().count()) === 0 || (await button().evaluate((b) => b.closest('form') !== null || b.disabled))) continue;
    const before = await drawnForms(page).count();
    await button().click();
    await settle(page);
    // The form it drew: in a dialog, else one beyond the view's own.
    if ((await page.locator('dialog[open] form').count()) > 0) {
      reached.push({ where: `${view.where} › ${name}`, open, dialog: true });
      await page.keyboard.press('Escape');
    } else {
      const after = await drawnForms(page).count();
      for (let i = before; i < after; i++) reached.push({ where: `${view.where} › ${name}`, open, index: i });
    }
  }
  return reached;
}

/** Fills one field of the form, as a user would; returns the field and the text typed. */
async function fillOne(page, at) {
  const form = formAt(page, at);
  const fields = form.locator(
    'input:visible:enabled:not([type]), input:visible:enabled[type=text], input:visible:enabled[type=email], input:visible:enabled[type=tel], input:visible:enabled[type=password], input:visible:enabled[type=number], textarea:visible:enabled',
  );
  const n = await fields.count();
  let chosen = null;
  for (let i = 0; i < n && chosen === null; i++) {
    const f = fields.nth(i);
    // A field Tab reaches, empty, not a date or a time typed as text.
    const typed = await f.evaluate((el) => el.tabIndex >= 0 && el.value === '' && !['jj/mm/aaaa', 'hh:mm'].includes(el.placeholder));
    if (typed) chosen = f;
  }
  chosen ??= fields.first();
  assert.ok(n > 0, 'a form without a field to fill');
  const text = (await chosen.getAttribute('type')) === 'number' ? '17' : 'Essai 42';
  await chosen.fill(text);
  return { field: chosen, text };
}

/** The title of the card or dialog that holds the form: what a form that keeps nothing is known by. */
const cardTitle = (page, at) =>
  formAt(page, at).evaluate((f) => (f.closest('dialog')?.getAttribute('aria-label') ?? f.closest('section')?.querySelector('h2')?.textContent ?? '').trim());

const told = (title) => `« ${title} » était rempli mais pas encore enregistré : il n'a pas été gardé.`;

async function unlockAndRead(page, title) {
  await unlockWith(page, openingCode);
  await shellMenu(page).waitFor();
  const notice = page.getByRole('alert').filter({ hasText: told(title) });
  await notice.waitFor();
  await notice.getByRole('button', { name: 'Fermer' }).click();
}

/**
 * Walks the views under the menu entries `within` keeps and checks
 * each form found there; `expected` are the titles the walk must have met.
 */
export async function walkDrafts(t, world, within, expected) {
  const { page, host, problems } = await world.session({ clock, width: 900, height: 600 });
  await page.clock.install({ time: new Date(clock) });
  await seed(host);
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();

  const forms = [];
  for (const view of await views(page, within)) forms.push(...(await formsOf(page, view)));
  const seen = [];

  for (const form of forms) {
    await t.test(form.where, async () => {
      await form.open();
      const card = await cardTitle(page, form);
      const { field, text } = await fillOne(page, form);
      const away = form.where.startsWith('Manuel') ? 'Patients' : 'Manuel';

      if (keepNothing.has(card)) {
        await shellMenu(page).getByRole('button', { name: away, exact: true }).click();
        await heading(page, away === 'Manuel' ? 'Manuel' : 'Patients').waitFor();
        assert.equal(await page.getByRole('dialog', { name: 'Quitter sans enregistrer ?' }).count(), 0);
        seen.push(card);
        return;
      }

      let title;
      if (form.dialog) {
        // The page behind a dialog is inert: only the window's close and the inactivity lock reach it.
        title = await page.locator('dialog[open]').getAttribute('aria-label');
      } else {
        // The menu asks first and names the form; staying keeps it as filled.
        await shellMenu(page).getByRole('button', { name: away, exact: true }).click();
        const ask = page.getByRole('dialog', { name: 'Quitter sans enregistrer ?' });
        await ask.waitFor();
        const said = (await ask.locator('p').allInnerTexts()).map((p) => /^« (.+) » est rempli mais pas encore enregistré\.$/.exec(p.trim()));
        assert.equal(said.filter(Boolean).length, 1, `${form.where}: ${said}`);
        title = said.find(Boolean)[1];
        await ask.getByRole('button', { name: 'Rester' }).click();
        await ask.waitFor({ state: 'detached' });
        assert.equal(await field.inputValue(), text);
      }
      // The form is known by what the user reads on it: its title, or its field's label.
      const shown = (await page.getByText(title).count()) + (await page.getByRole('dialog', { name: title, exact: true }).count());
      assert.ok(shown > 0, `${form.where}: « ${title} » is nowhere on the screen`);

      // The window's close: nothing to send, it answers at once and the form stays as filled.
      assert.equal(await page.evaluate(() => window.zuviFlushSaves()), null);
      assert.equal(await field.inputValue(), text);

      if (!form.dialog) {
        await lockNow(page);
        await unlockAndRead(page, title);
        await form.open();
        await fillOne(page, form);
      }
      // Left alone past the inactivity delay.
      await page.clock.fastForward(idleMinutes * 60_000 + 1000);
      await page.getByRole('heading', { level: 1, name: 'Talvero Zuvi', exact: true }).waitFor();
      await unlockAndRead(page, title);
      seen.push(title);
    });
  }

  // The walk reached the forms it must: a walk that finds none proves nothing.
  for (const title of expected) assert.ok(seen.includes(title), `${title} was not walked: ${seen.join(', ')}`);
  noProblems(problems);
}
