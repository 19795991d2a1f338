// Patient form values and the small patient functions that the list, the
// form, the file, the consultation screen and the agenda share.
import { patientInputKeys } from '../../commands/types';
import type { Patient, PatientInput, PatientSummary } from '../../commands/types';
import { ageInYears, formatLongDate, plural } from '../../lib/format';
import { refusedField } from '../../lib/refusal';
import type { Option } from '../../lib/labels';
import type { Active } from '../../lib/rights';

export const patientFormFields = patientInputKeys;
export type PatientKey = (typeof patientFormFields)[number];

export function emptyPatientForm(): PatientInput {
  return Object.fromEntries(patientFormFields.map((k) => [k, ''])) as PatientInput;
}

/** The 25 form keys of a stored file; a missing or null value becomes the empty text. */
export function patientToForm(patient: Partial<Record<PatientKey, string | null>>): PatientInput {
  return Object.fromEntries(patientFormFields.map((k) => [k, patient[k] ?? ''])) as PatientInput;
}

export function sameForm(a: PatientInput, b: PatientInput): boolean {
  return patientFormFields.every((k) => a[k] === b[k]);
}

export const sexLabels: Record<string, string> = { F: 'Femme', M: 'Homme', autre: 'Autre' };

export const sexOptions: readonly Option[] = [
  { value: '', label: 'Non précisé' },
  { value: 'F', label: 'Femme' },
  { value: 'M', label: 'Homme' },
  { value: 'autre', label: 'Autre' },
];

export interface PatientFieldDef {
  key: PatientKey;
  label: string;
  type: 'text' | 'date' | 'tel' | 'email' | 'sex';
}

export const patientFormSections: ReadonlyArray<{ title: string; fields: readonly PatientFieldDef[] }> = [
  {
    title: 'Identité',
    fields: [
      { key: 'first_name', label: 'Prénom', type: 'text' },
      { key: 'last_name', label: 'Nom', type: 'text' },
      { key: 'date_of_birth', label: 'Date de naissance', type: 'date' },
      { key: 'sex', label: 'Sexe', type: 'sex' },
    ],
  },
  {
    title: 'Mesures',
    fields: [
      { key: 'weight_kg', label: 'Poids (kg)', type: 'text' },
      { key: 'height_cm', label: 'Taille (cm)', type: 'text' },
    ],
  },
  {
    title: 'Coordonnées',
    fields: [
      { key: 'phone', label: 'Téléphone', type: 'tel' },
      { key: 'email', label: 'E-mail', type: 'email' },
      { key: 'address_line', label: 'Adresse', type: 'text' },
      { key: 'postal_code', label: 'Code postal', type: 'text' },
      { key: 'city', label: 'Ville', type: 'text' },
      { key: 'profession', label: 'Profession', type: 'text' },
    ],
  },
  {
    title: 'Médecin traitant',
    fields: [
      { key: 'gp_name', label: 'Nom', type: 'text' },
      { key: 'gp_first_name', label: 'Prénom', type: 'text' },
      { key: 'gp_phone', label: 'Téléphone', type: 'tel' },
      { key: 'gp_email', label: 'E-mail', type: 'email' },
    ],
  },
  {
    title: 'Personne à prévenir',
    fields: [
      { key: 'emergency_contact_name', label: 'Personne à prévenir', type: 'text' },
      { key: 'emergency_contact_phone', label: 'Téléphone de la personne à prévenir', type: 'tel' },
    ],
  },
];

/** The names the native checks give the form's fields in a refusal ("Champ « Poids » : …"). */
export const patientRefusalLabels: Readonly<Record<string, PatientKey>> = {
  Prénom: 'first_name',
  Nom: 'last_name',
  'Date de naissance': 'date_of_birth',
  Sexe: 'sex',
  Téléphone: 'phone',
  'E-mail': 'email',
  Adresse: 'address_line',
  'Code postal': 'postal_code',
  Ville: 'city',
  Profession: 'profession',
  Poids: 'weight_kg',
  Taille: 'height_cm',
  'Personne à prévenir': 'emergency_contact_name',
  'Téléphone de la personne à prévenir': 'emergency_contact_phone',
  'Médecin traitant (nom)': 'gp_name',
  'Médecin traitant (prénom)': 'gp_first_name',
  'Médecin traitant (téléphone)': 'gp_phone',
  'Médecin traitant (e-mail)': 'gp_email',
};

/** The form field a native refusal names, or null when it names none of them (or is no field refusal). */
export function refusedPatientField(message: string | null): PatientKey | null {
  return refusedField(message, patientRefusalLabels);
}

type Named = { first_name?: string | null; last_name?: string | null };

const present = (...parts: Array<string | null | undefined>) =>
  parts.map((p) => (p ?? '').trim()).filter((p) => p !== '');

/** "Jeanne Martin": headings, the deletion check, an appointment's "who". */
export function patientDisplayName(p: Named): string {
  return present(p.first_name, p.last_name).join(' ');
}

/** "Martin Jeanne": the rows of the list. */
export function patientSortName(p: Named): string {
  return present(p.last_name, p.first_name).join(' ');
}

export function patientInitials(first: string | null | undefined, last: string | null | undefined): string {
  const a = [...(first ?? '').trim()][0] ?? '';
  const b = [...(last ?? '').trim()][0] ?? '';
  const both = `${a}${b}`.toUpperCase();
  return both === '' ? '?' : both;
}

/** One typed full name for a new patient: the first word is the last name, the rest the first name. */
export function splitFullName(text: string): { last_name: string; first_name: string } {
  const words = text.trim().split(/\s+/).filter((w) => w !== '');
  return { last_name: words[0] ?? '', first_name: words.slice(1).join(' ') };
}

