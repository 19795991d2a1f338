// What the structured questionnaire shows for a motif and its answers, how
// labels follow the patient's sex, and how answers are read and written.
import { questionnaireMotifs, type ItemKind, type Motif, type QuestionItem, type QuestionSection } from './content';

export type AnswerValue = string | number | string[];
export type Answers = Record<string, AnswerValue>;

export const renderedKinds: readonly ItemKind[] = ['yes_no', 'single', 'multi', 'scale', 'number', 'text'];
const rendered = (item: QuestionItem) => renderedKinds.includes(item.type);

export const subMotifKey = 'ax_gp_sub_motif';

/** The motif of that value among all of them, hidden ones included. */
export function findMotif(value: string | null | undefined): Motif | null {
  return questionnaireMotifs.find((m) => m.value === value) ?? null;
}

export const motifLabels: Record<string, string> = Object.fromEntries(questionnaireMotifs.map((m) => [m.value, m.label]));

export const offeredMotifs: readonly Motif[] = questionnaireMotifs.filter((m) => !m.hidden);

export interface Composition {
  main: Motif | null;
  sub: Motif | null;
  redFlags: QuestionItem[];
  sections: QuestionSection[];
}

/** The red flags and sections of the motif, completed by a chosen sub-motif; only shown kinds remain. */
export function composeQuestionnaire(motif: string, answers: Answers): Composition {
  const main = findMotif(motif);
  if (!main) return { main: null, sub: null, redFlags: [], sections: [] };
  const chosen = answers[subMotifKey];
  const sub = main.subMotifs && typeof chosen === 'string' && chosen !== '' ? findMotif(chosen) : null;

  const flagKeys = new Set(main.redFlags.map((f) => f.key));
  const redFlags = [...main.redFlags, ...(sub?.redFlags.filter((f) => !flagKeys.has(f.key)) ?? [])].filter(rendered);

  const sectionKeys = new Set(main.anamnesis.map((s) => s.key));
  const sections = [...main.anamnesis, ...(sub?.anamnesis.filter((s) => !sectionKeys.has(s.key)) ?? [])]
    .map((s) => ({ ...s, questions: s.questions.filter(rendered) }))
    .filter((s) => s.questions.length > 0);
  return { main, sub, redFlags, sections };
}

/** The labels of the shown red flags answered "yes", as written in the content. */
export function declaredRedFlags(redFlags: readonly QuestionItem[], answers: Answers): string[] {
  return redFlags.filter((f) => answers[f.key] === 'yes').map((f) => f.label);
}

/** The feminine form of word(suffix). */
export function feminineForm(word: string, suffix: string): string {
  const strip = (end: string) => (word.endsWith(end) ? word.slice(0, -end.length) : word);
  switch (suffix) {
    case 'se':
      return `${strip('x')}se`;
    case 've':
      return `${strip('f')}ve`;
    case 'ète':
      return `${strip('et')}ète`;
    case 'ère':
      return `${strip('er')}ère`;
    default:
      return word + suffix;
  }
}

// Plural markers such as Motif(s) or principal(aux) are not sex forms: they stay as written.
const pluralMarkers = new Set(['s', 'aux']);

/** A label worded for the patient's sex: word(suffix) becomes the word for "M", its feminine form for "F". */
export function adaptWording(label: string, sex: string | null | undefined): string {
  if (sex !== 'M' && sex !== 'F') return label;
  return label.replace(/(\p{L}+)\((\p{L}+)\)/gu, (whole, word: string, suffix: string) => {
    if (pluralMarkers.has(suffix)) return whole;
    return sex === 'M' ? word : feminineForm(word, suffix);
  });
}

const isEmpty = (v: unknown) => v === undefined || v === null || v === '' || (Array.isArray(v) && v.length === 0);

/** Compact JSON of the answers that hold something, keys in the order they first came. */
export function serializeTriageAnswers(answers: Answers): string {
  const kept: Answers = {};
  for (const [key, value] of Object.entries(answers)) if (!isEmpty(value)) kept[key] = value;
  return JSON.stringify(kept);
}

/** The stored text as answers; anything that is not a JSON object reads as none. */
export function parseTriageAnswers(text: string | null | undefined): Answers {
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Answers) : {};
  } catch {
    return {};
  }
}

/** A copy with one answer set (it keeps its place) or cleared (undefined removes it). */
export function withAnswer(answers: Answers, key: string, value: AnswerValue | undefined): Answers {
  const next = { ...answers };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next;
}

/** A check box of a multi item: ticking appends the value, unticking removes it. */
export function toggled(current: AnswerValue | undefined, value: string, checked: boolean): string[] {
  const list = Array.isArray(current) ? current.filter((v) => v !== value) : [];
  return checked ? [...list, value] : list;
}

/** The native bounds of one answer, held by the fields as the user types. */
export const answerLimits = { text: 5000, choice: 500, choices: 100 } as const;

const codePoints = (text: string) => [...text].length;
// Control characters but TAB, LF and CR, which a text answer may hold.
const forbidden = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/;

/** What is wrong with an answer in the user's words, as the native side would refuse it; null when it holds. */
export function answerFault(value: unknown): string | null {
  if (typeof value === 'string') {
    if (codePoints(value) > answerLimits.text) return `la réponse dépasse ${answerLimits.text} caractères`;
    return forbidden.test(value) ? 'la réponse contient un caractère non permis' : null;
  }
  if (Array.isArray(value)) {
    if (value.length > answerLimits.choices) return `plus de ${answerLimits.choices} choix cochés`;
    for (const v of value) {
      if (typeof v !== 'string') return 'réponse non permise';
      if (codePoints(v) > answerLimits.choice) return `un choix dépasse ${answerLimits.choice} caractères`;
      if (forbidden.test(v)) return 'un choix contient un caractère non permis';
    }
    return null;
  }
  if (typeof value === 'number') return Number.isFinite(value) ? null : 'réponse non permise';
  return value === null || typeof value === 'boolean' ? null : 'réponse non permise';
}

/** A typed number for a question: the number when it may be stored, else why not (bounds in the user's words). */
export function readNumberAnswer(raw: string, min: number | undefined, max: number | undefined): number | string {
  const n = Number(raw.replace(',', '.'));
  if (raw.trim() === '' || !Number.isFinite(n)) return 'Saisissez un nombre.';
  if ((min !== undefined && n < min) || (max !== undefined && n > max)) {
    if (min !== undefined && max !== undefined) return `Saisissez un nombre entre ${min} et ${max}.`;
    return min !== undefined ? `Saisissez un nombre d'au moins ${min}.` : `Saisissez un nombre d'au plus ${max}.`;
  }
  return n;
}
