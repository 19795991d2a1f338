// @vitest-environment happy-dom
// The patient list, form and file against a stand-in for the native channel.
import { h as el } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Patient, PatientSummary } from '../../commands/types';
import { firstDrawn } from '../../lib/drawnRows';
import { trackSave } from '../../lib/pendingSaves';
import {
  alertText,
  click,
  control,
  failure,
  fakeLayout,
  hasButton,
  sentOf,
  settle,
  setUp,
  show,
  tearDown,
  type,
  type Harness,
} from '../harness';
import { PatientFileScreen } from './PatientFileScreen';
import { PatientFormScreen } from './PatientFormScreen';
import { patientRowSize, PatientsScreen } from './PatientsScreen';

let h: Harness;
beforeEach(() => {
  h = setUp();
});
afterEach(() => tearDown(h));

const id = '11111111-2222-4333-8444-555555555555';
const stored: Patient = {
  id,
  owner_practitioner_id: '00000000-0000-4000-a000-000000000001',
  first_name: 'Jeanne',
  last_name: 'Martin',
  created_at: '2026-11-01 09:00:00',
  updated_at: '2026-11-01 09:00:00',
  weight_kg: '62.5',
  height_cm: '168',
  history_medical: 'Asthme',
  allergies: null,
};
const noop = () => undefined;

/** Answers patient_update as the native side does: the weight comes back with a decimal point, texts trimmed. */
function storeUpdates() {
  let current = { ...stored };
  h.answers.patient_update = (args) => {
    const input = args.input as Record<string, string>;
    const next: Record<string, string | null> = {};
    for (const [k, v] of Object.entries(input)) next[k] = v.trim() === '' ? null : v.trim().replace(',', '.');
    current = { ...current, ...next, first_name: input.first_name.trim(), last_name: input.last_name.trim() };
    return { ok: current };
  };
}

describe('PatientsScreen', () => {
  const search = async (text: string) => {
    const box = h.host.querySelector<HTMLInputElement>('input[type=search]')!;
    act(() => {
      box.value = text;
      box.dispatchEvent(new Event('input', { bubbles: true }));
    });
  };
  const rows = (n: number): PatientSummary[] =>
    Array.from({ length: n }, (_, i) => ({
      id: `p${i}`,
      first_name: `Prénom${i}`,
      last_name: `Nom${i}`,
      date_of_birth: null,
      sex: null,
      city: null,
      consultation_count: 0,
      last_consultation_date: null,
    }));

  it('asks the recent list at once, waits 250 ms for typed text, and pages the recent list by 20', async () => {
    h.answers.patient_list = () => ({ ok: rows(25) });
    await show(h, el(PatientsScreen, { onOpen: noop, onNew: noop }));
    expect(sentOf(h, 'patient_list').map((s) => s.args)).toEqual([{ query: '', recent: true }]);
    expect(h.host.querySelectorAll('.patient-row')).toHaveLength(20);
    await click(h, 'Afficher les 5 suivants (il en reste 5) ▾');
    expect(h.host.querySelectorAll('.patient-row')).toHaveLength(25);

    await search('  ');
    await settle(249);
    expect(sentOf(h, 'patient_list')).toHaveLength(1);
    await settle(1);
    expect(sentOf(h, 'patient_list').map((s) => s.args)[1]).toEqual({ query: '  ', recent: true });
  });

  it('lists every row a search returns and names the search that found nothing', async () => {
    const view = fakeLayout();
    h.answers.patient_list = (args) => ({ ok: String(args.query).trim() === 'zz' ? [] : rows(30) });
    await show(h, el(PatientsScreen, { onOpen: noop, onNew: noop }));
    await search('nom');
    await settle(250);
    expect(sentOf(h, 'patient_list').at(-1)!.args).toEqual({ query: 'nom', recent: false });
    // No paging button: the rows come as the view nears them, after the frame, down to the last.
    await settle();
    const items = () => [...h.host.querySelectorAll('.patient-rows > li')];
    expect(items()[0].getAttribute('aria-setsize')).toBe('30');
    await view.scrollTo(800);
    expect(items().at(-1)!.textContent).toContain('Nom29 Prénom29');
    expect(h.host.textContent).not.toContain('Afficher les');
    expect(h.host.textContent).not.toContain('Derniers patients vus');
    await search(' zz ');
    await settle(250);
    expect(h.host.textContent).toContain('Aucun patient ne correspond à « zz ».');
  });

  it('keeps the rows shown until the answer to a typed letter or to the whole list comes', async () => {
    h.answers.patient_list = (args) => ({ ok: args.recent ? rows(500) : rows(3) });
    await show(h, el(PatientsScreen, { onOpen: noop, onNew: noop }));
    const shown = () => h.host.querySelectorAll('.patient-row').length;
    expect(shown()).toBe(20);
    // The letter shows at once; the 500 latest patients are not drawn in place of their first 20.
    await search('m');
    expect(shown()).toBe(20);
    await settle(250);
    expect(shown()).toBe(3);
    await search('');
    await settle();
    expect(shown()).toBe(20);
    let answer: (r: { ok: PatientSummary[] }) => void = noop;
    h.answers.patient_list = () => new Promise((resolve) => (answer = resolve));
    await click(h, 'Voir tous les patients (ordre alphabétique)');
    expect(shown()).toBe(20);
    answer({ ok: rows(120) });
    await settle();
    expect(shown()).toBe(firstDrawn(patientRowSize));
  });

  it('draws the whole list a page at a time as it scrolls into view, all rows counted', async () => {
    const view = fakeLayout({ viewHeight: 400 });
    h.answers.patient_list = (args) => ({ ok: args.recent ? rows(25) : rows(120) });
    await show(h, el(PatientsScreen, { onOpen: noop, onNew: noop }));
    await click(h, 'Voir tous les patients (ordre alphabétique)');
    const items = () => [...h.host.querySelectorAll('.patient-rows > li')];
    expect(items()).toHaveLength(firstDrawn(patientRowSize));
    // Once the frame is painted: the rows of the window (from 200 px down) and one window more, 50 px each.
    await settle();
    const drawn = (2 * 400 - 200) / 50;
    expect(items()).toHaveLength(drawn);
    expect(items()[drawn - 1].getAttribute('aria-posinset')).toBe(String(drawn));
    expect(items()[0].getAttribute('aria-setsize')).toBe('120');
    for (let y = 400; y <= view.rowAt(120); y += 400) await view.scrollTo(y);
    expect(items().at(-1)!.textContent).toContain('Nom119 Prénom119');
    expect(items().at(-1)!.getAttribute('aria-posinset')).toBe('120');
    // The rows far above the view are no longer drawn.
    expect(items()[0].getAttribute('aria-posinset')).not.toBe('1');
    // The recent list keeps its own paging, by 20.
    await click(h, 'Revenir aux derniers patients vus');
    expect(items()).toHaveLength(20);
    expect(hasButton(h, 'Afficher les 5 suivants (il en reste 5) ▾')).toBe(true);
  });
});

