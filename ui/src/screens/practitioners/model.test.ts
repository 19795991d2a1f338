import { describe, expect, it } from 'vitest';
import type { Practitioner } from '../../commands/types';
import {
  editPractitionerForm,
  journalStamp,
  journalWhat,
  matchingPreset,
  newPractitionerForm,
  notesLevel,
  notesRights,
  practitionerStatus,
  presetRightsForRole,
  rightsSummaryRows,
  submittedInput,
  withNames,
  withRole,
} from './model';

const lea: Practitioner = {
  id: 'aaaaaaaa-0000-4000-a000-000000000002',
  display_name: 'Léa Roux',
  role: 'collaborateur',
  initials: 'LR',
  active: true,
  start_date: '2026-01-05',
  end_date: '2026-11-07',
  patients_scope: 'read',
  history_shared: true,
  history_write: false,
  agenda_scope: 'none',
  compta_scope: 'own',
  contacts_scope: 'read',
  templates_scope: 'read',
  titulaire_access: 'full',
  rights_reviewed: true,
  must_change_code: false,
};

describe('practitionerStatus', () => {
  it.each([
    ['inactive wins over everything', { active: false, rights_reviewed: false }, '2027-01-01', 'neutral', 'Désactivé'],
    ['rights to review win over a passed end', { rights_reviewed: false }, '2027-01-01', 'warn', 'Droits à relire avant utilisation'],
    ['the end date itself is still open', {}, '2026-11-07', 'good', 'Actif'],
    ['the day after the end', {}, '2026-11-08', 'neutral', 'Fermé le 07/11/2026'],
    ['before the start', {}, '2026-01-04', 'neutral', 'Commence le 05/01/2026'],
    ['the start day', {}, '2026-01-05', 'good', 'Actif'],
    ['no dates', { start_date: null, end_date: null }, '2030-01-01', 'good', 'Actif'],
  ])('%s', (_name, patch, today, tone, label) => {
    expect(practitionerStatus({ ...lea, ...patch }, today)).toEqual({ tone, label });
  });
});

describe('rights', () => {
  it('selects the preset whose eight values all match, and none for hand-made rights', () => {
    expect(matchingPreset(presetRightsForRole('collaborateur'))?.id).toBe('collaborateur');
    expect(matchingPreset(presetRightsForRole('remplacant'))?.id).toBe('remplacant');
    expect(presetRightsForRole('titulaire')).toEqual(presetRightsForRole('collaborateur'));
    expect(matchingPreset({ ...presetRightsForRole('collaborateur'), agenda_scope: 'read' })).toBeNull();
  });

  it('reads and writes the notes row through the two history flags', () => {
    expect(notesLevel({ history_shared: true, history_write: true })).toBe('write');
    expect(notesLevel({ history_shared: true, history_write: false })).toBe('read');
    expect(notesLevel({ history_shared: false, history_write: true })).toBe('none');
    expect(notesRights('write')).toEqual({ history_shared: true, history_write: true });
    expect(notesRights('read')).toEqual({ history_shared: true, history_write: false });
    expect(notesRights('none')).toEqual({ history_shared: false, history_write: false });
  });

  it('summarises the rights, without the notes row when other files are not visible', () => {
    expect(rightsSummaryRows(lea)).toEqual([
      ['Dossiers patients des autres', 'Lecture seule'],
      ['Notes des autres praticiens', 'Lecture seule'],
      ['Agenda des autres', 'Aucun droit'],
      ['Comptabilité', 'La sienne'],
      ['Carnet de contacts des autres', 'Lecture seule'],
      ['Modèles de texte des autres', 'Lecture seule'],
    ]);
    const own = rightsSummaryRows({ ...lea, patients_scope: 'own', compta_scope: 'none', agenda_scope: 'write' });
    expect(own.map(([label]) => label)).not.toContain('Notes des autres praticiens');
    expect(own).toContainEqual(['Dossiers patients des autres', 'Aucun droit']);
    expect(own).toContainEqual(['Comptabilité', 'Fermée']);
    expect(own).toContainEqual(['Agenda des autres', 'Modification']);
  });
});

describe('the form', () => {
  it('starts a new profile as a collaborateur with its preset, and a new role brings its own preset', () => {
    const form = newPractitionerForm();
    expect(Object.keys(form.input)).toEqual([
      'display_name', 'role', 'initials', 'start_date', 'end_date', 'patients_scope', 'history_shared',
      'history_write', 'agenda_scope', 'compta_scope', 'contacts_scope', 'templates_scope', 'titulaire_access',
    ]);
    expect(matchingPreset(form.input)?.id).toBe('collaborateur');
    expect(matchingPreset(withRole(form, 'remplacant', true).input)?.id).toBe('remplacant');
  });

  it('keeps the rights when the role changes while editing', () => {
    const edited = withRole(editPractitionerForm(lea), 'remplacant', false);
    expect(edited.input.role).toBe('remplacant');
    expect(edited.input.agenda_scope).toBe('none');
  });

  it('splits the stored name at its first space and keeps it until a name field changes', () => {
    const form = editPractitionerForm({ ...lea, display_name: 'Marie Claire Dupuis' });
    expect([form.firstName, form.lastName, form.input.display_name]).toEqual(['Marie', 'Claire Dupuis', 'Marie Claire Dupuis']);
    const single = editPractitionerForm({ ...lea, display_name: 'Cher' });
    expect([single.firstName, single.lastName]).toEqual(['Cher', '']);
    expect(submittedInput(single)).toEqual({ error: 'Indiquez le prénom et le nom du praticien.' });
    expect(withNames(single, ' Cher ', ' Sarkis ').input.display_name).toBe('Cher Sarkis');
  });

  it('sends trimmed initials and empty dates as null', () => {
    const form = withNames(newPractitionerForm(), 'Paul', 'Lenoir');
    form.input = { ...form.input, initials: ' PL ', start_date: '', end_date: '2026-12-31' };
    const sent = submittedInput(form);
    expect(sent).toMatchObject({ input: { display_name: 'Paul Lenoir', initials: 'PL', start_date: null, end_date: '2026-12-31' } });
  });
});

describe('journal lines', () => {
  it('writes the stamp day first with hours and minutes, and the label only when there is one', () => {
    expect(journalStamp('2026-11-07 14:05:33')).toBe('07/11/2026 14:05');
    expect(journalWhat({ action: 'créé', entity: 'profil', label: 'Léa Roux' })).toBe('créé · profil (Léa Roux)');
    expect(journalWhat({ action: 'désactivé', entity: 'profil', label: '' })).toBe('désactivé · profil');
    expect(journalWhat({ action: 'désactivé', entity: 'profil', label: null })).toBe('désactivé · profil');
  });
});