/** Body-mass index from the stored texts (decimal point), one decimal with a comma; null unless both are positive. */
export function computeBmi(weight: string | null | undefined, height: string | null | undefined): string | null {
  const w = Number.parseFloat(weight ?? '');
  const h = Number.parseFloat(height ?? '');
  if (!(w > 0) || !(h > 0)) return null;
  return (w / (h / 100) ** 2).toFixed(1).replace('.', ',');
}

/** The detail line of a list row: sex, age, city, consultations. */
export function summaryDetail(p: PatientSummary, today: string): string {
  const parts: string[] = [];
  const sex = sexLabels[p.sex ?? ''];
  if (sex) parts.push(sex);
  const age = p.date_of_birth ? ageInYears(p.date_of_birth, today) : null;
  if (age !== null) parts.push(`${age} ans`);
  if (p.city && p.city.trim() !== '') parts.push(p.city);
  if (p.consultation_count > 0) {
    let text = `${p.consultation_count} ${plural(p.consultation_count, 'consultation')}`;
    if (p.last_consultation_date) text += `, dernière le ${formatLongDate(p.last_consultation_date)}`;
    parts.push(text);
  } else {
    parts.push('aucune consultation');
  }
  return parts.join(' · ');
}

/** The paging button of the recent list, or null when every row is shown. */
export function moreRowsLabel(total: number, shown: number): string | null {
  const rest = total - shown;
  if (rest <= 0) return null;
  return `Afficher les ${Math.min(20, rest)} suivants (il en reste ${rest}) ▾`;
}

/**
 * The line of an empty patient list. A profile that sees only its own files
 * is told so: the practice may hold files it is not shown.
 */
export function emptyListText(search: string, active: Pick<Active, 'role' | 'patients_scope'> | null): string {
  if (search !== '') return `Aucun patient ne correspond à « ${search} ».`;
  const ownOnly = active !== null && active.role !== 'titulaire' && active.patients_scope !== 'read' && active.patients_scope !== 'write';
  return ownOnly
    ? "Aucun de vos patients pour l'instant. Vos droits ne vous montrent que vos propres dossiers, pas ceux des autres praticiens. Créez votre premier dossier avec « Nouveau patient »."
    : "Aucun patient pour l'instant. Créez votre premier dossier avec « Nouveau patient ».";
}

/** The contact rows of the file, only those with a value. */
export function contactRows(p: Partial<Record<PatientKey, string | null>>): Array<[string, string]> {
  const join = (sep: string, ...parts: Array<string | null | undefined>) => present(...parts).join(sep);
  const rows: Array<[string, string]> = [
    ['Téléphone', join('', p.phone)],
    ['E-mail', join('', p.email)],
    ['Adresse', join(', ', p.address_line, join(' ', p.postal_code, p.city))],
    ['Profession', join('', p.profession)],
    ['Médecin traitant', join(' ', p.gp_first_name, p.gp_name)],
    ['Téléphone du médecin', join('', p.gp_phone)],
    ['Personne à prévenir', join(', ', p.emergency_contact_name, p.emergency_contact_phone)],
  ];
  return rows.filter(([, value]) => value !== '');
}

/** The badges of the file's header: age, sex, weight, height, BMI. */
export function headerBadges(p: Patient, today: string): string[] {
  const out: string[] = [];
  const age = p.date_of_birth ? ageInYears(p.date_of_birth, today) : null;
  if (age !== null) out.push(`${age} ans`);
  const sex = sexLabels[p.sex ?? ''];
  if (sex) out.push(sex);
  if (p.weight_kg && p.weight_kg.trim() !== '') out.push(`${p.weight_kg.replace('.', ',')} kg`);
  if (p.height_cm && p.height_cm.trim() !== '') out.push(`${p.height_cm} cm`);
  const bmi = computeBmi(p.weight_kg, p.height_cm);
  if (bmi !== null) out.push(`IMC ${bmi}`);
  return out;
}

/** The first sentence of the deletion confirmation. */
export function deletionText(consultations: number): string {
  return (
    `Cette suppression est définitive : le dossier et ses ${consultations} ${plural(consultations, 'consultation')} ` +
    'seront effacés. Une sauvegarde automatique est faite juste avant ; vous pourrez la restaurer depuis Réglages, ' +
    '« Sauvegardes ».'
  );
}

/** The typed confirmation matches the patient's name, trimmed and without regard to case. */
export function deletionConfirmed(typed: string, p: Named): boolean {
  const name = patientDisplayName(p).toLowerCase();
  return name !== '' && typed.trim().toLowerCase() === name;
}

export const antecedentFields: ReadonlyArray<{ key: PatientKey; label: string; alert?: boolean }> = [
  { key: 'history_medical', label: 'Antécédents médicaux' },
  { key: 'history_surgical', label: 'Antécédents chirurgicaux' },
  { key: 'history_trauma', label: 'Antécédents traumatiques' },
  { key: 'history_family', label: 'Antécédents familiaux' },
  { key: 'allergies', label: 'Allergies', alert: true },
  { key: 'current_treatments', label: 'Traitements en cours' },
];

export type FileNotes = Record<(typeof antecedentFields)[number]['key'] | 'general_note', string>;

export function notesOf(p: Partial<Record<PatientKey, string | null>>): FileNotes {
  const notes = {} as FileNotes;
  for (const { key } of antecedentFields) notes[key] = p[key] ?? '';
  notes.general_note = p.general_note ?? '';
  return notes;
}

export function sameNotes(a: FileNotes, b: FileNotes): boolean {
  return (Object.keys(a) as Array<keyof FileNotes>).every((k) => a[k] === b[k]);
}
