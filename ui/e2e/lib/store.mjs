// Shortcuts the screen tests share: a store made through the host, and the
// shell's menu and settings sections.
import assert from 'node:assert/strict';

export const openingCode = 'la marée monte vite';

/** Creates and opens a store on the host itself, as the first start would. */
export async function createStoreOnHost(host, code = openingCode) {
  const made = await host.command('vault_create', { code });
  assert.ok(Object.hasOwn(made, 'ok'), JSON.stringify(made));
  const confirmed = await host.command('vault_confirm_create');
  assert.ok(Object.hasOwn(confirmed, 'ok'), JSON.stringify(confirmed));
}

/** Runs a command on the host; fails the test on an error reply. */
export async function hostOk(host, cmd, args = {}) {
  const reply = await host.command(cmd, args);
  assert.ok(Object.hasOwn(reply, 'ok'), `${cmd}: ${JSON.stringify(reply)}`);
  return reply.ok;
}

/** Léa Roux, a collaborator since 1 January 2026 with her own accounts, or as `input` says; her rights confirmed. */
export async function createCollaboratorOnHost(host, input = {}) {
  const made = await hostOk(host, 'practitioner_create', {
    input: {
      display_name: 'Léa Roux', role: 'collaborateur', initials: 'LR', start_date: '2026-01-01', end_date: null,
      patients_scope: 'read', history_shared: true, history_write: false, agenda_scope: 'none', compta_scope: 'own',
      contacts_scope: 'read', templates_scope: 'read', titulaire_access: 'full',
      ...input,
    },
    pin: 'provisoire du lundi',
  });
  await hostOk(host, 'practitioner_confirm_rights', { id: made.id });
  return made;
}

/** The first argument of the first platform effect of that kind the host reported, waited for up to 15 s. */
export async function effectOf(host, page, kind) {
  const deadline = Date.now() + 15_000;
  while (!host.effects.some((e) => e.effect === kind) && Date.now() < deadline) await page.waitForTimeout(50);
  const found = host.effects.find((e) => e.effect === kind);
  assert.ok(found, `no ${kind} effect`);
  return found.args[0];
}

export const shellMenu = (page) => page.getByRole('navigation', { name: 'Navigation principale' });

/** The screen's title (or a heading of another level). */
export const heading = (page, name, level = 1) => page.getByRole('heading', { level, name, exact: true });

/** A titled card of the screen. */
export const card = (page, title) =>
  page.locator('section').filter({ has: page.getByRole('heading', { level: 2, name: title, exact: true }) });

export async function openMenu(page, label) {
  await shellMenu(page).getByRole('button', { name: label, exact: true }).click();
}

export async function openSettings(page, section) {
  await openMenu(page, 'Réglages');
  await page.getByRole('navigation', { name: 'Rubriques des réglages' }).getByRole('button', { name: section }).click();
}

export async function lockNow(page) {
  await page.getByRole('button', { name: 'Verrouiller maintenant' }).click();
  await page.getByRole('heading', { level: 1, name: 'Talvero Zuvi', exact: true }).waitFor();
}

export async function unlockWith(page, code) {
  await page.getByLabel("Code d'ouverture", { exact: true }).fill(code);
  await page.getByRole('button', { name: 'Ouvrir', exact: true }).click();
}

export function noProblems(problems) {
  // The web view asks for a favicon the page does not have; nothing else may fail.
  assert.deepEqual(
    problems.filter((p) => !/status of 404/.test(p)),
    [],
  );
}

/**
 * The focused element, null when the focus is on the page itself: its name (its
 * aria-label, its label's text or its own text) and the aria-label of the
 * nearest element around it that has one.
 */
export const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    const name = el.getAttribute('aria-label') ?? el.labels?.[0]?.textContent ?? el.textContent ?? '';
    return { name: name.trim(), within: el.parentElement?.closest('[aria-label]')?.getAttribute('aria-label') ?? null };
  });

/** Polls the host until `check` holds for the reply of a command (a save the page shows at once lands a moment later); returns that reply. */
export async function hostUntil(host, page, cmd, check, args = {}) {
  for (let i = 0; i < 100; i++) {
    const reply = await hostOk(host, cmd, args);
    if (check(reply)) return reply;
    await page.waitForTimeout(50);
  }
  assert.fail(`${cmd}: never as expected: ${JSON.stringify(await hostOk(host, cmd, args))}`);
}
