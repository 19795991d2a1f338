// @vitest-environment happy-dom
// The shell's menu badge against a stand-in for the native channel: what it
// reads at a change of screen, and what it counts.
import { h } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { FollowUpDue, ReminderDue } from '../commands/types';
import { click, settle, setUp, show, tearDown, type Harness, type Reply } from '../screens/harness';
import { AppShell } from './AppShell';

let t: Harness;
beforeEach(() => {
  t = setUp();
});
afterEach(() => tearDown(t));

const titulaire = { id: '00000000-0000-4000-a000-000000000001', display_name: 'Cabinet', role: 'titulaire', must_change_code: false, compta_scope: 'own' };

const reminder = (id: string): ReminderDue => ({
  id,
  patient_id: `p-${id}`,
  patient_name: `Patient ${id}`,
  email: null,
  date: '2026-11-19',
  start_time: '09:30',
  type_name: null,
  days_until: 1,
});

const followUp = (id: string, days_until: number, done = false): FollowUpDue => ({
  consultation_id: id,
  patient_id: `p-${id}`,
  patient_name: `Patient ${id}`,
  email: null,
  phone: null,
  done,
  done_at: done ? '2026-11-10 09:00:00' : null,
  consultation_date: '2026-11-02',
  follow_up_date: '2026-11-20',
  reason: '',
  days_until,
});

/** A store with two reminders due and, of three follow-ups, one to count (done, or beyond a week, count not). */
function world() {
  let due = [reminder('a'), reminder('b')];
  t.answers.practitioner_state = () => ({ ok: { active: titulaire, closing_soon: [] } });
  t.answers.reminder_due = () => ({ ok: due });
  t.answers.reminder_settings_get = () => ({ ok: { enabled: true, days: 2, subject: 'Rappel', body: 'Bonjour' } });
  t.answers.mail_settings_get = () => ({ ok: { mode: 'auto', subject: '', body: '' } });
  t.answers.followups_due = () => ({ ok: [followUp('c1', 3), followUp('c2', 10), followUp('c3', -2, true)] });
  t.answers.patient_list = () => ({ ok: [] });
  t.answers.reminder_mark_done = (args) => {
    due = due.filter((r) => r.id !== args.appointmentId);
    return { ok: null };
  };
}

const badge = () => t.host.querySelector('.menu-badge')?.getAttribute('aria-label') ?? null;

/** How many times each of the badge's reads was sent during `step`, and the badge after it. */
async function readsOf(step: () => Promise<unknown>) {
  t.sent.length = 0;
  await step();
  const sent = ['reminder_due', 'followups_due', 'reminder_settings_get'].map((cmd) => t.sent.filter((s) => s.cmd === cmd).length);
  return { sent, badge: badge() };
}

async function openMenu(label: string) {
  const entry = [...t.host.querySelectorAll('nav .menu-item')].find((b) => b.querySelector('.menu-label')?.textContent === label);
  if (!entry) throw new Error(`no menu entry ${label}`);
  act(() => (entry as HTMLButtonElement).click());
  await settle();
}

describe('AppShell badge', () => {
  it('counts from the notifications screen reads rather than reading the same lists again', async () => {
    world();
    localStorage.setItem('zuvi.followUp', '1');
    const once = [1, 1, 1];
    const shell = h(AppShell, { lock: () => undefined, refresh: () => undefined });
    expect(await readsOf(() => show(t, shell))).toEqual({ sent: once, badge: '3 rappels à faire' });
    expect(await readsOf(() => openMenu('Notifications'))).toEqual({ sent: once, badge: '3 rappels à faire' });
    // A change on the screen: its lists read again, once, and the badge follows them.
    expect(await readsOf(() => click(t, 'Déjà prévenu'))).toEqual({ sent: once, badge: '2 rappels à faire' });
    // Another screen: the menu reads them itself.
    expect(await readsOf(() => openMenu('Factures'))).toEqual({ sent: once, badge: '2 rappels à faire' });
  });
});

describe('AppShell screens', () => {
  it("hands the agenda the reminders' setting it read at that change of screen rather than reading it twice", async () => {
    world();
    t.answers.appointment_type_list = () => ({ ok: [] });
    t.answers.appointment_list = () => ({ ok: [] });
    await show(t, h(AppShell, { lock: () => undefined, refresh: () => undefined }));
    expect((await readsOf(() => openMenu('Agenda'))).sent).toEqual([1, 0, 1]);
    expect(t.host.querySelector('h1')?.textContent).toBe('Agenda');
  });
});

describe('AppShell menu', () => {
  const entries = () => [...t.host.querySelectorAll('nav .menu-label')].map((e) => e.textContent);

  it('is drawn once the profile and the reminders setting have answered, so no entry moves under the pointer', async () => {
    world();
    const held: Record<string, (reply: Reply) => void> = {};
    for (const cmd of ['practitioner_state', 'reminder_settings_get'])
      t.answers[cmd] = () => new Promise<Reply>((resolve) => (held[cmd] = resolve));
    const answer = async (cmd: string, reply: Reply) => {
      await act(async () => held[cmd](reply));
      await settle();
    };
    await show(t, h(AppShell, { lock: () => undefined, refresh: () => undefined }));
    expect(entries()).toEqual([]);
    await answer('practitioner_state', { ok: { active: titulaire, closing_soon: [] } });
    expect(entries()).toEqual([]);
    await answer('reminder_settings_get', { ok: { enabled: false, days: 2, subject: 'Rappel', body: 'Bonjour' } });
    expect(entries()).toEqual(['Patients', 'Agenda', 'Carnet', 'Modèles', 'Factures', 'Comptabilité', 'Réglages', 'Manuel']);
  });
});
