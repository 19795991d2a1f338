// @vitest-environment happy-dom
// The appointment dialog's own rules (what it checks before any command, how
// it names and creates a new patient, what a read-only or masked appointment
// offers) and the week's reads, against a stand-in for the native channel.
import { h as el } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Appointment, AppointmentType } from '../../commands/types';
import { alertText, button, click, control, failure, hasButton, sentOf, settle, setUp, show, tearDown, type, type Harness } from '../harness';
import { AgendaScreen } from './AgendaScreen';
import { AppointmentDialog, type AppointmentDialogProps } from './AppointmentDialog';

let h: Harness;
beforeEach(() => {
  h = setUp();
});
afterEach(() => tearDown(h));

const titulaire = '00000000-0000-4000-a000-000000000001';
const types: AppointmentType[] = [{ id: 't45', name: 'Suivi', duration_min: 45, color: 'sage' }];
const stored: Appointment = {
  id: 'a1',
  practitioner_id: 'other',
  patient_id: 'p1',
  who: 'Jeanne Martin',
  date: '2026-11-18',
  start_time: '09:00',
  duration_min: 45,
  reason: 'Dos',
  note: null,
  status: 'planned',
  type_id: 't45',
  reminder_sent_at: null,
  created_at: '',
  updated_at: '',
};

function open(over: Partial<AppointmentDialogProps> = {}) {
  const props: AppointmentDialogProps = {
    target: { kind: 'new', date: '2026-11-18', start_time: '10:15', type_id: 't45' },
    types,
    canRemind: true,
    directSend: false,
    onChanged: vi.fn(),
    onClose: vi.fn(),
    onOpenPatient: vi.fn(),
    ...over,
  };
  return show(h, el(AppointmentDialog, props)).then(() => props);
}

