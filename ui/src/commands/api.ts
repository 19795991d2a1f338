// One thin wrapper per command the page calls: each fixes the command name and
// its argument keys, so screens never build argument objects themselves.
// Positional parameters follow the declared order of the argument keys.
// An optional argument without a value travels as null.
import { callCommand } from './client';
import type { CommandArgs, CommandName } from './catalogue.gen';
import type * as T from './types';

function call<R>(name: CommandName, args: Record<string, unknown> = {}): Promise<R> {
  // The catalogue types are looser than the records below; the keys are what matter here.
  return (callCommand as (n: CommandName, a: CommandArgs[CommandName]) => Promise<unknown>)(
    name,
    args as CommandArgs[CommandName],
  ) as Promise<R>;
}

// Store, unlocking and codes

export const codeStrength = (code: string) => call<null>('code_strength', { code });
export const vaultStatus = () => call<T.VaultStatus>('vault_status');
/** Resolves with the recovery key, to be shown once. */
export const vaultCreate = (code: string) => call<string>('vault_create', { code });
export const vaultConfirmCreate = () => call<null>('vault_confirm_create');
export const vaultUnlock = (code: string) => call<null>('vault_unlock', { code });
export const vaultUnlockRecovery = (recovery: string, newCode: string) =>
  call<null>('vault_unlock_recovery', { recovery, newCode });
export const vaultChangeCode = (oldCode: string, newCode: string) =>
  call<null>('vault_change_code', { oldCode, newCode });
export const vaultLock = () => call<null>('vault_lock');

// Practitioners and journal

export const practitionerState = () => call<T.PractitionerState>('practitioner_state');
export const practitionerChooseCode = (code: string) => call<null>('practitioner_choose_code', { code });
export const practitionerResetCode = (id: T.Id, code: string) => call<null>('practitioner_reset_code', { id, code });
export const practitionerChangeMyPin = (oldPin: string, newPin: string) =>
  call<null>('practitioner_change_my_pin', { old: oldPin, new: newPin });
export const practitionerList = () => call<T.Practitioner[]>('practitioner_list');
export const practitionerCreate = (input: T.PractitionerInput, pin: string) =>
  call<T.Practitioner>('practitioner_create', { input, pin });
export const practitionerUpdate = (id: T.Id, input: T.PractitionerInput) =>
  call<T.Practitioner>('practitioner_update', { id, input });
export const practitionerConfirmRights = (id: T.Id) => call<T.Practitioner>('practitioner_confirm_rights', { id });
export const practitionerSetActive = (id: T.Id, active: boolean) =>
  call<T.Practitioner>('practitioner_set_active', { id, active });
export const practitionerJournal = (practitionerId: T.Id | null = null, limit = 200) =>
  call<T.JournalEntry[]>('practitioner_journal', { practitionerId, limit });

// Patients and consultations

export const patientList = (query: string | null = null, recent = false) =>
  call<T.PatientSummary[]>('patient_list', { query: query ?? null, recent });
export const patientGet = (id: T.Id) => call<T.Patient>('patient_get', { id });
export const patientCreate = (input: T.PatientInput) => call<T.Patient>('patient_create', { input });
export const patientUpdate = (id: T.Id, input: T.PatientInput) => call<T.Patient>('patient_update', { id, input });
export const patientDelete = (id: T.Id) => call<null>('patient_delete', { id });
export const consultationList = (patientId: T.Id) => call<T.Consultation[]>('consultation_list', { patientId });
export const consultationGet = (id: T.Id) => call<T.Consultation>('consultation_get', { id });
export const consultationCreate = (patientId: T.Id, input: T.ConsultationInput) =>
  call<T.Consultation>('consultation_create', { patientId, input });
export const consultationUpdate = (id: T.Id, input: T.ConsultationInput) =>
  call<T.Consultation>('consultation_update', { id, input });
export const consultationDelete = (id: T.Id) => call<null>('consultation_delete', { id });

// Agenda

export const appointmentList = (from: T.IsoDate, to: T.IsoDate) =>
  call<T.Appointment[]>('appointment_list', { from, to });
export const appointmentCreate = (input: T.AppointmentInput) => call<T.Appointment>('appointment_create', { input });
export const appointmentUpdate = (id: T.Id, input: T.AppointmentInput) =>
  call<T.Appointment>('appointment_update', { id, input });
