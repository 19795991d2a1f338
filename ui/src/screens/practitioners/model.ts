// The practitioners screen's own vocabulary: rights presets and levels, the
// status of a profile on a given day, the rights summary, the form and the
// journal line. Nothing here draws.
import type { JournalEntry, Practitioner, PractitionerInput, Role } from '../../commands/types';
import type { Tone } from '../../components/structure';
import { formatDayMonthYear, utcToLocal } from '../../lib/format';
import type { Option } from '../../lib/labels';

export type Rights = Pick<
  PractitionerInput,
  | 'patients_scope'
  | 'history_shared'
  | 'history_write'
  | 'agenda_scope'
  | 'compta_scope'
  | 'contacts_scope'
  | 'templates_scope'
  | 'titulaire_access'
>;

export const rightsKeys = [
  'patients_scope', 'history_shared', 'history_write', 'agenda_scope', 'compta_scope', 'contacts_scope',
  'templates_scope', 'titulaire_access',
] as const satisfies ReadonlyArray<keyof Rights>;

export interface RightsPreset {
  id: 'collaborateur' | 'remplacant';
  label: string;
  rights: Rights;
}

export const rightsPresets: readonly RightsPreset[] = [
  {
    id: 'collaborateur',
    label: 'Collaborateur',
    rights: {
      patients_scope: 'read',
      history_shared: true,
      history_write: false,
      agenda_scope: 'none',
      compta_scope: 'own',
      contacts_scope: 'read',
      templates_scope: 'read',
      titulaire_access: 'full',
    },
  },
  {
    id: 'remplacant',
    label: 'Remplaçant',
    rights: {
      patients_scope: 'write',
      history_shared: true,
      history_write: false,
      agenda_scope: 'write',
      compta_scope: 'own',
      contacts_scope: 'read',
      templates_scope: 'read',
      titulaire_access: 'full',
    },
  },
];

/** The rights of the preset of that role, else those of the first preset. */
export function presetRightsForRole(role: string): Rights {
  return { ...(rightsPresets.find((p) => p.id === role) ?? rightsPresets[0]).rights };
}

/** The preset whose eight values all equal the form's, if any. */
export function matchingPreset(rights: Rights): RightsPreset | null {
  return rightsPresets.find((p) => rightsKeys.every((k) => p.rights[k] === rights[k])) ?? null;
}

export const levelOptions: readonly Option[] = [
  { value: 'none', label: 'Aucun droit' },
  { value: 'read', label: 'Lecture seule' },
  { value: 'write', label: 'Modification' },
];

export const patientsScopeOptions: readonly Option[] = [
  { value: 'own', label: 'Aucun droit' },
  { value: 'read', label: 'Lecture seule' },
  { value: 'write', label: 'Modification' },
];

export const comptaScopeOptions: readonly Option[] = [
  { value: 'own', label: 'La sienne' },
  { value: 'none', label: 'Fermée' },
];

const labelOf = (options: readonly Option[], value: string) => options.find((o) => o.value === value)?.label ?? value;

// The native side sends booleans; a text "true"/"1" is read the same way.
const flag = (v: unknown) => v === true || v === 'true' || v === '1';

/** The notes row: write when shared and writable, read when only shared, else none. */
export function notesLevel(r: Pick<Rights, 'history_shared' | 'history_write'>): 'none' | 'read' | 'write' {
  if (flag(r.history_shared) && flag(r.history_write)) return 'write';
  return flag(r.history_shared) ? 'read' : 'none';
}

/** The two history flags for a chosen notes level. */
export function notesRights(level: string): Pick<Rights, 'history_shared' | 'history_write'> {
  return { history_shared: level !== 'none', history_write: level === 'write' };
}

/** Label and value rows of the rights summary; the notes row only when other files are visible. */
export function rightsSummaryRows(p: Rights): Array<[string, string]> {
  const rows: Array<[string, string]> = [['Dossiers patients des autres', labelOf(patientsScopeOptions, p.patients_scope)]];
  if (p.patients_scope !== 'own') rows.push(['Notes des autres praticiens', labelOf(levelOptions, notesLevel(p))]);
  rows.push(
    ['Agenda des autres', labelOf(levelOptions, p.agenda_scope)],
    ['Comptabilité', p.compta_scope === 'own' ? 'La sienne' : 'Fermée'],
    ['Carnet de contacts des autres', labelOf(levelOptions, p.contacts_scope)],
    ['Modèles de texte des autres', labelOf(levelOptions, p.templates_scope)],
  );
  return rows;
}