describe('PatientFormScreen', () => {
  it('keeps the typed form and shows the native refusal of a new patient', async () => {
    h.answers.patient_create = () => failure('Champ « Poids » : valeur invraisemblable (entre 1 et 500).');
    await show(h, el(PatientFormScreen, { onSaved: noop, onCancel: noop }));
    await type(h, 'Prénom', 'Jeanne');
    await type(h, 'Poids (kg)', '900');
    await click(h, 'Enregistrer');
    const [call] = sentOf(h, 'patient_create');
    expect(Object.keys(call.args.input as object)).toHaveLength(25);
    expect(call.args.input).toMatchObject({ first_name: 'Jeanne', last_name: '', weight_kg: '900', sex: '' });
    expect(alertText(h)).toBe('Champ « Poids » : valeur invraisemblable (entre 1 et 500).');
    expect(control(h, 'Poids (kg)').value).toBe('900');
  });

  it('never saves a file that failed to load: its empty fields would blank the stored file', async () => {
    h.answers.patient_get = () => failure('Introuvable.', 'not_found');
    storeUpdates();
    await show(h, el(PatientFormScreen, { id, onSaved: noop, onCancel: noop }));
    expect(alertText(h)).toBe('Introuvable.');
    expect(control(h, 'Prénom').closest('fieldset')!.disabled).toBe(true);
    await type(h, 'Prénom', 'X');
    await settle(5000);
    expect(sentOf(h, 'patient_update')).toEqual([]);
  });

  it('saves an edit once, 700 ms later, even when the reply writes the weight its own way', async () => {
    h.answers.patient_get = () => ({ ok: stored });
    storeUpdates();
    await show(h, el(PatientFormScreen, { id, onSaved: noop, onCancel: noop }));
    expect(control(h, 'Poids (kg)').value).toBe('62.5');
    await type(h, 'Poids (kg)', '63,5');
    await settle(699);
    expect(sentOf(h, 'patient_update')).toHaveLength(0);
    await settle(1);
    expect(sentOf(h, 'patient_update')).toHaveLength(1);
    expect(sentOf(h, 'patient_update')[0].args.input).toMatchObject({ weight_kg: '63,5', history_medical: 'Asthme' });
    await settle(5000);
    expect(sentOf(h, 'patient_update')).toHaveLength(1);
    expect(h.host.querySelector('[role=status]')!.textContent).toBe('Enregistré automatiquement.');
  });

  it('saves nothing while both names are blank, and the whole form once a name is back', async () => {
    h.answers.patient_get = () => ({ ok: stored });
    storeUpdates();
    await show(h, el(PatientFormScreen, { id, onSaved: noop, onCancel: noop }));
    await type(h, 'Prénom', ' ');
    await type(h, 'Nom', '');
    await settle(2000);
    expect(h.host.textContent).toContain('Indiquez au moins le nom ou le prénom pour enregistrer.');
    expect(sentOf(h, 'patient_update')).toHaveLength(0);
    await type(h, 'Nom', 'Durand');
    await settle(700);
    expect(sentOf(h, 'patient_update').map((s) => (s.args.input as Record<string, string>).last_name)).toEqual(['Durand']);
  });

  it('goes back to the file only once the pending change is stored', async () => {
    h.answers.patient_get = () => ({ ok: stored });
    storeUpdates();
    const onCancel = vi.fn();
    await show(h, el(PatientFormScreen, { id, onSaved: noop, onCancel }));
    await type(h, 'Ville', 'Angers');
    await click(h, 'Retour au dossier');
    expect(sentOf(h, 'patient_update').map((s) => (s.args.input as Record<string, string>).city)).toEqual(['Angers']);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

describe('PatientFileScreen', () => {
  const props = { id, onBack: noop, onEdit: noop, onOpenConsultation: noop, onDeleted: noop };
  beforeEach(() => {
    h.answers.invoice_list = () => ({ ok: [] });
  });

  it('reads the file only after a save still on its way has landed', async () => {
    let land!: () => void;
    void trackSave(new Promise<void>((resolve) => (land = resolve)));
    h.answers.patient_get = () => ({ ok: stored });
    h.answers.consultation_list = () => ({ ok: [] });
    await show(h, el(PatientFileScreen, props));
    expect(sentOf(h, 'patient_get')).toHaveLength(0);
    land();
    await settle();
    expect(sentOf(h, 'patient_get')).toHaveLength(1);
    expect(h.host.querySelector('h1')!.textContent).toBe('Jeanne Martin');
  });

  it('saves the antecedents with the rest of the file unchanged, once, 700 ms after typing', async () => {
    h.answers.patient_get = () => ({ ok: stored });
    h.answers.consultation_list = () => ({ ok: [] });
    h.answers.practitioner_state = () => ({ ok: { active: { id: stored.owner_practitioner_id, role: 'titulaire' } } });
    storeUpdates();
    await show(h, el(PatientFileScreen, props));
    await type(h, 'Allergies', 'Pollen ');
    await settle(700);
    const updates = sentOf(h, 'patient_update');
    expect(updates).toHaveLength(1);
    expect(updates[0].args.input).toMatchObject({ allergies: 'Pollen ', weight_kg: '62.5', history_medical: 'Asthme' });
    // The reply trims the text: no new save for that.
    await settle(5000);
    expect(sentOf(h, 'patient_update')).toHaveLength(1);
  });

  it('shows another practitioner\'s file read-only, without deletion, but with a new consultation', async () => {
    h.answers.patient_get = () => ({ ok: stored });
    h.answers.consultation_list = () => ({ ok: [] });
    h.answers.practitioner_state = () => ({
      ok: { active: { id: 'aaaaaaaa-0000-4000-a000-000000000002', role: 'collaborateur', patients_scope: 'read' } },
    });
    await show(h, el(PatientFileScreen, props));
    expect(h.host.textContent).toContain('Ce dossier appartient à un autre praticien');
    expect(control(h, 'Allergies').closest('fieldset')!.disabled).toBe(true);
    expect(hasButton(h, 'Modifier le profil')).toBe(false);
    expect(hasButton(h, 'Supprimer ce dossier')).toBe(false);
    expect(hasButton(h, 'Nouvelle consultation')).toBe(true);
  });

  it('deletes only once the patient name is typed', async () => {
    h.answers.patient_get = () => ({ ok: stored });
    h.answers.consultation_list = () => ({ ok: [{ id: 'c1', patient_id: id, practitioner_id: null, consultation_date: '2026-11-07' }] });
    h.answers.patient_delete = () => ({ ok: null });
    const onDeleted = vi.fn();
    await show(h, el(PatientFileScreen, { ...props, onDeleted }));
    await click(h, 'Supprimer ce dossier');
    expect(h.host.textContent).toContain('le dossier et ses 1 consultation seront effacés');
    const confirm = () => [...h.host.querySelectorAll('button')].find((b) => b.textContent === 'Supprimer définitivement')!;
    expect(confirm().disabled).toBe(true);
    await type(h, 'Saisir le nom du patient pour confirmer', ' JEANNE martin ');
    expect(confirm().disabled).toBe(false);
    await click(h, 'Supprimer définitivement');
    expect(sentOf(h, 'patient_delete').map((s) => s.args)).toEqual([{ id }]);
    expect(onDeleted).toHaveBeenCalledTimes(1);
  });
});
