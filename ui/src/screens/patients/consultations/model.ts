// Consultation form values: the 11 texts of the input record, sent unchanged.
import { consultationInputKeys } from '../../../commands/types';
import type { ConsultationInput } from '../../../commands/types';
import type { NoteMode } from '../../../lib/storage';
import { refusedField } from '../../../lib/refusal';
import { answerFault, parseTriageAnswers, serializeTriageAnswers } from '../questionnaire/questionnaire';

export const consultationFormFields = consultationInputKeys;
export type ConsultationKey = (typeof consultationFormFields)[number];

/** Every key empty but the date, "final", "clinical" and an empty answer object. */
export function newConsultationForm(date: string, mode: NoteMode = 'clinical'): ConsultationInput {
  const form = Object.fromEntries(consultationFormFields.map((k) => [k, ''])) as ConsultationInput;
  form.consultation_date = date;
  form.status = 'final';
  form.note_mode = mode;
  form.triage_answers = '{}';
  return form;
}

export function consultationToForm(c: Partial<Record<ConsultationKey, string | null>>): ConsultationInput {
  return Object.fromEntries(consultationFormFields.map((k) => [k, c[k] ?? ''])) as ConsultationInput;
}

export function sameConsultation(a: ConsultationInput, b: ConsultationInput): boolean {
  return consultationFormFields.every((k) => a[k] === b[k]);
}

/** A template chosen in the select: alone in a blank text, else on a new line after the text. */
export function insertTemplate(text: string, content: string): string {
  return text.trim() === '' ? content : `${text.trimEnd()}\n${content}`;
}

/** The native bounds of the texts, held by the fields as the user types. */
export const consultationLimits = { reason: 500, note: 100000 } as const;

// The field a native refusal names, by the label the native checks write.
export const consultationRefusalLabels: Readonly<Record<string, ConsultationKey>> = {
  'Date de la consultation': 'consultation_date',
  Motif: 'reason',
  'Catégorie du motif': 'reason_category',
  Anamnèse: 'anamnesis_text',
  'Bilan clinique': 'clinical_assessment',
  'Traitement effectué': 'treatment_performed',
  'Conseils donnés': 'advice_given',
  'Date de suivi': 'follow_up_date',
  'Réponses au questionnaire': 'triage_answers',
};

/**
 * What can still be stored of a form the native side refused: the refused
 * field as it was last stored, every other field as typed. For the
 * questionnaire only the answers that break a bound go back to their stored
 * value. Null when the refusal names no field of the form, or when nothing
 * would differ from what was sent.
 */
export function storableRest(sent: ConsultationInput, stored: ConsultationInput, message: string): ConsultationInput | null {
  const key = refusedField(message, consultationRefusalLabels);
  if (key === null) return null;
  let rest: ConsultationInput;
  if (key === 'triage_answers') {
    const typed = parseTriageAnswers(sent.triage_answers);
    const before = parseTriageAnswers(stored.triage_answers);
    const kept = Object.fromEntries(
      Object.entries(typed)
        .map(([k, v]) => [k, answerFault(v) === null ? v : before[k]] as const)
        .filter(([, v]) => v !== undefined),
    );
    const cleaned = serializeTriageAnswers(kept);
    // Nothing the page can single out: the stored answers stay as they were.
    rest = { ...sent, triage_answers: cleaned === serializeTriageAnswers(typed) ? stored.triage_answers : cleaned };
  } else {
    rest = { ...sent, [key]: stored[key] };
  }
  return sameConsultation(rest, sent) ? null : rest;
}