export const appointmentDelete = (id: T.Id) => call<null>('appointment_delete', { id });
export const appointmentTypeList = () => call<T.AppointmentType[]>('appointment_type_list');
export const appointmentTypeCreate = (input: T.TypeInput) =>
  call<T.AppointmentType>('appointment_type_create', { input });
export const appointmentTypeUpdate = (id: T.Id, input: T.TypeInput) =>
  call<T.AppointmentType>('appointment_type_update', { id, input });
export const appointmentTypeDelete = (id: T.Id) => call<null>('appointment_type_delete', { id });

// Invoicing

export const billingProfileGet = () => call<T.BillingProfile>('billing_profile_get');
export const billingProfileSet = (input: T.BillingProfileInput) =>
  call<T.BillingProfile>('billing_profile_set', { input });
export const billingStampGet = () => call<T.BillingStamp | null>('billing_stamp_get');
export const billingStampSet = (dataBase64: string) => call<T.BillingStamp>('billing_stamp_set', { dataBase64 });
/** Both null return the stamp to automatic placement. */
export const billingStampPositionSet = (x: number | null, y: number | null) =>
  call<null>('billing_stamp_position_set', { x, y });
export const billingStampScaleSet = (scale: number) => call<null>('billing_stamp_scale_set', { scale });
export const billingStampClear = () => call<null>('billing_stamp_clear');
export const acceptedPaymentsGet = () => call<string[]>('accepted_payments_get');
export const acceptedPaymentsSet = (methods: string[]) => call<string[]>('accepted_payments_set', { methods });
export const invoiceLayoutGet = () => call<T.InvoiceLayout>('invoice_layout_get');
export const invoiceLayoutSet = (layout: T.InvoiceLayout) => call<T.InvoiceLayout>('invoice_layout_set', { layout });
export const invoiceCreate = (input: T.InvoiceInput) => call<T.Invoice>('invoice_create', { input });
// With a period (a calendar view), every invoice issued in it; without, the newest 1000.
export const invoiceList = (patientId: T.Id | null = null, from: T.IsoDate | null = null, to: T.IsoDate | null = null) =>
  call<T.Invoice[]>('invoice_list', { patientId: patientId ?? null, from, to });
export const invoiceCancel = (id: T.Id) => call<T.Invoice>('invoice_cancel', { id });
export const invoicePdfShow = (invoiceId: T.Id, pdfBase64: string) =>
  call<string>('invoice_pdf_show', { invoiceId, pdfBase64 });
export const billingPreviewOpen = (pdfBase64: string) => call<null>('billing_preview_open', { pdfBase64 });

// Mail, reminders and follow-ups

export const mailSettingsGet = () => call<T.MailSettings>('mail_settings_get');
export const mailSettingsSet = (input: T.MailSettingsInput) => call<T.MailSettings>('mail_settings_set', { input });
export const mailAdviceGet = () => call<T.AdviceMailSettings>('mail_advice_get');
export const mailAdviceSet = (input: T.AdviceMailSettingsInput) =>
  call<T.AdviceMailSettings>('mail_advice_set', { input });
export const mailPreview = (invoiceId: T.Id) => call<T.MailPreview>('mail_preview', { invoiceId });
/** Without an edited message the keys subject and body are left out, not sent as null. */
export const mailSend = (invoiceId: T.Id, pdfBase64: string, edited?: T.EditedMail | null) =>
  call<T.MailSendResult>(
    'mail_send',
    edited ? { invoiceId, pdfBase64, subject: edited.subject, body: edited.body } : { invoiceId, pdfBase64 },
  );
export const mailTest = () => call<T.MailSendResult>('mail_test');
export const smtpSettingsGet = () => call<T.SmtpSettings>('smtp_settings_get');
export const smtpSettingsSet = (input: T.SmtpInput) => call<T.SmtpSettings>('smtp_settings_set', { input });
export const reminderSettingsGet = () => call<T.ReminderSettings>('reminder_settings_get');
export const reminderSettingsSet = (input: T.ReminderSettingsInput) =>
  call<T.ReminderSettings>('reminder_settings_set', { input });
