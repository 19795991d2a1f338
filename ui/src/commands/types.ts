// Records that cross the command bridge, as the page reads and sends them.
// Ids are the native lower-case UUID texts, dates "YYYY-MM-DD", money in
// integer cents (`_cents`), rates in basis points (`_bp`).

export type Id = string;
/** "YYYY-MM-DD". */
export type IsoDate = string;

// Store and session

export interface VaultStatus {
  state: 'uninitialized' | 'locked' | 'unlocked';
  lockoutSecs: number;
}

// Practitioners

export type Role = 'titulaire' | 'collaborateur' | 'remplacant';

export interface Practitioner {
  id: Id;
  display_name: string;
  role: Role;
  initials: string;
  active: boolean;
  start_date: IsoDate | null;
  end_date: IsoDate | null;
  patients_scope: string;
  history_shared: string | boolean;
  history_write: string | boolean;
  agenda_scope: 'none' | 'read' | 'write' | string;
  compta_scope: string;
  contacts_scope: string;
  templates_scope: string;
  titulaire_access: string;
  rights_reviewed: boolean;
  must_change_code: boolean;
}

export interface ClosingSoon {
  id: Id;
  display_name: string;
  end_date: IsoDate;
  days_left: number;
}

export interface PractitionerState {
  active: Practitioner;
  closing_soon?: ClosingSoon[] | null;
  options?: unknown;
}

export interface PractitionerInput {
  display_name: string;
  role: Role;
  initials: string;
  start_date: IsoDate | null;
  end_date: IsoDate | null;
  patients_scope: string;
  history_shared: string | boolean;
  history_write: string | boolean;
  agenda_scope: string;
  compta_scope: string;
  contacts_scope: string;
  templates_scope: string;
  titulaire_access: string;
}

export interface JournalEntry {
  id: Id | number;
  at: string;
  practitioner_name: string;
  action: string;
  entity: string;
  label: string | null;
}

// Patients and consultations

export const patientInputKeys = [
  'first_name', 'last_name', 'date_of_birth', 'sex', 'phone', 'email', 'address_line', 'postal_code', 'city',
  'profession', 'weight_kg', 'height_cm', 'emergency_contact_name', 'emergency_contact_phone', 'gp_name',
  'gp_first_name', 'gp_phone', 'gp_email', 'history_medical', 'history_surgical', 'history_trauma',
  'history_family', 'allergies', 'current_treatments', 'general_note',
] as const;
export type PatientInput = Record<(typeof patientInputKeys)[number], string>;

export interface Patient extends Partial<Record<(typeof patientInputKeys)[number], string | null>> {
  id: Id;
  owner_practitioner_id: Id | null;
  first_name: string;
  last_name: string;
  created_at: string;
  updated_at: string;
}

export interface PatientSummary {
  id: Id;
  first_name: string;
  last_name: string;
  date_of_birth: IsoDate | null;
  sex: string | null;
  city: string | null;
  consultation_count: number;
  last_consultation_date: IsoDate | null;
}

export const consultationInputKeys = [
  'consultation_date', 'reason', 'reason_category', 'anamnesis_text', 'clinical_assessment', 'treatment_performed',
  'advice_given', 'follow_up_date', 'status', 'note_mode', 'triage_answers',
] as const;
export type ConsultationInput = Record<(typeof consultationInputKeys)[number], string>;

export interface Consultation extends Partial<Record<(typeof consultationInputKeys)[number], string | null>> {
  id: Id;
  patient_id: Id;
  practitioner_id: Id | null;
  consultation_date: IsoDate;
}

// Agenda

export type AppointmentColour = 'petrol' | 'sage' | 'sand' | 'sky' | 'rose' | 'violet';

export interface AppointmentInput {
  patient_id: Id | null;
  who: string;
  date: IsoDate;
  start_time: string;
  duration_min: number;
  reason: string;
  note: string;
  status: 'planned' | 'done' | 'cancelled';
  type_id: Id | null;
}

/** A stored appointment; the optional texts come back as null. */
export interface Appointment extends Omit<AppointmentInput, 'reason' | 'note'> {
  id: Id;
  practitioner_id: Id | null;
  reason: string | null;
  note: string | null;
  reminder_sent_at: string | null;
  created_at: string;
  updated_at: string;
}

export interface TypeInput {
  name: string;
  duration_min: number;
  color: AppointmentColour;
}

export interface AppointmentType extends TypeInput {
  id: Id;
}

// Invoicing

export const billingProfileKeys = [
  'practitioner_name', 'practitioner_first_name', 'job_title', 'title', 'practice_name', 'address_line',
  'postal_code', 'city', 'phone', 'email', 'siret', 'adeli', 'rpps', 'mentions', 'default_act_label',
  'default_amount',
] as const;
export type BillingProfile = Partial<Record<(typeof billingProfileKeys)[number], string | null>>;
export type BillingProfileInput = Partial<Record<(typeof billingProfileKeys)[number], string>>;