/** Status badge of a profile on `today` (YYYY-MM-DD); dates compare as texts, the end date still counts as open. */
export function practitionerStatus(
  p: Pick<Practitioner, 'active' | 'rights_reviewed' | 'start_date' | 'end_date'>,
  today: string,
): { tone: Tone; label: string } {
  if (!p.active) return { tone: 'neutral', label: 'Désactivé' };
  if (!p.rights_reviewed) return { tone: 'warn', label: 'Droits à relire avant utilisation' };
  if (p.end_date && today > p.end_date) return { tone: 'neutral', label: `Fermé le ${formatDayMonthYear(p.end_date)}` };
  if (p.start_date && today < p.start_date) {
    return { tone: 'neutral', label: `Commence le ${formatDayMonthYear(p.start_date)}` };
  }
  return { tone: 'good', label: 'Actif' };
}

export const roleOptions: readonly Option[] = [
  { value: 'collaborateur', label: 'Collaborateur' },
  { value: 'remplacant', label: 'Remplaçant' },
];

/** The form: the 13 fields of the record, the names typed apart and, for a new profile, the provisional password. */
export interface PractitionerForm {
  input: PractitionerInput;
  firstName: string;
  lastName: string;
  pin: string;
}

export function newPractitionerForm(): PractitionerForm {
  return {
    input: {
      display_name: '',
      role: 'collaborateur',
      initials: '',
      start_date: null,
      end_date: null,
      ...presetRightsForRole('collaborateur'),
    },
    firstName: '',
    lastName: '',
    pin: '',
  };
}

/** An edit form from the stored profile; the name splits at its first space. */
export function editPractitionerForm(p: Practitioner): PractitionerForm {
  const name = p.display_name ?? '';
  const cut = name.indexOf(' ');
  return {
    input: {
      display_name: name,
      role: p.role,
      initials: p.initials ?? '',
      start_date: p.start_date ?? null,
      end_date: p.end_date ?? null,
      patients_scope: p.patients_scope,
      history_shared: p.history_shared,
      history_write: p.history_write,
      agenda_scope: p.agenda_scope,
      compta_scope: p.compta_scope,
      contacts_scope: p.contacts_scope,
      templates_scope: p.templates_scope,
      titulaire_access: p.titulaire_access,
    },
    firstName: cut < 0 ? name : name.slice(0, cut),
    lastName: cut < 0 ? '' : name.slice(cut + 1),
    pin: '',
  };
}

/** A keystroke in one of the two names: the display name follows both. */
export function withNames(form: PractitionerForm, firstName: string, lastName: string): PractitionerForm {
  const display_name = `${firstName.trim()} ${lastName.trim()}`.trim();
  return { ...form, firstName, lastName, input: { ...form.input, display_name } };
}

/** A new role; a new profile also takes the rights of that role's preset. */
export function withRole(form: PractitionerForm, role: Role, isNew: boolean): PractitionerForm {
  const input = isNew ? { ...form.input, role, ...presetRightsForRole(role) } : { ...form.input, role };
  return { ...form, input };
}

/** The record to send, or the page's refusal when a name is missing. */
export function submittedInput(form: PractitionerForm): { input: PractitionerInput } | { error: string } {
  if (form.firstName.trim() === '' || form.lastName.trim() === '') {
    return { error: 'Indiquez le prénom et le nom du praticien.' };
  }
  const date = (d: string | null) => (d === null || d === '' ? null : d);
  return {
    input: {
      ...form.input,
      initials: form.input.initials.trim(),
      start_date: date(form.input.start_date),
      end_date: date(form.input.end_date),
    },
  };
}

/** "07/11/2026 14:05" from "2026-11-07 14:05:33". */
export function journalStamp(at: string): string {
  // Stored in UTC: shown in the practice's local time.
  const local = utcToLocal(at);
  if (local) return `${formatDayMonthYear(local.date)} ${local.time}`;
  const [date, time = ''] = at.split(' ');
  return `${formatDayMonthYear(date)} ${time.slice(0, 5)}`.trim();
}

/** "créé · profil (Léa Roux)"; the label part only when the label is not empty. */
export function journalWhat(e: Pick<JournalEntry, 'action' | 'entity' | 'label'>): string {
  const base = `${e.action} · ${e.entity}`;
  return e.label ? `${base} (${e.label})` : base;
}