export const reminderDue = () => call<T.ReminderDue[]>('reminder_due');
export const reminderSend = (appointmentId: T.Id) => call<T.MailChannel>('reminder_send', { appointmentId });
export const reminderMarkDone = (appointmentId: T.Id) => call<null>('reminder_mark_done', { appointmentId });
export const followupsDue = () => call<T.FollowUpDue[]>('followups_due');
export const followupSend = (consultationId: T.Id) => call<T.MailChannel>('followup_send', { consultationId });
export const followupMarkDone = (consultationId: T.Id, done: boolean) =>
  call<null>('followup_mark_done', { consultationId, done });
export const followupMailGet = () => call<T.FollowUpMailSettings>('followup_mail_get');
export const followupMailSet = (input: T.FollowUpMailSettings) =>
  call<T.FollowUpMailSettings>('followup_mail_set', { input });
export const patientMessageSend = (patientId: T.Id, subject: string, body: string) =>
  call<T.MailChannel>('patient_message_send', { patientId, subject, body });

// Documents, contacts and templates

export const templateList = (category: string | null = null) =>
  call<T.Template[]>('template_list', { category: category ?? null });
export const templateCreate = (input: T.TemplateInput) => call<T.Template>('template_create', { input });
export const templateUpdate = (id: T.Id, input: T.TemplateInput) => call<T.Template>('template_update', { id, input });
export const templateDelete = (id: T.Id) => call<null>('template_delete', { id });
export const contactList = (search: string | null = null) =>
  call<T.Contact[]>('contact_list', { search: search ?? null });
export const contactCreate = (input: T.ContactInput) => call<T.Contact>('contact_create', { input });
export const contactUpdate = (id: T.Id, input: T.ContactInput) => call<T.Contact>('contact_update', { id, input });
export const contactDelete = (id: T.Id) => call<null>('contact_delete', { id });
export const documentList = (patientId: T.Id) => call<T.DocumentInfo[]>('document_list', { patientId });
export const documentAdd = (patientId: T.Id, input: T.DocumentInput) =>
  call<T.DocumentInfo>('document_add', { patientId, input });
export const documentOpen = (id: T.Id) => call<null>('document_open', { id });
export const documentRename = (id: T.Id, title: string) => call<T.DocumentInfo>('document_rename', { id, title });
export const documentDelete = (id: T.Id) => call<null>('document_delete', { id });

// Accounting entries and allowances

export const expenseList = (year: number) => call<T.Expense[]>('expense_list', { year });
export const expenseCreate = (input: T.ExpenseInput) => call<T.Expense>('expense_create', { input });
export const expenseUpdate = (id: T.Id, input: T.ExpenseInput) => call<T.Expense>('expense_update', { id, input });
export const expenseDelete = (id: T.Id) => call<null>('expense_delete', { id });
export const externalReceiptList = (year: number) => call<T.ExternalReceipt[]>('external_receipt_list', { year });
export const externalReceiptCreate = (input: T.ExternalReceiptInput) =>
  call<T.ExternalReceipt>('external_receipt_create', { input });
export const externalReceiptDelete = (id: T.Id) => call<null>('external_receipt_delete', { id });
export const vehicleGet = (year: number) => call<T.VehicleStatus>('vehicle_get', { year });
export const vehicleSet = (year: number, cv: number, electric: boolean, km: number) =>
  call<T.VehicleStatus>('vehicle_set', { year, cv, electric, km });
export const vehicleClear = (year: number) => call<T.VehicleStatus>('vehicle_clear', { year });
export const recurringList = () => call<T.Recurring[]>('recurring_list');
export const recurringCreate = (input: T.RecurringInput) => call<T.Recurring>('recurring_create', { input });
export const recurringUpdate = (id: T.Id, input: T.RecurringInput) =>
  call<T.Recurring>('recurring_update', { id, input });
export const recurringDelete = (id: T.Id) => call<null>('recurring_delete', { id });

// Accounting parameters, summaries and exports

export const accountingParamsGet = () => call<T.AccountingParams>('accounting_params_get');
export const accountingParamsSet = (input: T.ParamsInput) =>
  call<T.AccountingParams>('accounting_params_set', { input });
export const accountingReport = (year: number) => call<T.AccountingReport>('accounting_report', { year });
export const accountingExport = (kind: 'journal' | 'recapitulatif', year: number, withNames: boolean) =>
  call<string>('accounting_export', { kind, year, withNames });