export interface BillingStamp {
  mime: 'image/png' | 'image/jpeg';
  data_base64: string;
  x: number | null;
  y: number | null;
  scale: number;
}

export interface InvoiceLayout {
  show_payment_method: boolean;
  format: 'classique' | 'elegant';
}

export type PaymentMethod = 'especes' | 'cheque' | 'carte' | 'virement' | 'autre';

export interface InvoiceInput {
  patient_id: Id;
  consultation_id: Id | null;
  service_date: IsoDate;
  act_label: string;
  amount: string;
  payment_method: string;
  notes: string;
  performed_by_id: Id | null;
}

export interface Invoice {
  id: Id;
  practitioner_id: Id;
  performed_by_id: Id | null;
  year: number;
  seq: number;
  invoice_number: string;
  patient_id: Id | null;
  patient_name: string;
  patient_address: string | null;
  consultation_id: Id | null;
  issue_date: IsoDate;
  service_date: IsoDate;
  act_label: string;
  amount_cents: number;
  payment_method: string;
  notes: string | null;
  status: 'issued' | 'cancelled';
  cancelled_at: string | null;
  emailed_at: string | null;
  created_at: string;
}

// Mail, reminders and follow-ups

export type MailChannel = 'smtp' | 'outlook' | 'mailto' | 'gmail';
export type MailMode = 'auto' | MailChannel;

export interface MailSettings {
  mode: MailMode;
  subject: string;
  body: string;
}
export type MailSettingsInput = MailSettings;

export interface AdviceMailSettings {
  enabled: boolean;
  body: string;
}
export type AdviceMailSettingsInput = AdviceMailSettings;

export interface MailPreview {
  to: string;
  subject: string;
  body: string;
  warnings: string[];
}

export interface MailSendResult {
  used: MailChannel;
  warnings: string[];
}

/** An edited invoice mail; without one the native side composes the text itself. */
export interface EditedMail {
  subject: string;
  body: string;
}

export type SmtpSecurity = 'starttls' | 'ssl';

/** The sending account as read back: the password itself never comes back. */
export interface SmtpSettings {
  host: string;
  port: number;
  security: SmtpSecurity;
  username: string;
  from_name: string;
  password_set: boolean;
}

export interface SmtpInput {
  host: string;
  /** As typed. */
  port: string;
  security: string;
  username: string;
  /** Null keeps the stored password. */
  password: string | null;
  clear_password: boolean;
  from_name: string;
}

export interface ReminderSettings {
  enabled: boolean;
  days: number;
  subject: string;
  body: string;
}
export type ReminderSettingsInput = ReminderSettings;

export interface ReminderDue {
  id: Id;
  patient_id: Id;
  patient_name: string;
  email: string | null;
  date: IsoDate;
  start_time: string;
  type_name: string | null;
  days_until: number;
}

export interface FollowUpDue {
  consultation_id: Id;
  patient_id: Id;
  patient_name: string;
  email: string | null;
  phone: string | null;
  done: boolean;
  done_at: string | null;
  consultation_date: IsoDate;
  follow_up_date: IsoDate;
  reason: string | null;
  days_until: number;
}

export interface FollowUpMailSettings {
  subject: string;
  body: string;
}

// Documents, contacts and templates

export interface DocumentInput {
  title: string;
  data_base64: string;
}
export interface DocumentInfo {
  id: Id;
  patient_id: Id;
  title: string;
  mime: string;
  size_bytes: number;
  created_at: string;
}

export const contactFields = [
  'name', 'specialty', 'phone', 'email', 'address_line', 'postal_code', 'city', 'rpps', 'note',
] as const;
export type ContactInput = Record<(typeof contactFields)[number], string>;
export interface Contact extends Partial<Record<(typeof contactFields)[number], string | null>> {
  id: Id;
  name: string;
  practitioner_id?: Id | null;
  created_at?: string;
  updated_at?: string;
  editable: boolean;
}

export type TemplateCategory = 'anamnesis' | 'clinical' | 'treatment' | 'advice';
export interface TemplateInput {
  category: TemplateCategory | string;
  shortcut: string;
  content: string;
}
export interface Template {
  id: Id;
  category: string;
  shortcut: string;
  content: string;
  practitioner_id?: Id | null;
  created_at?: string;
  updated_at?: string;
  editable: boolean;
}

// Accounting entries and allowances

