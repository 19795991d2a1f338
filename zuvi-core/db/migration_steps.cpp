// The schema of talvero.db, built step by step. A file may stand at any
// version, so a step is never edited once released: changes go into a new
// step. Columns added by ALTER TABLE land at the end of their table, which is
// why the final column order follows the history of the steps.
#include <array>

#include "db/migrations.hpp"

namespace zuvi::migrations {
namespace {

// SQLite cannot alter a table's constraints in place, so steps 16, 18 and 29 build a new table,
// copy the rows and drop the old one. No foreign key points at the tables rebuilt; dropping a
// parent such as patients with foreign keys enforced would delete its consultations by cascade.
// Added NOT NULL columns need a constant default to fill existing rows. Steps 18 and 19 spell out
// the value of db::TITULAIRE_ID, so that constant must not change. Step 29 indexes
// COALESCE(practitioner_id, '') because a unique index treats NULLs as distinct, and two shared
// rows would never collide.
constexpr std::array<MigrationStep, 39> STEPS{{
    {"settings", R"sql(
CREATE TABLE settings (
  key TEXT NOT NULL PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
) STRICT;
)sql", 1},

    {"patients", R"sql(
CREATE TABLE patients (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  first_name TEXT NOT NULL,
  last_name TEXT NOT NULL,
  date_of_birth TEXT,
  sex TEXT CHECK (sex IS NULL OR sex IN ('F', 'M', 'autre')),
  phone TEXT,
  email TEXT,
  address_line TEXT,
  postal_code TEXT,
  city TEXT,
  profession TEXT,
  emergency_contact_name TEXT,
  emergency_contact_phone TEXT,
  gp_name TEXT,
  gp_first_name TEXT,
  gp_phone TEXT,
  gp_email TEXT,
  history_medical TEXT,
  history_surgical TEXT,
  history_trauma TEXT,
  history_family TEXT,
  allergies TEXT,
  current_treatments TEXT,
  general_note TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
) STRICT;
CREATE INDEX idx_patients_name ON patients (last_name COLLATE NOCASE, first_name COLLATE NOCASE);
)sql", 2},

    {"consultations", R"sql(
CREATE TABLE consultations (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  patient_id TEXT NOT NULL REFERENCES patients (id) ON DELETE CASCADE,
  consultation_date TEXT NOT NULL,
  reason TEXT,
  reason_category TEXT,
  anamnesis_text TEXT,
  clinical_assessment TEXT,
  treatment_performed TEXT,
  advice_given TEXT,
  follow_up_date TEXT,
  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'final')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
) STRICT;
CREATE INDEX idx_consultations_patient ON consultations (patient_id, consultation_date DESC);
)sql", 3},

    {"structured", R"sql(
ALTER TABLE consultations ADD COLUMN note_mode TEXT NOT NULL DEFAULT 'clinical'
  CHECK (note_mode IN ('clinical', 'structured'));
ALTER TABLE consultations ADD COLUMN triage_answers TEXT NOT NULL DEFAULT '{}';
)sql", 4},

    {"billing", R"sql(
CREATE TABLE billing_profile (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  practitioner_name TEXT,
  title TEXT,
  practice_name TEXT,
  address_line TEXT,
  postal_code TEXT,
  city TEXT,
  phone TEXT,
  email TEXT,
  siret TEXT,
  adeli TEXT,
  rpps TEXT,
  mentions TEXT,
  default_act_label TEXT,
  default_amount TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
) STRICT;
CREATE TABLE invoices (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  year INTEGER NOT NULL,
  seq INTEGER NOT NULL CHECK (seq >= 1),
  invoice_number TEXT NOT NULL UNIQUE,
  patient_id TEXT REFERENCES patients (id) ON DELETE SET NULL,
  patient_name TEXT NOT NULL,
  patient_address TEXT,
  consultation_id TEXT REFERENCES consultations (id) ON DELETE SET NULL,
  issue_date TEXT NOT NULL,
  service_date TEXT NOT NULL,
  act_label TEXT NOT NULL,
  amount_cents INTEGER NOT NULL CHECK (amount_cents >= 0),
  payment_method TEXT NOT NULL CHECK (payment_method IN ('especes', 'cheque', 'carte', 'virement', 'autre')),
  notes TEXT,
  status TEXT NOT NULL DEFAULT 'issued' CHECK (status IN ('issued', 'cancelled')),
  cancelled_at TEXT,
  emailed_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (year, seq)
) STRICT;
CREATE INDEX idx_invoices_patient ON invoices (patient_id);
CREATE INDEX idx_invoices_issue ON invoices (issue_date DESC, seq DESC);
)sql", 5},

    {"templates", R"sql(
CREATE TABLE text_templates (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  category TEXT NOT NULL CHECK (category IN ('anamnesis', 'clinical', 'treatment', 'advice')),
  shortcut TEXT NOT NULL CHECK (length(shortcut) BETWEEN 1 AND 30),
  content TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (category, shortcut)
) STRICT;
)sql", 6},

    {"contacts", R"sql(
CREATE TABLE contacts (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  name TEXT NOT NULL,
  specialty TEXT,
  phone TEXT,
  email TEXT,
  address_line TEXT,
  postal_code TEXT,
  city TEXT,
  rpps TEXT,
  note TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
) STRICT;
CREATE INDEX idx_contacts_name ON contacts (name COLLATE NOCASE);
CREATE UNIQUE INDEX idx_contacts_rpps ON contacts (rpps) WHERE rpps IS NOT NULL;
)sql", 7},

    {"agenda", R"sql(
CREATE TABLE appointments (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  patient_id TEXT REFERENCES patients (id) ON DELETE SET NULL,
  who TEXT NOT NULL,
  date TEXT NOT NULL,
  start_time TEXT NOT NULL,
  duration_min INTEGER NOT NULL CHECK (duration_min BETWEEN 5 AND 480),
  reason TEXT,
  note TEXT,
  status TEXT NOT NULL DEFAULT 'planned' CHECK (status IN ('planned', 'done', 'cancelled')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
) STRICT;
CREATE INDEX idx_appointments_date ON appointments (date, start_time);
)sql", 8},

    {"documents", R"sql(
CREATE TABLE documents (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  patient_id TEXT NOT NULL REFERENCES patients (id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  mime TEXT NOT NULL CHECK (mime IN ('application/pdf', 'image/png', 'image/jpeg')),
  size_bytes INTEGER NOT NULL CHECK (size_bytes BETWEEN 1 AND 8388608),
  data_b64 TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
) STRICT;
CREATE INDEX idx_documents_patient ON documents (patient_id, created_at);
)sql", 9},

    {"accounting", R"sql(
CREATE TABLE expenses (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  expense_date TEXT NOT NULL,
  label TEXT NOT NULL,
  category TEXT NOT NULL,
  amount_cents INTEGER NOT NULL CHECK (amount_cents > 0),
  payment_method TEXT NOT NULL
    CHECK (payment_method IN ('especes', 'cheque', 'carte', 'virement', 'prelevement', 'autre')),
  kind TEXT NOT NULL CHECK (kind IN ('charge', 'immobilisation')),
  amort_years INTEGER CHECK (amort_years IS NULL OR amort_years BETWEEN 1 AND 20),
  note TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  CHECK ((kind = 'immobilisation') = (amort_years IS NOT NULL))
) STRICT;
CREATE INDEX idx_expenses_date ON expenses (expense_date);
CREATE TABLE recurring_expenses (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  label TEXT NOT NULL,
  category TEXT NOT NULL,
  amount_cents INTEGER NOT NULL CHECK (amount_cents > 0),
  frequency TEXT NOT NULL CHECK (frequency IN ('monthly', 'quarterly', 'yearly')),
  start_date TEXT NOT NULL,
  end_date TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
) STRICT;
)sql", 10},

    {"measures_types", R"sql(
ALTER TABLE patients ADD COLUMN weight_kg TEXT;
ALTER TABLE patients ADD COLUMN height_cm TEXT;
CREATE TABLE appointment_types (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  name TEXT NOT NULL,
  duration_min INTEGER NOT NULL CHECK (duration_min BETWEEN 5 AND 480),
  color TEXT NOT NULL DEFAULT 'petrol'
    CHECK (color IN ('petrol', 'sage', 'sand', 'sky', 'rose', 'violet')),
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
) STRICT;
ALTER TABLE appointments ADD COLUMN type_id TEXT REFERENCES appointment_types (id) ON DELETE SET NULL;
ALTER TABLE appointments ADD COLUMN reminder_sent_at TEXT;
INSERT INTO appointment_types (id, name, duration_min, color) VALUES
  (lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || '-a' || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))),
   'Première consultation', 60, 'petrol');
INSERT INTO appointment_types (id, name, duration_min, color) VALUES
  (lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || '-a' || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))),
   'Suivi', 45, 'sage');
