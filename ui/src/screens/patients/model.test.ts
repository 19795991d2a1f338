import { describe, expect, it } from 'vitest';
import type { Patient, PatientSummary } from '../../commands/types';
import {
  computeBmi,
  contactRows,
  deletionConfirmed,
  deletionText,
  emptyPatientForm,
  headerBadges,
  moreRowsLabel,
  patientDisplayName,
  patientFormFields,
  patientInitials,
  patientSortName,
  patientToForm,
  refusedPatientField,
  splitFullName,
  summaryDetail,
} from './model';

describe('refusedPatientField', () => {
  it.each([
    ['Champ « Poids » : valeur invraisemblable (entre 1 et 500).', 'weight_kg'],
    ['Champ « Nom » : indiquez au moins le nom ou le prénom.', 'last_name'],
    ['Champ « Médecin traitant (nom) » : 121 caractères au plus.', 'gp_name'],
    ['Champ « Téléphone de la personne à prévenir » : numéro invalide.', 'emergency_contact_phone'],
    // Fields that are not on this form, and messages that name no field.
    ['Champ « Allergies » : trop long.', null],
    ['Champ « constructor » : inconnu.', null],
    ['Talvero Zuvi est verrouillé.', null],
    ['Le Champ « Nom » : cité plus loin.', null],
    [null, null],
  ])('%j names %j', (message, key) => {
    expect(refusedPatientField(message)).toBe(key);
  });
});

describe('patient form values', () => {
  it('hold exactly the 25 input keys, every one a text', () => {
    expect(patientFormFields).toHaveLength(25);
    const form = patientToForm({ first_name: 'Jeanne', last_name: 'Martin', weight_kg: null, city: undefined });
    expect(Object.keys(form)).toEqual([...patientFormFields]);
    expect(Object.values(form).every((v) => typeof v === 'string')).toBe(true);
    expect(form.weight_kg).toBe('');
    expect(emptyPatientForm()).toEqual(patientToForm({}));
  });
});

describe('names', () => {
  it.each([
    [{ first_name: 'Jeanne', last_name: 'Martin' }, 'Jeanne Martin', 'Martin Jeanne', 'JM'],
    [{ first_name: '  ', last_name: 'Martin' }, 'Martin', 'Martin', 'M'],
    [{ first_name: 'élodie', last_name: null }, 'élodie', 'élodie', 'É'],
    [{ first_name: '', last_name: '' }, '', '', '?'],
  ])('%j', (p, display, sort, initials) => {
    expect(patientDisplayName(p)).toBe(display);
    expect(patientSortName(p)).toBe(sort);
    expect(patientInitials(p.first_name, p.last_name)).toBe(initials);
  });

  it('splits a typed full name: last name first, the rest as first name', () => {
    expect(splitFullName('  Martin   Jeanne Marie ')).toEqual({ last_name: 'Martin', first_name: 'Jeanne Marie' });
    expect(splitFullName('')).toEqual({ last_name: '', first_name: '' });
  });
});

describe('computeBmi', () => {
  it.each([
    ['72.5', '175', '23,7'],
    ['62.5', '168', '22,1'],
    ['72.5', '0', null],
    ['', '175', null],
    [null, '175', null],
  ])('%s kg and %s cm give %s', (w, h, bmi) => {
    expect(computeBmi(w, h)).toBe(bmi);
  });
});

const summary = (patch: Partial<PatientSummary>): PatientSummary => ({
  id: 'x',
  first_name: 'Jeanne',
  last_name: 'Martin',
  date_of_birth: null,
  sex: null,
  city: null,
  consultation_count: 0,
  last_consultation_date: null,
  ...patch,
});

describe('list rows', () => {
  it('counts the age on the birthday, not the day before; a future birth shows no age', () => {
    const p = summary({ date_of_birth: '2000-06-15', sex: 'F', city: 'Nantes' });
    expect(summaryDetail(p, '2026-06-14')).toBe('Femme · 25 ans · Nantes · aucune consultation');
    expect(summaryDetail(p, '2026-06-15')).toBe('Femme · 26 ans · Nantes · aucune consultation');
    expect(summaryDetail(summary({ date_of_birth: '2030-01-01' }), '2026-06-15')).toBe('aucune consultation');
  });

  it('writes the consultations with the last date', () => {
    expect(summaryDetail(summary({ consultation_count: 1, last_consultation_date: '2026-11-07' }), '2026-12-01')).toBe(
      '1 consultation, dernière le 7 novembre 2026',
    );
    expect(summaryDetail(summary({ consultation_count: 3, sex: 'autre' }), '2026-12-01')).toBe('Autre · 3 consultations');
  });

  it('offers the next rows of the recent list by twenty', () => {
    expect(moreRowsLabel(25, 20)).toBe('Afficher les 5 suivants (il en reste 5) ▾');
    expect(moreRowsLabel(65, 20)).toBe('Afficher les 20 suivants (il en reste 45) ▾');
    expect(moreRowsLabel(20, 20)).toBeNull();
  });
});

describe('the file', () => {
  it('lists only the contact rows that have a value, joined as they read', () => {
    expect(
      contactRows({
        phone: '06 12 34 56 78',
        address_line: '3 rue des Lices',
        postal_code: '',
        city: 'Angers',
        gp_name: 'Dubois',
        gp_first_name: null,
        emergency_contact_name: 'Paul Martin',
        emergency_contact_phone: '',
      }),
    ).toEqual([
      ['Téléphone', '06 12 34 56 78'],
      ['Adresse', '3 rue des Lices, Angers'],
      ['Médecin traitant', 'Dubois'],
      ['Personne à prévenir', 'Paul Martin'],
    ]);
    expect(contactRows({})).toEqual([]);
  });

  it('shows the stored weight with a comma and the BMI only when both measures are there', () => {
    const p = { id: 'x', owner_practitioner_id: null, first_name: 'J', last_name: 'M', created_at: '', updated_at: '' };
    expect(headerBadges({ ...p, weight_kg: '72.5', height_cm: '175', sex: 'M' } as Patient, '2026-01-01')).toEqual([
      'Homme', '72,5 kg', '175 cm', 'IMC 23,7',
    ]);
    expect(headerBadges({ ...p, weight_kg: '', height_cm: '175', date_of_birth: '2000-01-01' } as Patient, '2026-01-01')).toEqual([
      '26 ans', '175 cm',
    ]);
  });

  it('words the deletion by the number of consultations and checks the typed name loosely', () => {
    expect(deletionText(1)).toMatch(/^Cette suppression est définitive : le dossier et ses 1 consultation seront effacés\./);
    expect(deletionText(3)).toMatch(/ses 3 consultations seront effacés\./);
    const p = { first_name: 'Jeanne', last_name: 'Martin' };
    expect(deletionConfirmed('  jeanne martin ', p)).toBe(true);
    expect(deletionConfirmed('martin jeanne', p)).toBe(false);
  });
});