export interface ExpenseInput {
  expense_date: IsoDate;
  label: string;
  category: string;
  amount: string;
  payment_method: string;
  kind: 'charge' | 'credit' | 'immobilisation';
  amort_years: number | null;
  note: string | null;
  meals?: number | null;
}
export interface Expense {
  id: Id;
  expense_date: IsoDate;
  label: string;
  category: string;
  amount_cents: number;
  payment_method: string;
  kind: string;
  amort_years: number | null;
  note: string | null;
  paid_cents: number | null;
  meals: number | null;
  vehicle_year: number | null;
  [field: string]: unknown;
}

export interface RecurringInput {
  label: string;
  category: string;
  amount: string;
  frequency: 'monthly' | 'quarterly' | 'yearly';
  start_date: IsoDate;
  end_date: IsoDate | null;
}
export interface Recurring {
  id: Id;
  label: string;
  category: string;
  amount_cents: number;
  frequency: string;
  start_date: IsoDate;
  end_date: IsoDate | null;
}

export interface ExternalReceiptInput {
  receipt_date: IsoDate;
  source: string;
  label: string;
  amount: string;
  payment_method: string;
}
export interface ExternalReceipt {
  id: Id;
  receipt_date: IsoDate;
  source: string;
  label: string;
  amount_cents: number;
  payment_method: string;
}

export interface VehicleStatus {
  year: number;
  cv: number | null;
  electric: boolean;
  km: number | null;
  allowance_cents: number | null;
  scale_known: boolean;
  other_vehicle_cents: number;
}

// Accounting parameters, summaries, social charges

export interface AccountingParams {
  regime: string;
  fiscal_regime: string;
  social_regime: string;
  abattement_bp: number;
  cotisations_bp: number;
  cfp_bp: number;
  plafond_cents: number;
  min_abattement_cents: number;
  immo_threshold_cents: number;
  micro_period: string;
}
export interface ParamsInput {
  regime: string;
  abattement: string;
  cotisations: string;
  cfp: string;
  plafond: string;
  micro_period: string;
  fiscal_regime: string;
  social_regime: string;
}

export type AccountingReport = { year: number; [field: string]: unknown };
export type ActivityStatus = { year: number; [field: string]: unknown };
export interface ActivityInput {
  start: string;
  acre_status: string;
  phase: string;
  payday: number | string;
  quarterly: boolean | string;
  schedule_source: string;
  acre_start: string | null;
  acre_end: string | null;
}
export interface LineInput {
  key: string;
  provisional: string;
  definitive: string;
}
export type MicroDuePeriod = Record<string, unknown> & { period: string; label: string };
export type RegimeComparison = { year: number; [field: string]: unknown };
export type SocialTable = { year: number; lines: unknown[]; [field: string]: unknown };

// Fee relations

export interface VatSettings {
  franchise: 'oui' | 'non' | 'a_confirmer';
  vat_rate_bp: number;
  threshold_base_cents: number;
  threshold_major_cents: number;
}
export type VatSettingsInput = VatSettings;

export interface RelationInput {
  practitioner_id: Id;
  collects: 'praticien' | 'titulaire';
  periodicity?: 'monthly' | 'quarterly';
  percent_bp: number;
  fixed_cents: number;
  per_consult_cents: number;
  amount_mode: 'ht' | 'ttc';
  vat_qualification: 'a_verifier' | 'occasionnel' | 'non_occasionnel';
}
export interface FeeRelation {
  id: Id;
  practitioner_id: Id;
  kind: 'collaboration' | 'remplacement';
  collects: string;
  start_date: IsoDate;
  end_date: IsoDate | null;
  periodicity: string;
  percent_bp: number;
  fixed_cents: number;
  per_consult_cents: number;
  amount_mode: string;
  vat_qualification: string;
}
export type FeeStatement = Record<string, unknown> & { id: Id; status: string };
export type FeeComputation = Record<string, unknown> & { practitioner_id: Id };
export type FeesReceived = Record<string, unknown> & { year: number };
export type FranchiseStatus = Record<string, unknown> & { year: number; level: string };
export interface FeePayment {
  id: Id;
  paid_date: IsoDate;
  amount_cents: number;
}
export interface FeeDocumentData {
  statement: FeeStatement;
  titulaire: BillingProfile;
  practitioner: BillingProfile;
}

// Backups, updates and exchange

export interface BackupEntry {
  name: string;
  date: IsoDate;
  /** Six digits, HHMMSS. */
  time: string;
  kind: string;
  sizeBytes: number;
}

export interface BackupStatus {
  last: BackupEntry | null;
  error: string | null;
  /** Set when the last copy of the store failed its check: what to tell, and the newest sound backup. */
  damaged: { message: string; sound: BackupEntry | null } | null;
}

export interface UpdateCheck {
  current: string;
  latest: string;
  available: boolean;
  notes: string | null;
}

export type ImportReport = Record<string, unknown>;
