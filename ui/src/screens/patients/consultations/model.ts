// Consultation form values: the 11 texts of the input record, sent unchanged.
import { consultationInputKeys } from '../../../commands/types';
import type { ConsultationInput } from '../../../commands/types';
import type { NoteMode } from '../../../lib/storage';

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