INSERT INTO appointment_types (id, name, duration_min, color) VALUES
  (lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || '-a' || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))),
   'Consultation courte', 30, 'sand');
)sql", 11},

    {"billing_stamp", R"sql(
CREATE TABLE billing_stamp (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  mime TEXT NOT NULL CHECK (mime IN ('image/png', 'image/jpeg')),
  data_b64 TEXT NOT NULL,
  size_bytes INTEGER NOT NULL CHECK (size_bytes BETWEEN 1 AND 1000000),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
) STRICT;
)sql", 12},

    {"default_legal_mention", R"sql(
INSERT OR IGNORE INTO billing_profile (id, mentions) VALUES (1, 'TVA non applicable, article 261-4-1° du CGI');
)sql", 13},

    {"sans_brouillon_et_mention_tva", R"sql(
UPDATE consultations SET status = 'final' WHERE status = 'draft';
UPDATE billing_profile SET mentions = 'TVA non applicable, article 261-4-1° du CGI'
  WHERE mentions = 'TVA non applicable, art. 261-4-1° du CGI';
)sql", 14},

    {"prenom_praticien", R"sql(
ALTER TABLE billing_profile ADD COLUMN practitioner_first_name TEXT;
)sql", 15},

    {"remboursements", R"sql(
CREATE TABLE expenses_new (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  expense_date TEXT NOT NULL,
  label TEXT NOT NULL,
  category TEXT NOT NULL,
  amount_cents INTEGER NOT NULL CHECK (amount_cents > 0),
  payment_method TEXT NOT NULL
    CHECK (payment_method IN ('especes', 'cheque', 'carte', 'virement', 'prelevement', 'autre')),
  kind TEXT NOT NULL CHECK (kind IN ('charge', 'credit', 'immobilisation')),
  amort_years INTEGER CHECK (amort_years IS NULL OR amort_years BETWEEN 1 AND 20),
  note TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  CHECK ((kind = 'immobilisation') = (amort_years IS NOT NULL))
) STRICT;
INSERT INTO expenses_new (id, expense_date, label, category, amount_cents, payment_method, kind, amort_years, note, created_at)
  SELECT id, expense_date, label, category, amount_cents, payment_method, kind, amort_years, note, created_at
  FROM expenses;
DROP TABLE expenses;
ALTER TABLE expenses_new RENAME TO expenses;
CREATE INDEX idx_expenses_date ON expenses (expense_date);
)sql", 16},

    {"suivi_fait", R"sql(
ALTER TABLE consultations ADD COLUMN follow_up_done_at TEXT;
)sql", 17},

    {"praticiens", R"sql(
CREATE TABLE practitioners (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  display_name TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('titulaire', 'collaborateur', 'remplacant')),
  initials TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
  start_date TEXT,
  end_date TEXT,
  pin_hash TEXT,
  patients_scope TEXT NOT NULL DEFAULT 'read' CHECK (patients_scope IN ('own', 'read', 'write')),
  history_shared INTEGER NOT NULL DEFAULT 0 CHECK (history_shared IN (0, 1)),
  agenda_scope TEXT NOT NULL DEFAULT 'none' CHECK (agenda_scope IN ('none', 'read', 'write')),
  compta_scope TEXT NOT NULL DEFAULT 'own' CHECK (compta_scope IN ('own', 'none')),
  rights_reviewed INTEGER NOT NULL DEFAULT 0 CHECK (rights_reviewed IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
) STRICT;
INSERT INTO practitioners (id, display_name, role, patients_scope, agenda_scope, rights_reviewed)
  VALUES ('00000000-0000-4000-a000-000000000001',
          COALESCE((SELECT trim(COALESCE(practitioner_first_name || ' ', '') || practitioner_name)
                    FROM billing_profile WHERE id = 1), 'Titulaire'),
          'titulaire', 'write', 'write', 1);

ALTER TABLE billing_profile RENAME TO billing_profile_old;
CREATE TABLE billing_profile (
  practitioner_id TEXT NOT NULL PRIMARY KEY REFERENCES practitioners (id) ON DELETE CASCADE,
  practitioner_name TEXT,
  practitioner_first_name TEXT,
  title TEXT,
  practice_name TEXT,
  address_line TEXT,
  postal_code TEXT,
  city TEXT,
  phone TEXT,
  email TEXT,
  siret TEXT,
  adeli TEXT,
  rpps TEXT,
  mentions TEXT,
  default_act_label TEXT,
  default_amount TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
) STRICT;
INSERT INTO billing_profile (practitioner_id, practitioner_name, practitioner_first_name, title, practice_name,
                             address_line, postal_code, city, phone, email, siret, adeli, rpps, mentions,
                             default_act_label, default_amount, updated_at)
  SELECT '00000000-0000-4000-a000-000000000001', practitioner_name, practitioner_first_name, title, practice_name,
         address_line, postal_code, city, phone, email, siret, adeli, rpps, mentions,
         default_act_label, default_amount, updated_at
  FROM billing_profile_old;
DROP TABLE billing_profile_old;

ALTER TABLE billing_stamp RENAME TO billing_stamp_old;
CREATE TABLE billing_stamp (
  practitioner_id TEXT NOT NULL PRIMARY KEY REFERENCES practitioners (id) ON DELETE CASCADE,
  mime TEXT NOT NULL CHECK (mime IN ('image/png', 'image/jpeg')),
  data_b64 TEXT NOT NULL,
  size_bytes INTEGER NOT NULL CHECK (size_bytes BETWEEN 1 AND 1000000),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
) STRICT;
INSERT INTO billing_stamp (practitioner_id, mime, data_b64, size_bytes, updated_at)
  SELECT '00000000-0000-4000-a000-000000000001', mime, data_b64, size_bytes, updated_at
  FROM billing_stamp_old;
DROP TABLE billing_stamp_old;

INSERT OR IGNORE INTO settings (key, value)
  SELECT key || '.00000000-0000-4000-a000-000000000001', value FROM settings
  WHERE key IN ('billing.stamp_x', 'billing.stamp_y', 'billing.stamp_scale', 'billing.show_payment');

CREATE TABLE invoices_new (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  practitioner_id TEXT NOT NULL DEFAULT '00000000-0000-4000-a000-000000000001',
  performed_by_id TEXT,
  year INTEGER NOT NULL,
  seq INTEGER NOT NULL CHECK (seq >= 1),
  invoice_number TEXT NOT NULL UNIQUE,
  patient_id TEXT REFERENCES patients (id) ON DELETE SET NULL,
  patient_name TEXT NOT NULL,
  patient_address TEXT,
  consultation_id TEXT REFERENCES consultations (id) ON DELETE SET NULL,
  issue_date TEXT NOT NULL,
  service_date TEXT NOT NULL,
  act_label TEXT NOT NULL,
  amount_cents INTEGER NOT NULL CHECK (amount_cents >= 0),
  payment_method TEXT NOT NULL CHECK (payment_method IN ('especes', 'cheque', 'carte', 'virement', 'autre')),
  notes TEXT,
  status TEXT NOT NULL DEFAULT 'issued' CHECK (status IN ('issued', 'cancelled')),
  cancelled_at TEXT,
  emailed_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (practitioner_id, year, seq)
) STRICT;
INSERT INTO invoices_new (id, year, seq, invoice_number, patient_id, patient_name, patient_address, consultation_id,
                          issue_date, service_date, act_label, amount_cents, payment_method, notes, status,
                          cancelled_at, emailed_at, created_at)
  SELECT id, year, seq, invoice_number, patient_id, patient_name, patient_address, consultation_id,
         issue_date, service_date, act_label, amount_cents, payment_method, notes, status,
         cancelled_at, emailed_at, created_at
  FROM invoices;
DROP TABLE invoices;
ALTER TABLE invoices_new RENAME TO invoices;
CREATE INDEX idx_invoices_patient ON invoices (patient_id);
CREATE INDEX idx_invoices_issue ON invoices (issue_date DESC, seq DESC);
CREATE INDEX idx_invoices_practitioner ON invoices (practitioner_id, year, seq);

ALTER TABLE consultations ADD COLUMN practitioner_id TEXT NOT NULL DEFAULT '00000000-0000-4000-a000-000000000001';
ALTER TABLE appointments ADD COLUMN practitioner_id TEXT NOT NULL DEFAULT '00000000-0000-4000-a000-000000000001';
ALTER TABLE expenses ADD COLUMN practitioner_id TEXT NOT NULL DEFAULT '00000000-0000-4000-a000-000000000001';
ALTER TABLE recurring_expenses ADD COLUMN practitioner_id TEXT NOT NULL DEFAULT '00000000-0000-4000-a000-000000000001';
ALTER TABLE patients ADD COLUMN owner_practitioner_id TEXT NOT NULL DEFAULT '00000000-0000-4000-a000-000000000001';
)sql", 18},

    {"compta_par_praticien", R"sql(
INSERT OR IGNORE INTO settings (key, value)
  SELECT key || '.00000000-0000-4000-a000-000000000001', value FROM settings
  WHERE key LIKE 'compta.%' AND key NOT LIKE 'compta.%.00000000-0000-4000-a000-000000000001';
)sql", 19},

    {"journal", R"sql(
CREATE TABLE activity_log (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  at TEXT NOT NULL DEFAULT (datetime('now')),
  practitioner_id TEXT NOT NULL,
  action TEXT NOT NULL,
  entity TEXT NOT NULL,
  entity_id TEXT,
  label TEXT
) STRICT;
CREATE INDEX idx_activity_log_at ON activity_log (at DESC, id DESC);
CREATE INDEX idx_activity_log_practitioner ON activity_log (practitioner_id, at DESC);
)sql", 20},

    {"redevances", R"sql(
CREATE TABLE fee_relations (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  practitioner_id TEXT NOT NULL REFERENCES practitioners (id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('remplacement', 'collaboration')),
  collects TEXT NOT NULL DEFAULT 'praticien' CHECK (collects IN ('praticien', 'titulaire')),
  start_date TEXT NOT NULL,
  end_date TEXT,
  periodicity TEXT NOT NULL DEFAULT 'monthly' CHECK (periodicity IN ('monthly', 'quarterly')),
  percent_bp INTEGER NOT NULL DEFAULT 0 CHECK (percent_bp BETWEEN 0 AND 10000),
  fixed_cents INTEGER NOT NULL DEFAULT 0 CHECK (fixed_cents >= 0),
  amount_mode TEXT NOT NULL DEFAULT 'ht' CHECK (amount_mode IN ('ht', 'ttc')),
  vat_qualification TEXT NOT NULL DEFAULT 'a_verifier'
    CHECK (vat_qualification IN ('a_verifier', 'occasionnel', 'non_occasionnel')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  CHECK (kind = 'remplacement' OR collects = 'praticien')
) STRICT;
CREATE TABLE fee_statements (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  relation_id TEXT REFERENCES fee_relations (id) ON DELETE SET NULL,
  practitioner_id TEXT NOT NULL REFERENCES practitioners (id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('remplacement', 'collaboration')),
  collects TEXT NOT NULL CHECK (collects IN ('praticien', 'titulaire')),
  period_start TEXT NOT NULL,
  period_end TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'brouillon' CHECK (status IN ('brouillon', 'validee', 'annulee')),
  base_cents INTEGER NOT NULL DEFAULT 0,
  invoices_count INTEGER NOT NULL DEFAULT 0,
  percent_bp INTEGER NOT NULL DEFAULT 0,
  fixed_cents INTEGER NOT NULL DEFAULT 0,
  amount_mode TEXT NOT NULL DEFAULT 'ht',
  vat_qualification TEXT NOT NULL DEFAULT 'a_verifier',
  vat_treatment TEXT NOT NULL DEFAULT 'none' CHECK (vat_treatment IN ('none', 'taxable', 'franchise', 'exempt')),
  vat_rate_bp INTEGER NOT NULL DEFAULT 0,
  ht_cents INTEGER NOT NULL DEFAULT 0,
  vat_cents INTEGER NOT NULL DEFAULT 0,
  ttc_cents INTEGER NOT NULL DEFAULT 0,
  remainder_cents INTEGER NOT NULL DEFAULT 0,
  mention TEXT,
  doc_number TEXT UNIQUE,
  issue_date TEXT,
  validated_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (practitioner_id, period_start)
) STRICT;
CREATE INDEX idx_fee_statements_period ON fee_statements (period_start DESC);
ALTER TABLE expenses ADD COLUMN statement_id TEXT;
)sql", 21},

    {"droits_contacts_modeles", R"sql(
ALTER TABLE practitioners ADD COLUMN contacts_scope TEXT NOT NULL DEFAULT 'read'
  CHECK (contacts_scope IN ('none', 'read', 'write'));
ALTER TABLE practitioners ADD COLUMN templates_scope TEXT NOT NULL DEFAULT 'read'
  CHECK (templates_scope IN ('none', 'read', 'write'));
)sql", 22},

    {"repas_vehicule", R"sql(
ALTER TABLE expenses ADD COLUMN paid_cents INTEGER;
ALTER TABLE expenses ADD COLUMN meals INTEGER;
ALTER TABLE expenses ADD COLUMN vehicle_year INTEGER;
CREATE TABLE vehicle_years (
  practitioner_id TEXT NOT NULL REFERENCES practitioners (id),
  year INTEGER NOT NULL CHECK (year BETWEEN 2000 AND 2100),
  cv INTEGER NOT NULL CHECK (cv BETWEEN 1 AND 50),
  electric INTEGER NOT NULL DEFAULT 0 CHECK (electric IN (0, 1)),
  km INTEGER NOT NULL CHECK (km BETWEEN 1 AND 200000),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (practitioner_id, year)
) STRICT;
)sql", 23},

    {"code_de_profil", R"sql(
ALTER TABLE practitioners ADD COLUMN pin_failures INTEGER NOT NULL DEFAULT 0;
ALTER TABLE practitioners ADD COLUMN pin_last_failure INTEGER NOT NULL DEFAULT 0;
)sql", 24},

    {"acces_titulaire", R"sql(
ALTER TABLE practitioners ADD COLUMN titulaire_access TEXT NOT NULL DEFAULT 'full'
  CHECK (titulaire_access IN ('full', 'restricted'));
)sql", 25},

    // A profile's code now opens the store through its own slot in the key
    // file; pin_hash only marks that slot, so the old markers go.
    {"code_de_profil_dans_le_coffre", R"sql(
ALTER TABLE practitioners ADD COLUMN must_change_code INTEGER NOT NULL DEFAULT 0;
ALTER TABLE practitioners DROP COLUMN pin_failures;
ALTER TABLE practitioners DROP COLUMN pin_last_failure;
UPDATE practitioners SET pin_hash = NULL WHERE role <> 'titulaire';
)sql", 26},

    // A column's check cannot be altered in place: add the new column, copy,
    // drop the old one and take its name (the check follows the rename).
    {"acces_titulaire_lecture_seule", R"sql(
ALTER TABLE practitioners ADD COLUMN titulaire_level TEXT NOT NULL DEFAULT 'full'
  CHECK (titulaire_level IN ('full', 'readonly', 'restricted'));
UPDATE practitioners SET titulaire_level = titulaire_access;
ALTER TABLE practitioners DROP COLUMN titulaire_access;
ALTER TABLE practitioners RENAME COLUMN titulaire_level TO titulaire_access;
)sql", 27},

    {"tableau_cotisations", R"sql(
CREATE TABLE social_table (
  practitioner_id TEXT NOT NULL REFERENCES practitioners (id),
  year INTEGER NOT NULL CHECK (year BETWEEN 2000 AND 2100),
  line TEXT NOT NULL,
  provisional_cents INTEGER NOT NULL DEFAULT 0 CHECK (provisional_cents >= 0),
  definitive_cents INTEGER NOT NULL DEFAULT 0 CHECK (definitive_cents >= 0),
  PRIMARY KEY (practitioner_id, year, line)
) STRICT;
)sql", 28},

    // Existing contacts and templates keep no owner: they form the practice's
    // shared book and shared templates.
    {"carnet_et_modeles_par_praticien", R"sql(
ALTER TABLE contacts ADD COLUMN practitioner_id TEXT REFERENCES practitioners (id) ON DELETE SET NULL;
DROP INDEX idx_contacts_rpps;
CREATE UNIQUE INDEX idx_contacts_rpps ON contacts (COALESCE(practitioner_id, ''), rpps) WHERE rpps IS NOT NULL;
CREATE TABLE text_templates_new (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  category TEXT NOT NULL CHECK (category IN ('anamnesis', 'clinical', 'treatment', 'advice')),
  shortcut TEXT NOT NULL CHECK (length(shortcut) BETWEEN 1 AND 30),
  content TEXT NOT NULL,
  practitioner_id TEXT REFERENCES practitioners (id) ON DELETE SET NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
) STRICT;
INSERT INTO text_templates_new (id, category, shortcut, content, practitioner_id, created_at, updated_at)
  SELECT id, category, shortcut, content, NULL, created_at, updated_at FROM text_templates;
DROP TABLE text_templates;
ALTER TABLE text_templates_new RENAME TO text_templates;
CREATE UNIQUE INDEX idx_templates_owner_shortcut ON text_templates (COALESCE(practitioner_id, ''), category, shortcut);
UPDATE practitioners SET titulaire_access = 'full' WHERE titulaire_access <> 'full';
)sql", 29},

    {"notes_des_autres_en_modification", R"sql(
ALTER TABLE practitioners ADD COLUMN history_write INTEGER NOT NULL DEFAULT 0
  CHECK (history_write IN (0, 1) AND (history_write = 0 OR history_shared = 1));
)sql", 30},

    {"redevances_percues", R"sql(
CREATE TABLE fee_payments (
  id TEXT PRIMARY KEY CHECK (length(id) = 36),
  practitioner_id TEXT NOT NULL REFERENCES practitioners (id) ON DELETE CASCADE,
  period_start TEXT NOT NULL,
  amount_cents INTEGER NOT NULL CHECK (amount_cents > 0),
  paid_date TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_fee_payments_period ON fee_payments (practitioner_id, period_start);
)sql", 31},

    // Earlier payments take their whole amount as the part before tax; the
    // user corrects the ones that carried VAT.
    {"redevances_percues_ht", R"sql(
ALTER TABLE fee_payments ADD COLUMN ht_cents INTEGER NOT NULL DEFAULT 0 CHECK (ht_cents >= 0);
UPDATE fee_payments SET ht_cents = amount_cents WHERE ht_cents = 0;
)sql", 32},

    {"somme_fixe_par_consultation", R"sql(
ALTER TABLE fee_relations ADD COLUMN per_consult_cents INTEGER NOT NULL DEFAULT 0 CHECK (per_consult_cents >= 0);
ALTER TABLE fee_statements ADD COLUMN per_consult_cents INTEGER NOT NULL DEFAULT 0 CHECK (per_consult_cents >= 0);
)sql", 33},

    {"regime_des_sommes_percues", R"sql(
ALTER TABLE fee_payments ADD COLUMN treatment TEXT NOT NULL DEFAULT 'taxable'
  CHECK (treatment IN ('none', 'taxable', 'franchise', 'exempt'));
)sql", 34},

    {"recettes_exterieures", R"sql(
CREATE TABLE external_receipts (
  id TEXT PRIMARY KEY CHECK (length(id) = 36),
  practitioner_id TEXT NOT NULL REFERENCES practitioners (id) ON DELETE CASCADE,
  receipt_date TEXT NOT NULL,
  source TEXT NOT NULL,
  label TEXT NOT NULL,
  amount_cents INTEGER NOT NULL CHECK (amount_cents > 0),
  payment_method TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_external_receipts_date ON external_receipts (practitioner_id, receipt_date);
)sql", 35},

    {"titre_du_praticien", R"sql(
ALTER TABLE billing_profile ADD COLUMN job_title TEXT DEFAULT 'Ostéopathe D.O.';
)sql", 36},

    // The follow-ups due, asked at every change of screen, read the
    // practitioner's follow-ups from the index instead of every note, and
    // look for a later appointment among the patient's own.
    {"index_des_suivis", R"sql(
CREATE INDEX idx_consultations_follow_up ON consultations (practitioner_id, follow_up_date, follow_up_done_at)
  WHERE follow_up_date IS NOT NULL;
CREATE INDEX idx_appointments_patient ON appointments (patient_id, date);
)sql", 37},

    // A statement keeps the periodicity it was cut under: its fixed sum pays
    // for that month or quarter, whatever the relation says later. Older
    // rows: one spanning two months can only be quarterly; one within a
    // month is taken as monthly, which such a row nearly always is.
    {"periodicite_des_redevances", R"sql(
ALTER TABLE fee_statements ADD COLUMN periodicity TEXT NOT NULL DEFAULT 'monthly'
  CHECK (periodicity IN ('monthly', 'quarterly'));
UPDATE fee_statements SET periodicity = 'quarterly' WHERE substr(period_start, 1, 7) <> substr(period_end, 1, 7);
)sql", 38},

    // The clock check of every issue asks the issuer's latest issue date:
    // without this index it walked every invoice issued since by others.
    {"dates_de_facture_par_praticien", R"sql(
CREATE INDEX idx_invoices_practitioner_issue ON invoices (practitioner_id, issue_date DESC, seq DESC);
)sql", 39},
}};

// The runner relies on strictly rising versions without gaps.
constexpr bool versions_in_order() {
    // The entry at index i must carry version i + 1: index 0 holds 1 and index 38 holds 39. With
    // steps 12 and 13 swapped, index 11 would hold 13 where 12 is due, and the check answers false
    // there. A repeated or skipped number fails in the same way, at the first entry out of place.
    for (std::size_t i = 0; i < STEPS.size(); ++i)
        if (STEPS[i].version != i + 1) return false;
    // Reached when each entry matched its place, so the last version equals the number of steps,
    // 39 here, and a version can be used directly as a count of the steps already applied.
    return true;
}
// Evaluated by the compiler, so a misnumbered table never reaches a user's file. A new step goes
// at the end with version 40, and the array's bound must rise to 40 with it, since one entry too
// many does not compile. The numbers alone are checked, not the SQL. Dropping a table drops its
// indexes, so a rebuild has to create them again, as step 18 does for invoices. Order inside a
// step counts too: step 18 inserts the titulaire's row before it copies the billing rows that
// reference it.
static_assert(versions_in_order(), "migration versions must run 1, 2, 3 ... without gaps");

}  // namespace

// The span is a view of a constant array with static storage, so it stays valid for the whole run
// and nothing is copied. Its order is the version order, so the steps still due for a file at
// version v begin at index v: at version 37 those are indexes 37 and 38, versions 38 and 39. A new
// file at version 0 takes them from index 0, and a file at 39 has none left. The last entry's
// version is the newest schema this program knows, the limit above which a file is TooNew.
std::span<const MigrationStep> steps() { return STEPS; }

}  // namespace zuvi::migrations