export const invoicesExport = (from: T.IsoDate, to: T.IsoDate, withNames: boolean) =>
  call<string>('invoices_export', { from, to, withNames });

// Social charges and tax estimates

export const accountingMicroDues = () => call<T.MicroDuePeriod[]>('accounting_micro_dues');
export const accountingCsgOfficialSet = (year: number, amount: string | null) =>
  call<T.AccountingReport>('accounting_csg_official_set', { year, amount });
export const accountingActivityGet = (year: number) => call<T.ActivityStatus>('accounting_activity_get', { year });
export const accountingActivitySet = (year: number, input: T.ActivityInput) =>
  call<T.ActivityStatus>('accounting_activity_set', { year, input });
export const accountingForecastSet = (year: number, amount: string | null) =>
  call<T.AccountingReport>('accounting_forecast_set', { year, amount });
export const accountingComparison = (year: number) => call<T.RegimeComparison>('accounting_comparison', { year });
export const accountingHypothesisSet = (year: number, receipts: string | null, expenses: string | null) =>
  call<T.RegimeComparison>('accounting_hypothesis_set', { year, receipts, expenses });
export const accountingTmiSet = (percent: number | null) => call<number | null>('accounting_tmi_set', { percent });
export const socialTableGet = (year: number) => call<T.SocialTable>('social_table_get', { year });
export const socialTableSet = (year: number, lines: T.LineInput[]) =>
  call<T.SocialTable>('social_table_set', { year, lines });

// Fee relations

export const feesVatGet = () => call<T.VatSettings>('fees_vat_get');
export const feesVatSet = (input: T.VatSettingsInput) => call<T.VatSettings>('fees_vat_set', { input });
export const feesRelations = () => call<T.FeeRelation[]>('fees_relations');
export const feesRelationCreate = (input: T.RelationInput) => call<T.FeeRelation>('fees_relation_create', { input });
export const feesRelationUpdate = (id: T.Id, input: T.RelationInput) =>
  call<T.FeeRelation>('fees_relation_update', { id, input });
export const feesRelationDelete = (id: T.Id) => call<null>('fees_relation_delete', { id });
export const feesGenerate = () => call<number>('fees_generate');
/** A year, or null for every year. */
export const feesStatements = (year: number | null) => call<T.FeeStatement[]>('fees_statements', { year });
export const feesRecompute = (id: T.Id) => call<T.FeeStatement>('fees_recompute', { id });
/** `shown`: the draft's figures as the page shows them; the native side refuses other figures. */
export const feesValidate = (id: T.Id, shown: Record<string, string | number>) =>
  call<T.FeeStatement>('fees_validate', { id, shown });
export const feesCancel = (id: T.Id) => call<T.FeeStatement>('fees_cancel', { id });
export const feesForecast = () => call<T.FeeComputation[]>('fees_forecast');
export const feesReceived = (year: number) => call<T.FeesReceived>('fees_received', { year });
export const feesPaymentRecord = (practitionerId: T.Id, periodStart: T.IsoDate, amountCents: number) =>
  call<T.FeePayment>('fees_payment_record', { practitionerId, periodStart, amountCents });
export const feesPaymentDelete = (id: T.Id) => call<null>('fees_payment_delete', { id });
export const feesFranchise = (year: number) => call<T.FranchiseStatus>('fees_franchise', { year });
export const feesDocumentData = (id: T.Id) => call<T.FeeDocumentData>('fees_document_data', { id });
export const feesExport = (year: number) => call<string>('fees_export', { year });

// Backups and updates

export const backupList = () => call<T.BackupEntry[]>('backup_list');
export const backupStatus = () => call<T.BackupStatus>('backup_status');
export const backupNow = () => call<T.BackupEntry>('backup_now');
export const backupRestore = (name: string, code: string) => call<null>('backup_restore', { name, code });
export const backupOpenFolder = () => call<null>('backup_open_folder');
export const updateCheck = () => call<T.UpdateCheck>('update_check');
export const updateOpenPage = () => call<null>('update_open_page');
export const updateInstall = () => call<null>('update_install');

// Exchange files

export const exchangeExport = (passphrase: string) => call<string>('exchange_export', { passphrase });
export const exchangeImport = (contentBase64: string, passphrase: string) =>
  call<T.ImportReport>('exchange_import', { contentBase64, passphrase });
