// @vitest-environment happy-dom
// The consultation screen against a stand-in for the native channel: the
// creation on opening, saving as typed, leaving, a note that failed to load,
// and a template's shortcut expanded by Tab.
import { h as el, render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Consultation } from '../../../commands/types';
import { toIsoDate } from '../../../lib/format';
import {
  alertText,
  click,
  control,
  failure,
  hasButton,
  sentOf,
  settle,
  setUp,
  show,
  tearDown,
  type,
  type Harness,
} from '../../harness';
import { ConsultationDialog } from './ConsultationDialog';
import { ConsultationScreen } from './ConsultationScreen';
import { consultationToForm, insertTemplate, newConsultationForm } from './model';
import { TemplateTextArea } from './TemplateTextArea';

let h: Harness;
beforeEach(() => {
  h = setUp();
  h.answers.patient_get = () => ({ ok: { id: patientId, first_name: 'Jeanne', last_name: 'Martin', sex: 'F' } });
});
afterEach(() => tearDown(h));

const patientId = '11111111-2222-4333-8444-555555555555';
const cid = '99999999-2222-4333-8444-555555555555';
const me = '00000000-0000-4000-a000-000000000001';

/** The native side: stores the note, trims its texts, answers the record. */
function storeNotes(start: Partial<Consultation> = {}) {
  let current: Consultation = { id: cid, patient_id: patientId, practitioner_id: me, consultation_date: '2026-11-07', ...start };
  const write = (args: Record<string, unknown>) => {
    const input = args.input as Record<string, string>;
    const next = Object.fromEntries(Object.entries(input).map(([k, v]) => [k, v.trim() === '' ? null : v.trim()]));
    current = { ...current, ...next, triage_answers: input.triage_answers || '{}' } as Consultation;
    return { ok: current };
  };
  h.answers.consultation_create = write;
  h.answers.consultation_update = write;
  h.answers.consultation_get = () => ({ ok: current });
}

describe('consultation form values', () => {
  it('start as a final note of the day with an empty answer object, and read nulls as empty texts', () => {
    expect(newConsultationForm('2026-11-07', 'structured')).toEqual({
      consultation_date: '2026-11-07', reason: '', reason_category: '', anamnesis_text: '', clinical_assessment: '',
      treatment_performed: '', advice_given: '', follow_up_date: '', status: 'final', note_mode: 'structured',
      triage_answers: '{}',
    });
    expect(consultationToForm({ consultation_date: '2026-11-07', reason: null }).reason).toBe('');
  });

  it('inserts a template alone in a blank text, else on a new line', () => {
    expect(insertTemplate('  ', 'Étirements')).toBe('Étirements');
    expect(insertTemplate('Marcher  \n', 'Étirements')).toBe('Marcher\nÉtirements');
  });
});

