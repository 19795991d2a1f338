// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import type { Practitioner } from '../commands/types';
import { defaultPaymentMethod, emptyBillingProfile, billingProfileFields } from './labels';
import * as rights from './rights';
import { expandShortcut } from './shortcut';
import { defaultNoteMode, followUpEnabled, setFollowUpEnabled, storageKeys } from './storage';

const me = 'aaaaaaaa-0000-4000-a000-000000000002';
const other = 'bbbbbbbb-0000-4000-a000-000000000003';

function prac(over: Partial<Practitioner>): Practitioner {
  return {
    id: me, display_name: 'Léa Roux', role: 'collaborateur', initials: 'LR', active: true, start_date: null,
    end_date: null, patients_scope: 'own', history_shared: false, history_write: false, agenda_scope: 'read',
    compta_scope: 'none', contacts_scope: 'own', templates_scope: 'own', titulaire_access: 'full',
    rights_reviewed: true, must_change_code: false, ...over,
  };
}

describe('rights functions', () => {
  const titulaire = prac({ id: '00000000-0000-4000-a000-000000000001', role: 'titulaire' });
  const collab = prac({});
  const writer = prac({ patients_scope: 'write', agenda_scope: 'write', compta_scope: 'own' });
  const mine = { owner_practitioner_id: me, practitioner_id: me };
  const theirs = { owner_practitioner_id: other, practitioner_id: other };
  const nobody = { owner_practitioner_id: null, practitioner_id: null };

  it.each([
    ['not loaded', null, theirs, [true, true, true, true, true]],
    ['the titulaire', titulaire, theirs, [true, true, true, true, true]],
    ['a collaborateur, own record', collab, mine, [true, true, true, true, false]],
    ['a collaborateur, another one’s record', collab, theirs, [false, false, false, false, false]],
    ['a collaborateur, record without owner', collab, nobody, [true, true, true, true, false]],
    ['a collaborateur with write scopes', writer, theirs, [true, false, false, true, true]],
  ] as const)('%s: edit patient, delete patient, edit note, edit appointment, accounting', (_l, active, rec, want) => {
    expect([
      rights.canEditPatient(active, rec),
      rights.canDeletePatient(active, rec),
      rights.canEditConsultation(active, rec),
      rights.canEditAppointment(active, rec),
      rights.canUseAccounting(active),
    ]).toEqual(want);
  });
});

describe('preferences', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['structured', 'structured'],
    ['Structured', 'clinical'],
    [null, 'clinical'],
  ])('zuvi.noteMode %j reads as %s', (stored, mode) => {
    if (stored !== null) localStorage.setItem(storageKeys.noteMode, stored);
    expect(defaultNoteMode()).toBe(mode);
  });

  it.each([
    ['1', true],
    ['true', false],
    ['0', false],
  ])('zuvi.followUp %j reads as %s', (stored, on) => {
    localStorage.setItem(storageKeys.followUp, stored);
    expect(followUpEnabled()).toBe(on);
  });

  it('writes the follow-up switch as 1 or 0', () => {
    setFollowUpEnabled(true);
    expect(localStorage.getItem('zuvi.followUp')).toBe('1');
    setFollowUpEnabled(false);
    expect(localStorage.getItem('zuvi.followUp')).toBe('0');
  });
});

describe('labels', () => {
  it.each([
    [[], 'especes'],
    [['especes', 'cheque', 'carte', 'virement', 'autre'], 'especes'],
    [['carte', 'cheque'], 'carte'],
    [['virement'], 'virement'],
  ])('defaultPaymentMethod(%j) = %s', (list, method) => expect(defaultPaymentMethod(list)).toBe(method));

  it('the billing profile form never carries adeli', () => {
    expect(billingProfileFields).not.toContain('adeli');
    expect(billingProfileFields).toHaveLength(15);
    expect(emptyBillingProfile()).toMatchObject({ job_title: 'Ostéopathe D.O.', practitioner_name: '' });
  });
});

describe('expandShortcut', () => {
  const templates = [
    { shortcut: 'lomb', content: 'Lombalgie aiguë' },
    { shortcut: null, content: 'sans raccourci' },
  ];

  it.each([
    ['Patient /lomb', 'Patient Lombalgie aiguë'],
    ['Patient lomb', 'Patient Lombalgie aiguë'],
    ['lomb', 'Lombalgie aiguë'],
    ['/lomb', 'Lombalgie aiguë'],
  ])('expands %j', (text, out) => {
    expect(expandShortcut(text, text.length, templates)).toEqual({ text: out, caret: out.length });
  });

  it.each(['Patientlomb', 'Patient LOMB', 'Patient lom', 'Patient '])('finds nothing after %j', (text) => {
    expect(expandShortcut(text, text.length, templates)).toBeNull();
  });

  it('keeps the text after the caret', () => {
    expect(expandShortcut('a lomb b', 6, templates)).toEqual({ text: 'a Lombalgie aiguë b', caret: 17 });
  });
});
