// The consultation's fields hold the native bounds as the user types, and a
// refused save still stores every field the refusal does not name.
import { describe, expect, it } from 'vitest';
import { native } from '../../nativeSource';
import { answerFault, answerLimits, readNumberAnswer } from '../questionnaire/questionnaire';
import { consultationLimits, newConsultationForm, storableRest } from './model';

describe('the bounds the fields hold are the native ones', () => {
  it.each([
    [consultationLimits.reason, 'zuvi-core/patients/consultations.hpp', 'kReasonMaxChars'],
    [consultationLimits.note, 'zuvi-core/patients/consultations.hpp', 'kNoteMaxChars'],
    [answerLimits.text, 'zuvi-core/db/data.hpp', 'kAnswerTextMaxChars'],
    [answerLimits.choice, 'zuvi-core/db/data.hpp', 'kAnswerChoiceMaxChars'],
    [answerLimits.choices, 'zuvi-core/db/data.hpp', 'kAnswerChoicesMax'],
  ])('%i is %s %s', (page, file, name) => expect(page).toBe(native(file, name)));
});

describe('an answer against the native bounds', () => {
  const long = (n: number) => 'é'.repeat(n);
  it.each([
    [long(5000), null],
    [long(5001), 'la réponse dépasse 5000 caractères'],
    // Counted in characters, as the native side counts them, not in UTF-16 units.
    ['😀'.repeat(5000), null],
    ['ligne\tune\r\nligne deux', null],
    ['bip\u0007', 'la réponse contient un caractère non permis'],
    [[long(500)], null],
    [[long(501)], 'un choix dépasse 500 caractères'],
    [Array.from({ length: 101 }, (_, i) => `c${i}`), 'plus de 100 choix cochés'],
    [3, null],
    [Number.NaN, 'réponse non permise'],
    [{ a: 1 }, 'réponse non permise'],
  ])('%#', (value, fault) => expect(answerFault(value)).toBe(fault));
});

describe('a typed number for a question', () => {
  it.each([
    ['7', 0, 10, 7],
    ['0', 0, 10, 0],
    ['10', 0, 10, 10],
    ['12', 0, 10, 'Saisissez un nombre entre 0 et 10.'],
    ['-1', 0, 10, 'Saisissez un nombre entre 0 et 10.'],
    ['7,5', 0, 10, 7.5],
    ['abc', 0, 10, 'Saisissez un nombre.'],
    ['40', undefined, undefined, 40],
    ['-3', 0, undefined, "Saisissez un nombre d'au moins 0."],
  ] as const)('%s in [%s, %s]', (raw, min, max, read) => expect(readNumberAnswer(raw, min, max)).toBe(read));
});

describe('what a refused save still stores', () => {
  const stored = { ...newConsultationForm('2026-11-16'), reason: 'Lombalgie', triage_answers: '{"ax_a":"avant"}' };
  const typed = {
    ...stored,
    consultation_date: '',
    reason: 'Lombalgie aiguë',
    clinical_assessment: 'Bilan complet',
  };

  it('the refused field as stored, every other one as typed', () => {
    expect(storableRest(typed, stored, 'Champ « Date de la consultation » : obligatoire.')).toEqual({
      ...typed,
      consultation_date: '2026-11-16',
    });
  });

  it('only the answers that break a bound go back to what is stored', () => {
    const answers = { ax_a: 'x'.repeat(5001), ax_b: 'gardée', ax_c: 'y'.repeat(5001) };
    const sent = { ...typed, consultation_date: '2026-11-16', triage_answers: JSON.stringify(answers) };
    const rest = storableRest(sent, stored, 'Champ « Réponses au questionnaire » : une réponse dépasse 5000 caractères.');
    expect(rest?.reason).toBe('Lombalgie aiguë');
    expect(JSON.parse(rest!.triage_answers)).toEqual({ ax_a: 'avant', ax_b: 'gardée' });
  });

  it('all answers as stored when none can be singled out', () => {
    const sent = { ...typed, consultation_date: '2026-11-16', triage_answers: '{"ax_b":"neuve"}' };
    const rest = storableRest(sent, stored, 'Champ « Réponses au questionnaire » : trop de réponses.');
    expect(rest).toEqual({ ...sent, triage_answers: stored.triage_answers });
  });

  it.each([
    'Cette consultation a été faite par un autre praticien : vous ne pouvez pas la modifier.',
    'Formulaire invalide : champ manquant, inconnu ou de mauvais type.',
    'Champ « Poids » : valeur invraisemblable (entre 1 et 500).',
  ])('nothing for a refusal that names no field of the form: %s', (message) => {
    expect(storableRest(typed, stored, message)).toBeNull();
  });

  it('nothing when the refused field already is as stored', () => {
    expect(storableRest({ ...typed, consultation_date: '2026-11-16' }, stored, 'Champ « Date de la consultation » : obligatoire.')).toBeNull();
  });
});