describe('ConsultationScreen', () => {
  it('creates the note once as it opens, in the mode of the preference, then saves changes on it', async () => {
    localStorage.setItem('zuvi.noteMode', 'structured');
    storeNotes();
    await show(h, el(ConsultationScreen, { patientId, onBack: () => undefined }));
    const created = sentOf(h, 'consultation_create');
    expect(created).toHaveLength(1);
    expect(created[0].args).toEqual({ patientId, input: newConsultationForm(toIsoDate(), 'structured') });
    expect(h.host.querySelector('h1')!.textContent).toBe('Consultation');

    const motif = control<HTMLSelectElement>(h, 'Motif de consultation (questionnaire)');
    act(() => {
      motif.value = 'sciatique';
      motif.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle(700);
    const [update] = sentOf(h, 'consultation_update');
    expect(update.args).toMatchObject({ id: cid, input: { reason_category: 'sciatique', reason: 'Douleur qui descend dans la jambe' } });
    await settle(5000);
    expect(sentOf(h, 'consultation_update')).toHaveLength(1);
  });

  it('never saves a note that failed to load and leaves at once', async () => {
    storeNotes();
    h.answers.consultation_get = () => failure('Introuvable.', 'not_found');
    const onBack = vi.fn();
    await show(h, el(ConsultationScreen, { patientId, id: cid, onBack }));
    expect(alertText(h)).toBe('Introuvable.');
    expect(control(h, 'Bilan clinique').closest('fieldset')!.disabled).toBe(true);
    await type(h, 'Bilan clinique', 'rien');
    await settle(5000);
    expect(sentOf(h, 'consultation_update')).toEqual([]);
    expect(sentOf(h, 'consultation_create')).toEqual([]);
    expect(hasButton(h, 'Supprimer cette consultation')).toBe(false);
    await click(h, 'Retour au dossier');
    expect(onBack).toHaveBeenCalledTimes(1);
    expect(sentOf(h, 'consultation_update')).toEqual([]);
  });

  it('saves pending typing before going back, and stays with the message when that save fails', async () => {
    storeNotes({ note_mode: 'clinical', status: 'final', triage_answers: '{}' });
    const onBack = vi.fn();
    await show(h, el(ConsultationScreen, { patientId, id: cid, onBack }));
    await type(h, 'Motif', 'Lombalgie');
    const ok = h.answers.consultation_update;
    h.answers.consultation_update = () => failure('Champ « Date de la consultation » : la date ne peut pas être dans le futur.');
    await click(h, 'Retour au dossier');
    expect(onBack).not.toHaveBeenCalled();
    expect(alertText(h)).toBe('Champ « Date de la consultation » : la date ne peut pas être dans le futur.');
    expect(control(h, 'Motif').value).toBe('Lombalgie');

    h.answers.consultation_update = ok;
    await click(h, 'Retour au dossier');
    expect(sentOf(h, 'consultation_update').at(-1)!.args).toMatchObject({ id: cid, input: { reason: 'Lombalgie' } });
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it('deletes after confirmation and writes nothing more on the way out', async () => {
    storeNotes({ note_mode: 'clinical' });
    h.answers.consultation_delete = () => ({ ok: null });
    const onBack = vi.fn();
    await show(h, el(ConsultationScreen, { patientId, id: cid, onBack }));
    await type(h, 'Motif', 'À effacer');
    await click(h, 'Supprimer cette consultation');
    await click(h, 'Confirmer la suppression');
    expect(sentOf(h, 'consultation_delete').map((s) => s.args)).toEqual([{ id: cid }]);
    expect(onBack).toHaveBeenCalledTimes(1);
    // The shell then replaces the screen.
    act(() => render(null, h.host));
    await settle(2000);
    expect(sentOf(h, 'consultation_update')).toEqual([]);
  });

  it("shows another practitioner's note read-only, without deletion", async () => {
    storeNotes({ practitioner_id: 'aaaaaaaa-0000-4000-a000-000000000002', note_mode: 'clinical' });
    h.answers.practitioner_state = () => ({ ok: { active: { id: 'bbbbbbbb-0000-4000-a000-000000000003', role: 'collaborateur' } } });
    await show(h, el(ConsultationScreen, { patientId, id: cid, onBack: () => undefined }));
    expect(h.host.textContent).toContain(
      'Cette consultation a été faite par un autre praticien : vous pouvez la lire, pas la modifier.',
    );
    expect(control(h, 'Motif').closest('fieldset')!.disabled).toBe(true);
    expect(hasButton(h, 'Supprimer cette consultation')).toBe(false);
  });

  it('offers the follow-up card only with the switch on or a date already set; a delay pressed twice clears it', async () => {
    storeNotes({ note_mode: 'clinical' });
    await show(h, el(ConsultationScreen, { patientId, id: cid, onBack: () => undefined }));
    expect(h.host.textContent).not.toContain('Date de suivi');
    tearDown(h);
    h = setUp();
    h.answers.patient_get = () => ({ ok: { id: patientId, first_name: 'J', last_name: 'M', sex: '' } });
    localStorage.setItem('zuvi.followUp', '1');
    storeNotes({ note_mode: 'clinical' });
    await show(h, el(ConsultationScreen, { patientId, id: cid, onBack: () => undefined }));
    await click(h, '1 semaine');
    expect(control(h, 'Date de suivi').value).not.toBe('');
    expect(h.host.textContent).toContain('Suivi prévu le');
    await click(h, '1 semaine');
    expect(control(h, 'Date de suivi').value).toBe('');
  });
});

describe('TemplateTextArea', () => {
  it('leaves the caret after the expanded text at once, so what is typed next follows it', async () => {
    const templates = [{ id: 't1', category: 'advice', shortcut: 'marche', content: 'Marcher 20 minutes.', editable: true }];
    function Area() {
      const [value, setValue] = useState('Repos. /marche Fin.');
      return el(TemplateTextArea, { label: 'Conseils donnés', value, onChange: setValue, category: 'advice', templates });
    }
    await show(h, el(Area, {}));
    const area = control<HTMLTextAreaElement>(h, 'Conseils donnés');
    area.setSelectionRange(14, 14); // after "/marche"
    act(() => {
      area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }));
    });
    // Before any frame: a key pressed now must land after the inserted text.
    expect(area.value).toBe('Repos. Marcher 20 minutes. Fin.');
    expect([area.selectionStart, area.selectionEnd]).toEqual([26, 26]);
    await settle();
    expect([area.selectionStart, area.selectionEnd]).toEqual([26, 26]);
  });
});

describe('ConsultationDialog', () => {
  it('closes on Escape, on the backdrop and on its upper button, not on a click inside', async () => {
    storeNotes({ note_mode: 'clinical' });
    const onClose = vi.fn();
    await show(h, el(ConsultationDialog, { patientId, id: cid, onClose }));
    const dialog = h.host.querySelector('dialog')!;
    expect(dialog.getAttribute('aria-label')).toBe('Consultation');
    // Inside the card, then on the dialog element itself, which only the backdrop shows.
    const press = (target: Element) =>
      act(() => {
        target.dispatchEvent(new Event('pointerdown', { bubbles: true }));
      });
    press(dialog.querySelector('.modal')!);
    expect(onClose).not.toHaveBeenCalled();
    act(() => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    press(dialog);
    const [upper, lower] = [...h.host.querySelectorAll('button')].filter((b) => b.textContent === 'Revenir aux notifications');
    act(() => upper.click());
    expect(onClose).toHaveBeenCalledTimes(3);
    expect(lower).toBeDefined();
  });
});