async function searchFor(text: string) {
  const input = h.host.querySelector<HTMLInputElement>('input[placeholder="Nom et prénom"]')!;
  act(() => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await settle(200);
}

describe('AppointmentDialog', () => {
  it.each([
    ['0', 'Champ « Durée » : entre 5 et 480 minutes.'],
    ['481', 'Champ « Durée » : entre 5 et 480 minutes.'],
    ['30.5', 'Champ « Durée » : entre 5 et 480 minutes.'],
    ['', 'Champ « Durée » : entre 5 et 480 minutes.'],
    ['45', 'Indiquez le patient : cherchez un dossier existant ou saisissez un nouveau nom.'],
  ])('with the duration "%s" and no patient it stops on: %s', async (duration, message) => {
    await open();
    await type(h, 'Durée (min)', duration);
    await click(h, 'Créer le rendez-vous');
    expect(alertText(h)).toBe(message);
    expect(h.sent.filter((s) => s.cmd !== 'practitioner_state')).toEqual([]);
  });

  it('asks for a date and a time before anything else is sent', async () => {
    await open();
    await type(h, 'Heure', '');
    await click(h, 'Créer le rendez-vous');
    expect(alertText(h)).toBe("Indiquez la date et l'heure du rendez-vous.");
  });

  it('names a new patient from the search, swaps the names, and creates the file once across a retry', async () => {
    h.answers.patient_list = () => ({ ok: [] });
    h.answers.patient_create = (args) => ({ ok: { id: 'new', ...(args.input as object) } });
    let refuse = true;
    h.answers.appointment_create = () => (refuse ? failure('Champ « Type de rendez-vous » : type introuvable.') : { ok: {} });
    const props = await open();
    await searchFor('  Martin   Jeanne   Lise ');
    expect([control(h, 'Nom').value, control(h, 'Prénom').value]).toEqual(['Martin', 'Jeanne Lise']);
    await click(h, 'Inverser nom et prénom');
    await click(h, 'Inverser nom et prénom');
    await type(h, 'Téléphone', '06 12 34 56 78');
    await click(h, 'Créer le rendez-vous');
    expect(alertText(h)).toBe('Champ « Type de rendez-vous » : type introuvable.');
    expect(sentOf(h, 'patient_create')[0].args.input).toMatchObject({
      last_name: 'Martin',
      first_name: 'Jeanne Lise',
      phone: '06 12 34 56 78',
      email: '',
      city: '',
    });
    expect(Object.keys(sentOf(h, 'patient_create')[0].args.input as object)).toHaveLength(25);
    // The created file is now the chosen patient.
    expect(h.host.textContent).toContain('Ouvrir le dossier');

    refuse = false;
    await click(h, 'Créer le rendez-vous');
    expect(sentOf(h, 'patient_create')).toHaveLength(1);
    expect(sentOf(h, 'appointment_create').map((s) => s.args.input)).toEqual([
      expect.anything(),
      {
        patient_id: 'new',
        who: 'Jeanne Lise Martin',
        date: '2026-11-18',
        start_time: '10:15',
        duration_min: 45,
        reason: '',
        note: '',
        status: 'planned',
        type_id: 't45',
      },
    ]);
    expect(props.onChanged).toHaveBeenCalledTimes(1);
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it('chooses a found patient, by the first six results, named first name first', async () => {
    const found = Array.from({ length: 8 }, (_, i) => ({
      id: `p${i}`,
      first_name: 'Jeanne',
      last_name: `Martin${i}`,
      city: i === 0 ? 'Angers' : null,
      date_of_birth: i === 0 ? '1980-05-02' : null,
    }));
    h.answers.patient_list = () => ({ ok: found });
    h.answers.appointment_create = () => ({ ok: {} });
    await open();
    await searchFor('mar');
    expect(sentOf(h, 'patient_list').map((s) => s.args)).toEqual([{ query: 'mar', recent: false }]);
    const rows = [...h.host.querySelectorAll('[aria-label="Patients trouvés"] button')];
    expect(rows).toHaveLength(6);
    expect(rows[0].textContent).toBe('Martin0 JeanneAngers · 1980');
    act(() => (rows[0] as HTMLButtonElement).click());
    await click(h, 'Créer le rendez-vous');
    expect(sentOf(h, 'patient_create')).toEqual([]);
    expect(sentOf(h, 'appointment_create')[0].args.input).toMatchObject({ patient_id: 'p0', who: 'Jeanne Martin0' });
  });

  it('edits a status and deletes after a confirmation', async () => {
    h.answers.practitioner_state = () => ({ ok: { active: { id: titulaire, role: 'titulaire' } } });
    h.answers.appointment_update = () => ({ ok: {} });
    h.answers.appointment_delete = () => failure('Introuvable.', 'not_found');
    await open({ target: { kind: 'edit', appt: stored } });
    expect(control<HTMLSelectElement>(h, 'Type de consultation').value).toBe('t45');
    await click(h, 'Supprimer');
    await click(h, 'Confirmer la suppression');
    expect(alertText(h)).toBe('Introuvable.');
    expect(hasButton(h, 'Confirmer la suppression')).toBe(true);

    const status = control<HTMLSelectElement>(h, 'Statut');
    act(() => {
      status.value = 'done';
      status.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await click(h, 'Enregistrer');
    expect(sentOf(h, 'appointment_update')[0].args).toEqual({
      id: 'a1',
      input: {
        patient_id: 'p1',
        who: 'Jeanne Martin',
        date: '2026-11-18',
        start_time: '09:00',
        duration_min: 45,
        reason: 'Dos',
        note: '',
        status: 'done',
        type_id: 't45',
      },
    });
  });

  it("reads another practitioner's appointment without the agenda write right: no save, reminder or delete", async () => {
    h.answers.practitioner_state = () => ({
      ok: { active: { id: 'me', role: 'collaborateur', agenda_scope: 'read' } },
    });
    await open({ target: { kind: 'edit', appt: stored } });
    expect(h.host.textContent).toContain(
      "Ce rendez-vous est dans l'agenda d'un autre praticien : vous pouvez le lire, pas le modifier.",
    );
    expect(control(h, 'Motif').closest('fieldset')!.disabled).toBe(true);
    expect(control(h, 'Type de consultation').closest('fieldset')!.disabled).toBe(true);
    expect(button(h, 'Enregistrer').disabled).toBe(true);
    expect(hasButton(h, 'Supprimer')).toBe(false);
    expect(hasButton(h, 'Rappeler le patient')).toBe(false);
    expect(button(h, 'Ouvrir le dossier').disabled).toBe(false);
  });

  it('saves a masked appointment without asking for or creating a patient', async () => {
    h.answers.appointment_update = () => ({ ok: {} });
    const masked = { ...stored, who: 'Rendez-vous réservé', patient_id: null, reason: null };
    await open({ target: { kind: 'edit', appt: masked } });
    expect(h.host.querySelector('input[placeholder="Nom et prénom"]')).toBeNull();
    await type(h, 'Heure', '11:00');
    await click(h, 'Enregistrer');
    expect(sentOf(h, 'patient_create')).toEqual([]);
    expect(sentOf(h, 'appointment_update')[0].args.input).toMatchObject({
      patient_id: null,
      who: 'Rendez-vous réservé',
      start_time: '11:00',
    });
  });
});

describe('AgendaScreen', () => {
  const week = (monday: string, ...times: string[]): Appointment[] =>
    times.map((start_time, i) => ({ ...stored, id: `${monday}-${i}`, date: monday, start_time }));
  const block = (time: string) => h.host.querySelector(`[aria-label^="Rendez-vous ${time} Jeanne Martin"]`);
  const arrow = (name: string) => h.host.querySelector<HTMLButtonElement>(`button[aria-label="${name}"]`)!;
  const asked = () => sentOf(h, 'appointment_list').map((s) => s.args.from);

  /** The store's weeks by Monday; while `held` is set, every list read waits until it is let go. */
  function agenda(store: Record<string, Appointment[]>) {
    const held: { answers: Array<() => void> | null } = { answers: null };
    h.answers.appointment_type_list = () => ({ ok: types });
    h.answers.mail_settings_get = () => ({ ok: { mode: 'automatic' } });
    h.answers.practitioner_state = () => ({ ok: { active: { id: titulaire, role: 'titulaire' } } });
    h.answers.appointment_list = (args) => {
      const answer = () => ({ ok: store[args.from as string] ?? [] });
      return held.answers ? new Promise((done) => held.answers!.push(() => done(answer()))) : answer();
    };
    return {
      hold: () => (held.answers = []),
      async release() {
        const waiting = held.answers ?? [];
        held.answers = null;
        for (const go of waiting) go();
        await settle();
      },
    };
  }

  beforeEach(() => vi.setSystemTime(new Date(2026, 10, 18, 10, 0)));

  it('draws the next week in the click from the rows read beside it, then reads it again and keeps what it drew', async () => {
    const host = agenda({ '2026-11-16': week('2026-11-16', '09:00'), '2026-11-23': week('2026-11-23', '10:00', '11:00') });
    await show(h, el(AgendaScreen, { remindersOn: true, onOpenPatient: vi.fn() }));
    await settle();
    expect(block('09:00')).not.toBeNull();
    expect(asked()).toEqual(['2026-11-16', '2026-11-09', '2026-11-23']);

    host.hold();
    act(() => arrow('Semaine suivante').click());
    // No answer yet: the week is the one read beside it.
    const drawn = block('10:00');
    expect(drawn).not.toBeNull();
    expect(block('11:00')).not.toBeNull();
    expect(block('09:00')).toBeNull();
    await host.release();
    expect(asked().slice(3, 4)).toEqual(['2026-11-23']);
    expect(block('10:00')).toBe(drawn);

    // And back: the week left is beside the one shown.
    host.hold();
    act(() => arrow('Semaine précédente').click());
    expect(block('09:00')).not.toBeNull();
    await host.release();
  });

  it('draws the week read again when it differs from the rows read beside it', async () => {
    const store = { '2026-11-16': week('2026-11-16', '09:00'), '2026-11-23': week('2026-11-23', '10:00') };
    const host = agenda(store);
    await show(h, el(AgendaScreen, { remindersOn: true, onOpenPatient: vi.fn() }));
    await settle();
    store['2026-11-23'] = week('2026-11-23', '10:30');
    host.hold();
    act(() => arrow('Semaine suivante').click());
    expect(block('10:00')).not.toBeNull();
    await host.release();
    expect(block('10:00')).toBeNull();
    expect(block('10:30')).not.toBeNull();
  });

  it('never draws rows read before a write of its own: the next week then waits for a read made after it', async () => {
    const store = { '2026-11-16': week('2026-11-16', '09:00'), '2026-11-23': week('2026-11-23', '10:00') };
    const host = agenda(store);
    h.answers.appointment_update = () => {
      // The appointment moved to the next week.
      store['2026-11-16'] = [];
      store['2026-11-23'] = [...week('2026-11-23', '10:00'), { ...week('2026-11-23', '09:00')[0], id: 'moved' }];
      return { ok: {} };
    };
    await show(h, el(AgendaScreen, { remindersOn: true, onOpenPatient: vi.fn() }));
    await settle();
    act(() => (block('09:00') as HTMLButtonElement).click());
    await settle();
    host.hold();
    await click(h, 'Enregistrer');
    act(() => arrow('Semaine suivante').click());
    expect(block('10:00')).toBeNull();
    await host.release();
    expect(block('10:00')).not.toBeNull();
    expect(block('09:00')).not.toBeNull();
    // Nor is the week left as it was drawn before the write: it is drawn from a read made after it.
    host.hold();
    act(() => arrow('Semaine précédente').click());
    expect(block('09:00')).toBeNull();
    await host.release();
    expect(block('09:00')).toBeNull();
  });
});
