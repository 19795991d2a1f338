// The schema steps: the final shape of every table, and the rows that older
// files carry through the steps that move or convert data.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/migrations.hpp"
#include "testkit.hpp"

namespace zuvi {
namespace {

using migrations::MigrationStep;
using testkit::TempDir;

// Id the steps give to the practitioner they seed in practitioners. It repeats the literal used as
// the column default for the owner columns, so a row inserted without an owner at the final schema
// belongs to this practitioner.
constexpr const char* TIT = "00000000-0000-4000-a000-000000000001";

// A plain connection on a temp file, set up as db::open sets it for the
// migrations (foreign keys on).
class Conn {
public:
    // Records a test failure if the file can't be opened but does not throw, so the test body
    // keeps running. In each test the connection is declared after its TempDir, which means it is
    // destroyed first and the file is closed before the directory object goes.
    explicit Conn(const std::filesystem::path& p) {
        const int rc = sqlite3_open_v2(p.c_str(), &c_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) ADD_FAILURE() << "open: " << sqlite3_errstr(rc);
        // SQLite keeps this setting per connection and ignores a change made inside a transaction,
        // so it has to be set here, before a step or a savepoint begins. Without it the delete
        // actions and the unknown practitioner case below would not be enforced.
        exec("PRAGMA foreign_keys = ON");
    }
    ~Conn() { sqlite3_close_v2(c_); }
    // The handle has one owner. A copied Conn would close the same sqlite3 pointer a second time.
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    sqlite3* get() const { return c_; }

    // Runs a batch; answers SQLite's error text or "" on success.
    std::string try_exec(const std::string& sql) const {
        // sqlite3_exec allocates this text with SQLite's own allocator. It is copied into a
        // std::string below and then released with sqlite3_free, which does nothing for a null
        // pointer.
        char* msg = nullptr;
        // The batch stops at the first statement that fails. Outside a transaction the statements
        // before it stay applied, so a caller that expects a refusal passes a single statement.
        const int rc = sqlite3_exec(c_, sql.c_str(), nullptr, nullptr, &msg);
        // The message pointer can stay null even when the call fails, so the generic text of the
        // result code takes its place. That keeps "" reserved for success, which the callers test
        // for.
        std::string text = rc == SQLITE_OK ? "" : (msg ? msg : sqlite3_errstr(rc));
        sqlite3_free(msg);
        return text;
    }
    // For statements that must succeed: a failure is recorded with the SQL beside it, and the test
    // goes on. Statements that are expected to be refused go through try_exec instead.
    void exec(const std::string& sql) const {
        const auto e = try_exec(sql);
        EXPECT_EQ(e, "") << sql;
    }

    // Every row as text values; NULL reads as nullopt.
    std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql) const {
        std::vector<std::vector<std::optional<std::string>>> out;
        sqlite3_stmt* st = nullptr;
        // Compiles the first statement of the text and ignores whatever follows it, unlike
        // try_exec, which runs a whole batch. On failure no statement object exists, so the early
        // return has nothing to finalize.
        if (sqlite3_prepare_v2(c_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(c_);
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::optional<std::string>> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                // The type is read before the text because sqlite3_column_text returns a null
                // pointer for NULL, from which no std::string may be built. Other values are
                // converted to text, so an integer 60 comes back as "60" and the expectations
                // below write numbers as strings. The pointer lives only until the next step,
                // hence the copy into the row.
                if (sqlite3_column_type(st, i) == SQLITE_NULL)
                    row.emplace_back(std::nullopt);
                else
                    row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
            }
            out.push_back(std::move(row));
        }
        // A statement left open would keep its read lock on the file and hold back the closing of
        // the connection.
        sqlite3_finalize(st);
        return out;
    }
    // First column of the first row; "<null>" for NULL, "<none>" without a row.
    std::string one(const std::string& sql) const {
        const auto r = rows(sql);
        if (r.empty()) return "<none>";
        return r[0][0].value_or("<null>");
    }

    // Asks the migrations module for the version instead of reading the file directly. A read
    // error records a failure and answers 0, which is also the version of a file no step has
    // touched, so the recorded failure is what tells the two apart.
    std::uint32_t version() const {
        auto v = migrations::schema_version(c_);
        EXPECT_TRUE(v.ok());
        return v.ok() ? v.value() : 0;
    }

    // Brings the file to `version` with the real runner over a prefix of the table.
    void migrate_to(std::uint32_t version) const {
        // The first n steps lead to version n because the versions run from 1 without a gap, which
        // the first test checks. The argument must not exceed the number of steps. For example,
        // migrate_to(12) hands over steps 1 to 12 and the runner knows nothing of step 13.
        auto all = migrations::steps();
        auto r = migrations::run(c_, all.first(version), {});
        // ASSERT leaves this helper, not the test that called it. The failure is recorded and the
        // test body continues on a file that may be at an older version.
        ASSERT_TRUE(r.ok()) << r.error().text;
        // The parameter hides the method of the same name, so the call needs this->.
        ASSERT_EQ(this->version(), version);
    }
    void migrate_all() const { migrate_to(static_cast<std::uint32_t>(migrations::steps().size())); }

private:
    // Stays null until the open call fills it in; closing a null handle does nothing.
    sqlite3* c_ = nullptr;
};

// ---------------------------------------------------------------------------
// The final shape, written out from the table descriptions (not from the steps).

struct ExpectedTable {
    const char* name;
    // True for tables declared STRICT, where SQLite refuses a value that can't be stored as the
    // column's type. The two tables marked false follow SQLite's ordinary typing.
    bool strict;
    // "name TYPE [NN] [=default] [PKn]", in column order
    std::vector<std::string> columns;
    // "from -> table(to) ON DELETE action"
    std::vector<std::string> foreign_keys;
    // "name unique origin [partial] (col [DESC] [NOCASE], ...)"; automatic indexes are named "auto"
    std::vector<std::string> indexes;
};

const std::string NOW = "=datetime('now')";
// Holds the same id as TIT, wrapped in the SQL quotes that belong to the default's source text.
// The two literals must be changed together.
const std::string TIT_DEFAULT = "='00000000-0000-4000-a000-000000000001'";

std::vector<ExpectedTable> expected_schema() {
    // Some differences between entries come from SQLite itself. The id of a STRICT table reads as
    // NN because its primary key can't be NULL, while the two tables that are not STRICT show "id
    // TEXT PK1" without it. The activity_log table has no "auto" entry because an INTEGER PRIMARY
    // KEY is the rowid and needs no index of its own. ON DELETE NO ACTION on vehicle_years and
    // social_table means a practitioner with rows there can't be deleted, whereas the CASCADE
    // tables lose their rows along with the practitioner.
    return {
        {"settings", true,
         {"key TEXT NN PK1", "value TEXT NN", "updated_at TEXT NN " + NOW},
         {},
         {"auto 1 pk (key)"}},
        {"practitioners", true,
         {"id TEXT NN PK1", "display_name TEXT NN", "role TEXT NN", "initials TEXT NN =''", "active INTEGER NN =1",
          "start_date TEXT", "end_date TEXT", "pin_hash TEXT", "patients_scope TEXT NN ='read'",
          "history_shared INTEGER NN =0", "agenda_scope TEXT NN ='none'", "compta_scope TEXT NN ='own'",
          "rights_reviewed INTEGER NN =0", "created_at TEXT NN " + NOW, "contacts_scope TEXT NN ='read'",
          "templates_scope TEXT NN ='read'", "must_change_code INTEGER NN =0", "titulaire_access TEXT NN ='full'",
          "history_write INTEGER NN =0"},
         {},
         {"auto 1 pk (id)"}},
        {"patients", true,
         {"id TEXT NN PK1", "first_name TEXT NN", "last_name TEXT NN", "date_of_birth TEXT", "sex TEXT", "phone TEXT",
          "email TEXT", "address_line TEXT", "postal_code TEXT", "city TEXT", "profession TEXT",
          "emergency_contact_name TEXT", "emergency_contact_phone TEXT", "gp_name TEXT", "gp_first_name TEXT",
          "gp_phone TEXT", "gp_email TEXT", "history_medical TEXT", "history_surgical TEXT", "history_trauma TEXT",
          "history_family TEXT", "allergies TEXT", "current_treatments TEXT", "general_note TEXT",
          "created_at TEXT NN " + NOW, "updated_at TEXT NN " + NOW, "weight_kg TEXT", "height_cm TEXT",
          "owner_practitioner_id TEXT NN " + TIT_DEFAULT},
         {},
         {"auto 1 pk (id)", "idx_patients_name 0 c (last_name NOCASE, first_name NOCASE)"}},
        {"consultations", true,
         {"id TEXT NN PK1", "patient_id TEXT NN", "consultation_date TEXT NN", "reason TEXT", "reason_category TEXT",
          "anamnesis_text TEXT", "clinical_assessment TEXT", "treatment_performed TEXT", "advice_given TEXT",
          "follow_up_date TEXT", "status TEXT NN ='draft'", "created_at TEXT NN " + NOW,
          "updated_at TEXT NN " + NOW, "note_mode TEXT NN ='clinical'", "triage_answers TEXT NN ='{}'",
          "follow_up_done_at TEXT", "practitioner_id TEXT NN " + TIT_DEFAULT},
         {"patient_id -> patients(id) ON DELETE CASCADE"},
         {"auto 1 pk (id)", "idx_consultations_patient 0 c (patient_id, consultation_date DESC)",
          "idx_consultations_follow_up 0 c partial (practitioner_id, follow_up_date, follow_up_done_at)"}},
        {"documents", true,
         {"id TEXT NN PK1", "patient_id TEXT NN", "title TEXT NN", "mime TEXT NN", "size_bytes INTEGER NN",
          "data_b64 TEXT NN", "created_at TEXT NN " + NOW},
         {"patient_id -> patients(id) ON DELETE CASCADE"},
         {"auto 1 pk (id)", "idx_documents_patient 0 c (patient_id, created_at)"}},
        {"appointments", true,
         {"id TEXT NN PK1", "patient_id TEXT", "who TEXT NN", "date TEXT NN", "start_time TEXT NN",
          "duration_min INTEGER NN", "reason TEXT", "note TEXT", "status TEXT NN ='planned'",
          "created_at TEXT NN " + NOW, "updated_at TEXT NN " + NOW, "type_id TEXT", "reminder_sent_at TEXT",
          "practitioner_id TEXT NN " + TIT_DEFAULT},
         {"patient_id -> patients(id) ON DELETE SET NULL", "type_id -> appointment_types(id) ON DELETE SET NULL"},
         {"auto 1 pk (id)", "idx_appointments_date 0 c (date, start_time)",
          "idx_appointments_patient 0 c (patient_id, date)"}},
        {"appointment_types", true,
         {"id TEXT NN PK1", "name TEXT NN", "duration_min INTEGER NN", "color TEXT NN ='petrol'",
          "created_at TEXT NN " + NOW},
         {},
         {"auto 1 pk (id)"}},
        {"contacts", true,
         {"id TEXT NN PK1", "name TEXT NN", "specialty TEXT", "phone TEXT", "email TEXT", "address_line TEXT",
          "postal_code TEXT", "city TEXT", "rpps TEXT", "note TEXT", "created_at TEXT NN " + NOW,
          "updated_at TEXT NN " + NOW, "practitioner_id TEXT"},
         {"practitioner_id -> practitioners(id) ON DELETE SET NULL"},
         {"auto 1 pk (id)", "idx_contacts_name 0 c (name NOCASE)", "idx_contacts_rpps 1 c partial (<expr>, rpps)"}},
        {"text_templates", true,
         {"id TEXT NN PK1", "category TEXT NN", "shortcut TEXT NN", "content TEXT NN", "practitioner_id TEXT",
          "created_at TEXT NN " + NOW, "updated_at TEXT NN " + NOW},
         {"practitioner_id -> practitioners(id) ON DELETE SET NULL"},
         {"auto 1 pk (id)", "idx_templates_owner_shortcut 1 c (<expr>, category, shortcut)"}},
        {"activity_log", true,
         {"id INTEGER NN PK1", "at TEXT NN " + NOW, "practitioner_id TEXT NN", "action TEXT NN", "entity TEXT NN",
          "entity_id TEXT", "label TEXT"},
         {},
         {"idx_activity_log_at 0 c (at DESC, id DESC)", "idx_activity_log_practitioner 0 c (practitioner_id, at DESC)"}},
        {"billing_profile", true,
         {"practitioner_id TEXT NN PK1", "practitioner_name TEXT", "practitioner_first_name TEXT", "title TEXT",
          "practice_name TEXT", "address_line TEXT", "postal_code TEXT", "city TEXT", "phone TEXT", "email TEXT",
          "siret TEXT", "adeli TEXT", "rpps TEXT", "mentions TEXT", "default_act_label TEXT", "default_amount TEXT",
          "updated_at TEXT NN " + NOW, "job_title TEXT ='Ostéopathe D.O.'"},
         {"practitioner_id -> practitioners(id) ON DELETE CASCADE"},
         {"auto 1 pk (practitioner_id)"}},
        {"billing_stamp", true,
         {"practitioner_id TEXT NN PK1", "mime TEXT NN", "data_b64 TEXT NN", "size_bytes INTEGER NN",
          "updated_at TEXT NN " + NOW},
         {"practitioner_id -> practitioners(id) ON DELETE CASCADE"},
         {"auto 1 pk (practitioner_id)"}},
        {"invoices", true,
         {"id TEXT NN PK1", "practitioner_id TEXT NN " + TIT_DEFAULT, "performed_by_id TEXT", "year INTEGER NN",
          "seq INTEGER NN", "invoice_number TEXT NN", "patient_id TEXT", "patient_name TEXT NN",
          "patient_address TEXT", "consultation_id TEXT", "issue_date TEXT NN", "service_date TEXT NN",
          "act_label TEXT NN", "amount_cents INTEGER NN", "payment_method TEXT NN", "notes TEXT",
          "status TEXT NN ='issued'", "cancelled_at TEXT", "emailed_at TEXT", "created_at TEXT NN " + NOW},
         {"patient_id -> patients(id) ON DELETE SET NULL", "consultation_id -> consultations(id) ON DELETE SET NULL"},
         {"auto 1 pk (id)", "auto 1 u (invoice_number)", "auto 1 u (practitioner_id, year, seq)",
          "idx_invoices_patient 0 c (patient_id)", "idx_invoices_issue 0 c (issue_date DESC, seq DESC)",
          "idx_invoices_practitioner 0 c (practitioner_id, year, seq)",
          "idx_invoices_practitioner_issue 0 c (practitioner_id, issue_date DESC, seq DESC)"}},
        {"expenses", true,
         {"id TEXT NN PK1", "expense_date TEXT NN", "label TEXT NN", "category TEXT NN", "amount_cents INTEGER NN",
          "payment_method TEXT NN", "kind TEXT NN", "amort_years INTEGER", "note TEXT", "created_at TEXT NN " + NOW,
          "practitioner_id TEXT NN " + TIT_DEFAULT, "statement_id TEXT", "paid_cents INTEGER", "meals INTEGER",
          "vehicle_year INTEGER"},
         {},
         {"auto 1 pk (id)", "idx_expenses_date 0 c (expense_date)"}},
        {"recurring_expenses", true,
         {"id TEXT NN PK1", "label TEXT NN", "category TEXT NN", "amount_cents INTEGER NN", "frequency TEXT NN",
          "start_date TEXT NN", "end_date TEXT", "created_at TEXT NN " + NOW,
          "practitioner_id TEXT NN " + TIT_DEFAULT},
         {},
         {"auto 1 pk (id)"}},
        {"vehicle_years", true,
         {"practitioner_id TEXT NN PK1", "year INTEGER NN PK2", "cv INTEGER NN", "electric INTEGER NN =0",
          "km INTEGER NN", "updated_at TEXT NN " + NOW},
         {"practitioner_id -> practitioners(id) ON DELETE NO ACTION"},
         {"auto 1 pk (practitioner_id, year)"}},
        {"social_table", true,
         {"practitioner_id TEXT NN PK1", "year INTEGER NN PK2", "line TEXT NN PK3",
          "provisional_cents INTEGER NN =0", "definitive_cents INTEGER NN =0"},
         {"practitioner_id -> practitioners(id) ON DELETE NO ACTION"},
         {"auto 1 pk (practitioner_id, year, line)"}},
        {"fee_relations", true,
         {"id TEXT NN PK1", "practitioner_id TEXT NN", "kind TEXT NN", "collects TEXT NN ='praticien'",
          "start_date TEXT NN", "end_date TEXT", "periodicity TEXT NN ='monthly'", "percent_bp INTEGER NN =0",
          "fixed_cents INTEGER NN =0", "amount_mode TEXT NN ='ht'", "vat_qualification TEXT NN ='a_verifier'",
          "created_at TEXT NN " + NOW, "per_consult_cents INTEGER NN =0"},
         {"practitioner_id -> practitioners(id) ON DELETE CASCADE"},
         {"auto 1 pk (id)"}},
        {"fee_statements", true,
         {"id TEXT NN PK1", "relation_id TEXT", "practitioner_id TEXT NN", "kind TEXT NN", "collects TEXT NN",
          "period_start TEXT NN", "period_end TEXT NN", "status TEXT NN ='brouillon'", "base_cents INTEGER NN =0",
          "invoices_count INTEGER NN =0", "percent_bp INTEGER NN =0", "fixed_cents INTEGER NN =0",
          "amount_mode TEXT NN ='ht'", "vat_qualification TEXT NN ='a_verifier'", "vat_treatment TEXT NN ='none'",
          "vat_rate_bp INTEGER NN =0", "ht_cents INTEGER NN =0", "vat_cents INTEGER NN =0",
          "ttc_cents INTEGER NN =0", "remainder_cents INTEGER NN =0", "mention TEXT", "doc_number TEXT",
          "issue_date TEXT", "validated_at TEXT", "created_at TEXT NN " + NOW, "per_consult_cents INTEGER NN =0",
          "periodicity TEXT NN ='monthly'"},
         {"practitioner_id -> practitioners(id) ON DELETE CASCADE",
          "relation_id -> fee_relations(id) ON DELETE SET NULL"},
         {"auto 1 pk (id)", "auto 1 u (doc_number)", "auto 1 u (practitioner_id, period_start)",
          "idx_fee_statements_period 0 c (period_start DESC)"}},
        {"fee_payments", false,
         {"id TEXT PK1", "practitioner_id TEXT NN", "period_start TEXT NN", "amount_cents INTEGER NN",
          "paid_date TEXT NN", "created_at TEXT NN " + NOW, "ht_cents INTEGER NN =0",
          "treatment TEXT NN ='taxable'"},
         {"practitioner_id -> practitioners(id) ON DELETE CASCADE"},
         {"auto 1 pk (id)", "idx_fee_payments_period 0 c (practitioner_id, period_start)"}},
        {"external_receipts", false,
         {"id TEXT PK1", "practitioner_id TEXT NN", "receipt_date TEXT NN", "source TEXT NN", "label TEXT NN",
          "amount_cents INTEGER NN", "payment_method TEXT NN", "created_at TEXT NN " + NOW},
         {"practitioner_id -> practitioners(id) ON DELETE CASCADE"},
         {"auto 1 pk (id)", "idx_external_receipts_date 0 c (practitioner_id, receipt_date)"}},
    };
}

// The same descriptions, read back from the file through the pragmas.
std::vector<std::string> actual_columns(const Conn& c, const std::string& table) {
    std::vector<std::string> out;
    // cid, name, type, notnull, dflt_value, pk, hidden
    for (const auto& r : c.rows(fmt::format("SELECT * FROM pragma_table_xinfo('{}')", table))) {
        std::string s = *r[1] + " " + *r[2];
        if (*r[3] == "1") s += " NN";
        // A NULL here means the column has no default. A default of the empty string arrives as
        // two quote characters, so initials reads "=''" and differs from a column without a
        // default.
        if (r[4]) s += " =" + *r[4];
        // The value is the position within the primary key, counted from 1, and 0 for columns
        // outside it. It keeps the order of a composite key visible: social_table gives PK1, PK2
        // and PK3.
        if (*r[5] != "0") s += " PK" + *r[5];
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> actual_foreign_keys(const Conn& c, const std::string& table) {
    std::vector<std::string> out;
    // id, seq, table, from, to, on_update, on_delete, match
    for (const auto& r : c.rows(fmt::format("SELECT * FROM pragma_foreign_key_list('{}')", table))) {
        // The update action has no place in the expected notation, so it is checked here and a key
        // declared with another action fails under its table's name.
        EXPECT_EQ(*r[5], "NO ACTION") << table;
        // The target column is NULL when a key names its parent table alone. "<pk>" then stands in
        // its place and would not match the expected "(id)", so the declarations have to name the
        // column.
        out.push_back(fmt::format("{} -> {}({}) ON DELETE {}", *r[3], *r[2], r[4].value_or("<pk>"), *r[6]));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> actual_indexes(const Conn& c, const std::string& table) {
    std::vector<std::string> out;
    // seq, name, unique, origin, partial
    for (const auto& r : c.rows(fmt::format("SELECT * FROM pragma_index_list('{}')", table))) {
        const std::string& name = *r[1];
        // A search that may match only at position 0 is a prefix test. SQLite numbers these
        // automatic names per table, and reducing them to "auto" keeps the expectations
        // independent of that numbering.
        std::string s = name.rfind("sqlite_autoindex_", 0) == 0 ? "auto" : name;
        // The origin is c for CREATE INDEX, u for a UNIQUE constraint and pk for a primary key.
        // This is what tells apart the three "auto" entries of invoices, together with their
        // columns.
        s += " " + *r[2] + " " + *r[3];
        if (*r[4] == "1") s += " partial";
        std::vector<std::string> cols;
        // seqno, cid, name, desc, coll, key
        for (const auto& k : c.rows(fmt::format("SELECT * FROM pragma_index_xinfo('{}')", name))) {
            if (*k[5] != "1") continue;
            // A cid of -2 marks an indexed expression, whose name is NULL. Testing it first keeps
            // the empty optional from being dereferenced.
            std::string col = *k[1] == "-2" ? "<expr>" : *k[2];
            if (*k[3] == "1") col += " DESC";
            // BINARY is the default collation and is left out, so the notation mentions only a
            // departure from it, as in "last_name NOCASE".
            if (k[4] && *k[4] != "BINARY") col += " " + *k[4];
            cols.push_back(col);
        }
        std::string joined;
        // The separator goes before each entry except the first, so one column gives "(rpps)"
        // style output without a trailing comma and two give "(date, start_time)".
        for (std::size_t i = 0; i < cols.size(); ++i) joined += (i ? ", " : "") + cols[i];
        out.push_back(s + " (" + joined + ")");
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Takes its argument by value and sorts the copy, so the const expected lists can be passed in and
// stay as written.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The position in this list is the version: the entry at index 17, "praticiens", is step 18. A new
// step goes at the end, and the figures 39 and 40 written out in the tests below have to move
// along with it.
const std::vector<std::string> STEP_NAMES = {
    "settings", "patients", "consultations", "structured", "billing", "templates", "contacts", "agenda",
    "documents", "accounting", "measures_types", "billing_stamp", "default_legal_mention",
    "sans_brouillon_et_mention_tva", "prenom_praticien", "remboursements", "suivi_fait", "praticiens",
    "compta_par_praticien", "journal", "redevances", "droits_contacts_modeles", "repas_vehicule", "code_de_profil",
    "acces_titulaire", "code_de_profil_dans_le_coffre", "acces_titulaire_lecture_seule", "tableau_cotisations",
    "carnet_et_modeles_par_praticien", "notes_des_autres_en_modification", "redevances_percues",
    "redevances_percues_ht", "somme_fixe_par_consultation", "regime_des_sommes_percues", "recettes_exterieures",
    "titre_du_praticien", "index_des_suivis", "periodicite_des_redevances", "dates_de_facture_par_praticien",
};

// Guards what migrate_to and the runner's tests rely on: versions that start at 1 and rise by 1,
// in the order of the table. A step inserted in the middle would renumber those after it, and
// files already past that point would be read as having run other SQL.
TEST(MigrationSteps, TableHoldsTheThirtyNineStepsInOrder) {
    const auto steps = migrations::steps();
    // Must stop the test on a mismatch, since the loop indexes STEP_NAMES with the size of the
    // other table.
    ASSERT_EQ(steps.size(), STEP_NAMES.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].version, i + 1);
        EXPECT_EQ(steps[i].name, STEP_NAMES[i]) << "version " << i + 1;
        // The runner owns the transaction of each step.
        const std::string sql(steps[i].sql);
        // A plain, case-sensitive text search, so the word in capitals fails the test wherever it
        // stands in the step, including a comment or a trigger body. A BEGIN inside the runner's
        // transaction would be an error, and a COMMIT would end that transaction halfway through
        // the step.
        EXPECT_EQ(sql.find("BEGIN"), std::string::npos) << steps[i].name;
        EXPECT_EQ(sql.find("COMMIT"), std::string::npos) << steps[i].name;
    }
}

// Runs the real table of steps on an empty file and compares the result with the hand-written
// description. Calling the runner directly, rather than through migrate_all, lets the test also
// watch the hook.
TEST(MigrationSteps, NewFileReachesTheFinalSchema) {
    TempDir dir;
    Conn c(dir.path() / "talvero.db");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
    // The hook receives the version the file is at and the one it is going to. Its result is part
    // of the contract, so this one records the call and reports success to let the run proceed.
    auto r = migrations::run(c.get(), migrations::steps(), [&](std::uint32_t from, std::uint32_t to) {
        calls.emplace_back(from, to);
        return Result<void, DbError>{};
    });
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(c.version(), 39u);
    // One call covers the whole run, from 0 to 39; the hook is not called for each step.
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 39}}));

    const auto expected = expected_schema();
    // Catches a table dropped by mistake from the expected list before the names are compared.
    ASSERT_EQ(expected.size(), 21u);
    std::vector<std::string> names;
    for (const auto& t : expected) names.push_back(t.name);
    names.push_back("sqlite_sequence");  // kept by AUTOINCREMENT of activity_log
    std::vector<std::string> actual_names;
    for (const auto& r : c.rows("SELECT name FROM sqlite_master WHERE type = 'table'")) actual_names.push_back(*r[0]);
    // Comparing the full set of names also finds leftovers: a step that rebuilds a table under a
    // temporary name and forgets to drop the old one fails here.
    EXPECT_EQ(sorted(actual_names), sorted(names));
    EXPECT_EQ(c.one("SELECT count(*) FROM sqlite_master WHERE type IN ('view', 'trigger')"), "0");

    // The trace puts the table's name in front of each failure, since the comparisons below would
    // otherwise show only two lists.
    for (const auto& t : expected) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(actual_columns(c, t.name), t.columns);
        EXPECT_EQ(actual_foreign_keys(c, t.name), sorted(t.foreign_keys));
        EXPECT_EQ(actual_indexes(c, t.name), sorted(t.indexes));
        EXPECT_EQ(c.one(fmt::format("SELECT strict FROM pragma_table_list WHERE name = '{}'", t.name)),
                  t.strict ? "1" : "0");
        // wr is 1 for a WITHOUT ROWID table. None is expected, and the seed test depends on that
        // for appointment_types, whose rows it orders by rowid.
        EXPECT_EQ(c.one(fmt::format("SELECT wr FROM pragma_table_list WHERE name = '{}'", t.name)), "0");
    }
    // Answers a single row "ok" when nothing is wrong; otherwise the first problem found is shown
    // in the failure.
    EXPECT_EQ(c.one("PRAGMA integrity_check"), "ok");
}

// Checks the rows a new file starts with: three appointment types, one practitioner and one
// billing profile. The other tables must be empty, so data written by a step that was meant for
// older files would be noticed on a new one.
TEST(MigrationSteps, NewFileHoldsOnlyTheSeedRows) {
    TempDir dir;
    Conn c(dir.path() / "talvero.db");
    c.migrate_all();

    for (const auto& t : expected_schema()) {
        const std::string n = t.name;
        // The counts are text because one returns text. A step that seeds another table needs a
        // branch here.
        const char* want = n == "appointment_types" ? "3" : (n == "practitioners" || n == "billing_profile") ? "1" : "0";
        EXPECT_EQ(c.one("SELECT count(*) FROM " + n), want) << n;
    }

    // Ordering by rowid gives the order of insertion. The ids can't be used for that, since they
    // are checked by form below and have no fixed value.
    const auto types = c.rows("SELECT id, name, duration_min, color FROM appointment_types ORDER BY rowid");
    ASSERT_EQ(types.size(), 3u);
    const std::vector<std::vector<std::string>> want_types = {
        {"Première consultation", "60", "petrol"}, {"Suivi", "45", "sage"}, {"Consultation courte", "30", "sand"}};
    // The form of a version 4 UUID, in lower case, with the variant digit fixed to a although the
    // standard also allows 8, 9 and b. Ids from the seed steps must keep to this narrower form.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-a[0-9a-f]{3}-[0-9a-f]{12}");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::regex_match(*types[i][0], uuid)) << *types[i][0];
        EXPECT_EQ((std::vector<std::string>{*types[i][1], *types[i][2], *types[i][3]}), want_types[i]);
    }
    EXPECT_NE(*types[0][0], *types[1][0]);

    // The seeded practitioner holds wider rights than a newly added one: patients_scope and
    // agenda_scope are "write" where the column defaults are "read" and "none", and
    // rights_reviewed is 1 where the default is 0. The step has to set these itself. No code is
    // set, so pin_hash is NULL.
    EXPECT_EQ(c.rows("SELECT id, display_name, role, patients_scope, agenda_scope, rights_reviewed, initials, active, "
                     "titulaire_access, pin_hash FROM practitioners"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {TIT, "Titulaire", "titulaire", "write", "write", "1", "", "1", "full", std::nullopt}}));

    // Only the mention and the job title (and the keys) are set on the profile.
    const auto profile = c.rows("SELECT * FROM billing_profile");
    ASSERT_EQ(profile.size(), 1u);
    const auto cols = c.rows("SELECT name FROM pragma_table_info('billing_profile')");
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const std::string col = *cols[i][0];
        if (col == "practitioner_id") {
            EXPECT_EQ(profile[0][i], TIT);
        } else if (col == "mentions") {
            EXPECT_EQ(profile[0][i], "TVA non applicable, article 261-4-1° du CGI");
        } else if (col == "job_title") {
            // No step needs to write this value into the row: it is the column's default in the
            // expected schema.
            EXPECT_EQ(profile[0][i], "Ostéopathe D.O.");
        } else if (col != "updated_at") {
            // updated_at is left out of the comparison because it holds the time of the run. A
            // failure prints the column's name, since the value alone would not identify it.
            EXPECT_EQ(profile[0][i], std::nullopt) << col;
        }
    }
}

// ---------------------------------------------------------------------------
// Checks and unique rules of the final schema. Each case runs its setup and
// its probe in a savepoint that is rolled back afterwards.

struct RuleCase {
    const char* label;
    // SQL that must succeed before the probe, or "" when the probe needs no rows of its own;
    // running an empty batch counts as success.
    const char* setup;
    // The single statement whose acceptance or refusal is the point of the case.
    const char* probe;
    // Compared with whether the probe ran without error. Which rule refused it is not compared, so
    // a refused probe must be valid in every respect except the one its label names.
    bool accepted;
};

TEST(MigrationSteps, FinalSchemaEnforcesItsRules) {
    TempDir dir;
    Conn c(dir.path() / "talvero.db");
    c.migrate_all();
    // These rows are shared by the cases and stay in place, because they are inserted before the
    // first savepoint. The patient and the second practitioner are the parents that the probes
    // refer to.
    c.exec(R"(
INSERT INTO practitioners (id, display_name, role) VALUES ('00000000-0000-4000-a000-000000000002', 'Léa Roux', 'collaborateur');
INSERT INTO patients (id, first_name, last_name) VALUES ('11111111-1111-4111-a111-111111111111', 'Jean', 'Dupont');
INSERT INTO fee_relations (id, practitioner_id, kind, start_date)
  VALUES ('22222222-2222-4222-a222-222222222222', '00000000-0000-4000-a000-000000000002', 'collaboration', '2024-01-01');
)");

// A macro and not a constant, because adjacent string literals are joined while compiling.
// RuleCase holds plain char pointers, so a std::string built for the occasion would leave them
// dangling.
#define P2 "'00000000-0000-4000-a000-000000000002'"
// Takes a one-character literal and yields a quoted id of 36 characters: ID("a") becomes
// 'a0000000-0000-4000-a000-000000000000'. Cases use a for the first row and b for the second.
#define ID(n) "'" n "0000000-0000-4000-a000-000000000000'"
    // The size limit is tested on the size_bytes column, not on the data: 8388608 is 8 x 1024 x
    // 1024 and passes, one more is refused, and data_b64 is 'x' both times. A NULL sex passes
    // because a CHECK fails only when it is false. The second invoice of a pair has a different
    // invoice_number, so a refusal can come only from practitioner, year and seq. Contacts without
    // an RPPS may repeat, while the shared book, whose owner is NULL, still refuses a duplicate; a
    // plain index on that column would let it through, as NULLs count as distinct.
    const RuleCase cases[] = {
        {"sex lower case", "", "INSERT INTO patients (id, first_name, last_name, sex) VALUES (" ID("a") ", 'A', 'B', 'f')", false},
        {"sex NULL", "", "INSERT INTO patients (id, first_name, last_name, sex) VALUES (" ID("a") ", 'A', 'B', NULL)", true},
        {"sex autre", "", "INSERT INTO patients (id, first_name, last_name, sex) VALUES (" ID("a") ", 'A', 'B', 'autre')", true},
        {"id of 35 characters", "", "INSERT INTO patients (id, first_name, last_name) VALUES ('0000000-0000-4000-a000-000000000000', 'A', 'B')", false},
        {"document of 8 MiB", "", "INSERT INTO documents (id, patient_id, title, mime, size_bytes, data_b64) VALUES (" ID("a") ", '11111111-1111-4111-a111-111111111111', 't', 'image/png', 8388608, 'x')", true},
        {"document over 8 MiB", "", "INSERT INTO documents (id, patient_id, title, mime, size_bytes, data_b64) VALUES (" ID("a") ", '11111111-1111-4111-a111-111111111111', 't', 'image/png', 8388609, 'x')", false},
        {"document type", "", "INSERT INTO documents (id, patient_id, title, mime, size_bytes, data_b64) VALUES (" ID("a") ", '11111111-1111-4111-a111-111111111111', 't', 'image/gif', 10, 'x')", false},
        {"same RPPS twice in the shared book",
         "INSERT INTO contacts (id, name, rpps) VALUES (" ID("a") ", 'A', '10001')",
         "INSERT INTO contacts (id, name, rpps) VALUES (" ID("b") ", 'B', '10001')", false},
        {"same RPPS in the shared and an own book",
         "INSERT INTO contacts (id, name, rpps) VALUES (" ID("a") ", 'A', '10001')",
         "INSERT INTO contacts (id, name, rpps, practitioner_id) VALUES (" ID("b") ", 'B', '10001', " P2 ")", true},
        {"same RPPS twice in one own book",
         "INSERT INTO contacts (id, name, rpps, practitioner_id) VALUES (" ID("a") ", 'A', '10001', " P2 ")",
         "INSERT INTO contacts (id, name, rpps, practitioner_id) VALUES (" ID("b") ", 'B', '10001', " P2 ")", false},
        {"contacts without RPPS",
         "INSERT INTO contacts (id, name) VALUES (" ID("a") ", 'A')",
         "INSERT INTO contacts (id, name) VALUES (" ID("b") ", 'B')", true},
        {"history_write without history_shared", "", "UPDATE practitioners SET history_write = 1 WHERE id = " P2, false},
        {"history_write with history_shared", "", "UPDATE practitioners SET history_shared = 1, history_write = 1 WHERE id = " P2, true},
        {"titulaire_access readonly", "", "UPDATE practitioners SET titulaire_access = 'readonly' WHERE id = " P2, true},
        {"titulaire_access unknown", "", "UPDATE practitioners SET titulaire_access = 'partial' WHERE id = " P2, false},
        {"role unknown", "", "UPDATE practitioners SET role = 'stagiaire' WHERE id = " P2, false},
        {"same invoice series number",
         "INSERT INTO invoices (id, year, seq, invoice_number, patient_name, issue_date, service_date, act_label, amount_cents, payment_method) VALUES (" ID("a") ", 2024, 1, '2024-000001', 'X', '2024-01-02', '2024-01-02', 'Séance', 6000, 'carte')",
         "INSERT INTO invoices (id, year, seq, invoice_number, patient_name, issue_date, service_date, act_label, amount_cents, payment_method) VALUES (" ID("b") ", 2024, 1, '2024-000001b', 'X', '2024-01-02', '2024-01-02', 'Séance', 6000, 'carte')", false},
        {"same year and seq, other practitioner",
         "INSERT INTO invoices (id, year, seq, invoice_number, patient_name, issue_date, service_date, act_label, amount_cents, payment_method) VALUES (" ID("a") ", 2024, 1, '2024-000001', 'X', '2024-01-02', '2024-01-02', 'Séance', 6000, 'carte')",
         "INSERT INTO invoices (id, practitioner_id, year, seq, invoice_number, patient_name, issue_date, service_date, act_label, amount_cents, payment_method) VALUES (" ID("b") ", " P2 ", 2024, 1, '2024-LR-000001', 'X', '2024-01-02', '2024-01-02', 'Séance', 6000, 'carte')", true},
        {"invoice payment method", "", "INSERT INTO invoices (id, year, seq, invoice_number, patient_name, issue_date, service_date, act_label, amount_cents, payment_method) VALUES (" ID("a") ", 2024, 1, 'n', 'X', '2024-01-02', '2024-01-02', 'Séance', 6000, 'prelevement')", false},
        {"equipment without years", "", "INSERT INTO expenses (id, expense_date, label, category, amount_cents, payment_method, kind) VALUES (" ID("a") ", '2024-01-01', 'L', 'C', 100, 'carte', 'immobilisation')", false},
        {"charge with years", "", "INSERT INTO expenses (id, expense_date, label, category, amount_cents, payment_method, kind, amort_years) VALUES (" ID("a") ", '2024-01-01', 'L', 'C', 100, 'carte', 'charge', 3)", false},
        {"credit", "", "INSERT INTO expenses (id, expense_date, label, category, amount_cents, payment_method, kind) VALUES (" ID("a") ", '2024-01-01', 'L', 'C', 100, 'prelevement', 'credit')", true},
        {"equipment over 20 years", "", "INSERT INTO expenses (id, expense_date, label, category, amount_cents, payment_method, kind, amort_years) VALUES (" ID("a") ", '2024-01-01', 'L', 'C', 100, 'carte', 'immobilisation', 21)", false},
        {"collaboration collected by the titulaire", "", "INSERT INTO fee_relations (id, practitioner_id, kind, collects, start_date) VALUES (" ID("a") ", " P2 ", 'collaboration', 'titulaire', '2024-01-01')", false},
        {"replacement collected by the titulaire", "", "INSERT INTO fee_relations (id, practitioner_id, kind, collects, start_date) VALUES (" ID("a") ", " P2 ", 'remplacement', 'titulaire', '2024-01-01')", true},
        {"second statement of a period",
         "INSERT INTO fee_statements (id, practitioner_id, kind, collects, period_start, period_end) VALUES (" ID("a") ", " P2 ", 'collaboration', 'praticien', '2024-01-01', '2024-01-31')",
         "INSERT INTO fee_statements (id, practitioner_id, kind, collects, period_start, period_end) VALUES (" ID("b") ", " P2 ", 'collaboration', 'praticien', '2024-01-01', '2024-01-31')", false},
        {"same template shortcut, same owner",
         "INSERT INTO text_templates (id, category, shortcut, content) VALUES (" ID("a") ", 'advice', 'eau', 'Boire')",
         "INSERT INTO text_templates (id, category, shortcut, content) VALUES (" ID("b") ", 'advice', 'eau', 'Boire')", false},
        {"same template shortcut, other owner",
         "INSERT INTO text_templates (id, category, shortcut, content) VALUES (" ID("a") ", 'advice', 'eau', 'Boire')",
         "INSERT INTO text_templates (id, category, shortcut, content, practitioner_id) VALUES (" ID("b") ", 'advice', 'eau', 'Boire', " P2 ")", true},
        {"template shortcut over 30", "", "INSERT INTO text_templates (id, category, shortcut, content) VALUES (" ID("a") ", 'advice', '1234567890123456789012345678901', 'x')", false},
        {"appointment colour", "", "INSERT INTO appointment_types (id, name, duration_min, color) VALUES (" ID("a") ", 'X', 30, 'blue')", false},
        {"appointment too short", "", "INSERT INTO appointments (id, who, date, start_time, duration_min) VALUES (" ID("a") ", 'X', '2024-01-01', '09:00', 4)", false},
        {"stamp over 1000000 bytes", "", "INSERT INTO billing_stamp (practitioner_id, mime, data_b64, size_bytes) VALUES (" P2 ", 'image/png', 'x', 1000001)", false},
        {"vehicle year 2101", "", "INSERT INTO vehicle_years (practitioner_id, year, cv, km) VALUES (" P2 ", 2101, 5, 100)", false},
        {"statement periodicity unknown", "", "INSERT INTO fee_statements (id, practitioner_id, kind, collects, period_start, period_end, periodicity) VALUES (" ID("a") ", " P2 ", 'collaboration', 'praticien', '2024-01-01', '2024-01-31', 'yearly')", false},
        {"fee payment treatment", "", "INSERT INTO fee_payments (id, practitioner_id, period_start, amount_cents, paid_date, treatment) VALUES (" ID("a") ", " P2 ", '2024-01-01', 100, '2024-02-01', 'other')", false},
        {"fee payment of 0", "", "INSERT INTO fee_payments (id, practitioner_id, period_start, amount_cents, paid_date) VALUES (" ID("a") ", " P2 ", '2024-01-01', 0, '2024-02-01')", false},
        {"fee of an unknown practitioner", "", "INSERT INTO fee_payments (id, practitioner_id, period_start, amount_cents, paid_date) VALUES (" ID("a") ", " ID("9") ", '2024-01-01', 100, '2024-02-01')", false},
        {"text in an INTEGER column", "", "INSERT INTO social_table (practitioner_id, year, line, provisional_cents) VALUES (" P2 ", 2024, 'csg', 'beaucoup')", false},
    };
#undef P2
#undef ID

    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        // Outside a transaction a savepoint starts one, so setup and probe run together and
        // nothing reaches the other cases. They can therefore reuse the same ids.
        c.exec("SAVEPOINT rule");
        c.exec(k.setup);
        // A refused constraint undoes the failing statement alone and leaves the savepoint open,
        // so the rollback below works the same way after a refusal and after a success.
        const auto e = c.try_exec(k.probe);
        // Prints SQLite's message if the outcome is not the expected one. It is empty when a probe
        // was accepted that should have been refused.
        EXPECT_EQ(e.empty(), k.accepted) << e;
        // ROLLBACK TO undoes the changes but leaves the savepoint in place. RELEASE then removes
        // it, which ends the transaction; without it each case would nest one level deeper.
        c.exec("ROLLBACK TO rule; RELEASE rule");
    }
}

// ---------------------------------------------------------------------------
// Older files and their rows.

constexpr const char* OLD_MENTION = "TVA non applicable, art. 261-4-1° du CGI";
// Differs from the former text only in "article" for "art.", so the rewrite has to match the whole
// old sentence to know it.
constexpr const char* NEW_MENTION = "TVA non applicable, article 261-4-1° du CGI";

// Follows one row of each kind from the time of a single practitioner up to the final schema. The
// values were chosen to differ from the defaults where possible, such as the 2023 timestamps and
// the cancelled invoice, so a column lost or refilled in a table rebuild changes the result.
TEST(MigrationSteps, FileAtVersion12MovesItsRowsToTheTitulaire) {
    TempDir dir;
    Conn c(dir.path() / "talvero.db");
    // Version 12 is the last one before the default mention is seeded, so the profile inserted
    // below is the first one and the later step meets an existing row.
    c.migrate_to(12);
    // fmt fills the one {} with the old mention, so a literal brace added to this SQL would have
    // to be doubled. The statements use the columns of version 12: the profile and the stamp are
    // keyed by id 1, and no table names a practitioner yet. Parents come before children, since
    // foreign keys are enforced.
    c.exec(fmt::format(R"(
INSERT INTO billing_profile (id, practitioner_name, city, mentions, default_amount, updated_at)
  VALUES (1, 'Martin', 'Lyon', '{}', '60,50', '2023-04-05 10:11:12');
INSERT INTO billing_stamp (id, mime, data_b64, size_bytes, updated_at) VALUES (1, 'image/png', 'iVBORw0=', 5, '2023-04-06 08:00:00');
INSERT INTO patients (id, first_name, last_name) VALUES ('11111111-1111-4111-a111-111111111111', 'Jean', 'Dupont');
INSERT INTO consultations (id, patient_id, consultation_date, reason) VALUES
  ('33333333-3333-4333-a333-333333333331', '11111111-1111-4111-a111-111111111111', '2023-05-01', 'Lombalgie');
INSERT INTO consultations (id, patient_id, consultation_date, status) VALUES
  ('33333333-3333-4333-a333-333333333332', '11111111-1111-4111-a111-111111111111', '2023-05-02', 'final');
INSERT INTO invoices (id, year, seq, invoice_number, patient_id, patient_name, consultation_id, issue_date,
                      service_date, act_label, amount_cents, payment_method, status, cancelled_at, created_at)
  VALUES ('44444444-4444-4444-a444-444444444444', 2023, 7, '2023-000007', '11111111-1111-4111-a111-111111111111',
          'Jean Dupont', '33333333-3333-4333-a333-333333333331', '2023-05-01', '2023-05-01', 'Séance', 6050,
          'cheque', 'cancelled', '2023-05-03 09:00:00', '2023-05-01 12:00:00');
INSERT INTO appointments (id, patient_id, who, date, start_time, duration_min)
  VALUES ('55555555-5555-4555-a555-555555555555', '11111111-1111-4111-a111-111111111111', 'Jean Dupont', '2023-06-01', '09:30', 45);
INSERT INTO expenses (id, expense_date, label, category, amount_cents, payment_method, kind, amort_years, note, created_at)
  VALUES ('66666666-6666-4666-a666-666666666661', '2023-02-01', 'Table', 'materiel', 120000, 'virement', 'immobilisation', 5, 'n', '2023-02-01 09:00:00'),
         ('66666666-6666-4666-a666-666666666662', '2023-02-02', 'Loyer', 'loyer', 50000, 'prelevement', 'charge', NULL, NULL, '2023-02-02 09:00:00');
INSERT INTO recurring_expenses (id, label, category, amount_cents, frequency, start_date)
  VALUES ('77777777-7777-4777-a777-777777777777', 'Assurance', 'assurance', 3000, 'monthly', '2023-01-01');
)",
                       OLD_MENTION));

    c.migrate_all();

    // The display name comes from the profile's name alone, as this profile has no first name.
    EXPECT_EQ(c.rows("SELECT id, display_name, role FROM practitioners"),
              (std::vector<std::vector<std::optional<std::string>>>{{TIT, "Martin", "titulaire"}}));
    // Step 13 leaves an existing profile alone; step 14 rewrites the old default mention.
    EXPECT_EQ(c.rows("SELECT practitioner_id, practitioner_name, practitioner_first_name, city, mentions, default_amount, "
                     "updated_at, job_title FROM billing_profile"),
              (std::vector<std::vector<std::optional<std::string>>>{{TIT, "Martin", std::nullopt, "Lyon", NEW_MENTION,
                                                                     "60,50", "2023-04-05 10:11:12", "Ostéopathe D.O."}}));
    // The key changes from 1 to the practitioner's id while the content and the old timestamp are
    // carried over, so the move is not a fresh save with the current time.
    EXPECT_EQ(c.rows("SELECT practitioner_id, mime, data_b64, size_bytes, updated_at FROM billing_stamp"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {TIT, "image/png", "iVBORw0=", "5", "2023-04-06 08:00:00"}}));

    // The first consultation was inserted without a status and the second as "final"; both must
    // end as "final". The note mode and the triage answers have the defaults of their columns.
    EXPECT_EQ(c.rows("SELECT id, status, practitioner_id, note_mode, triage_answers FROM consultations ORDER BY id"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {"33333333-3333-4333-a333-333333333331", "final", TIT, "clinical", "{}"},
                  {"33333333-3333-4333-a333-333333333332", "final", TIT, "clinical", "{}"}}));

    // The links to the patient and the consultation must survive along with the number 7 and the
    // cancellation. Their foreign keys say ON DELETE SET NULL, so a step that deleted a parent row
    // while rebuilding its table would empty them without an error.
    EXPECT_EQ(c.rows("SELECT id, practitioner_id, performed_by_id, year, seq, invoice_number, patient_id, consultation_id, "
                     "amount_cents, payment_method, status, cancelled_at, created_at FROM invoices"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {"44444444-4444-4444-a444-444444444444", TIT, std::nullopt, "2023", "7", "2023-000007",
                   "11111111-1111-4111-a111-111111111111", "33333333-3333-4333-a333-333333333331", "6050", "cheque",
                   "cancelled", "2023-05-03 09:00:00", "2023-05-01 12:00:00"}}));

    // The rebuild for credits keeps every value of the old rows.
    EXPECT_EQ(c.rows("SELECT id, expense_date, label, category, amount_cents, payment_method, kind, amort_years, note, "
                     "created_at, practitioner_id, statement_id, vehicle_year FROM expenses ORDER BY id"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {"66666666-6666-4666-a666-666666666661", "2023-02-01", "Table", "materiel", "120000", "virement",
                   "immobilisation", "5", "n", "2023-02-01 09:00:00", TIT, std::nullopt, std::nullopt},
                  {"66666666-6666-4666-a666-666666666662", "2023-02-02", "Loyer", "loyer", "50000", "prelevement",
                   "charge", std::nullopt, std::nullopt, "2023-02-02 09:00:00", TIT, std::nullopt, std::nullopt}}));

    // The owner columns were added to tables that already held rows, and those rows have to take
    // the seeded practitioner's id.
    EXPECT_EQ(c.one("SELECT practitioner_id FROM appointments"), TIT);
    EXPECT_EQ(c.one("SELECT type_id IS NULL FROM appointments"), "1");
    EXPECT_EQ(c.one("SELECT practitioner_id FROM recurring_expenses"), TIT);
    EXPECT_EQ(c.one("SELECT owner_practitioner_id FROM patients"), TIT);
    // Lists each row whose parent is missing. It looks at the stored data, so it also finds rows
    // that became orphans while the constraint was not being enforced.
    EXPECT_EQ(c.one("SELECT count(*) FROM pragma_foreign_key_check"), "0");
    EXPECT_EQ(c.one("PRAGMA integrity_check"), "ok");
}

// The rewrite must match the whole text. The second case adds one full stop to the old sentence
// and has to come through unchanged, as do a free text and a NULL, because the wording in those
// may be the practitioner's own.
TEST(MigrationSteps, OnlyTheFormerDefaultMentionIsRewritten) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {OLD_MENTION, NEW_MENTION},
        {std::string(OLD_MENTION) + ".", std::string(OLD_MENTION) + "."},
        {"Mention libre", "Mention libre"},
        {std::nullopt, std::nullopt},
    };
    // Each case starts from a new file, since the steps run once per file and the profile of
    // version 12 has room for id 1 only once.
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(before.value_or("NULL"));
        TempDir dir;
        Conn c(dir.path() / "talvero.db");
        c.migrate_to(12);
        // The NULL case leaves the column out instead of formatting a value, because quoting it
        // would store text. Both branches become a std::string.
        c.exec(before ? fmt::format("INSERT INTO billing_profile (id, mentions) VALUES (1, '{}')", *before)
                      : "INSERT INTO billing_profile (id) VALUES (1)");
        c.migrate_all();
        const auto r = c.rows("SELECT mentions FROM billing_profile");
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0][0], after);
    }
}

// Shows the three outcomes of naming the seeded practitioner: "Anne Martin" from both parts,
// "Martin" from the name alone, and "Titulaire" when the name is missing, even if a first name is
// there. The profile itself must keep what it held, with the missing part still NULL.
TEST(MigrationSteps, TitulaireNameComesFromTheBillingProfile) {
    using Profile = std::vector<std::vector<std::optional<std::string>>>;
    struct Case {
        const char* insert;  // at version 17, or "" for no profile
        const char* display;
        Profile profile;  // first name and name after the move
    };
    const Case cases[] = {
        {"INSERT INTO billing_profile (id, practitioner_first_name, practitioner_name) VALUES (1, 'Anne', 'Martin')",
         "Anne Martin", {{"Anne", "Martin"}}},
        {"INSERT INTO billing_profile (id, practitioner_name) VALUES (1, 'Martin')", "Martin",
         {{std::nullopt, "Martin"}}},
        {"INSERT INTO billing_profile (id, practitioner_first_name) VALUES (1, 'Anne')", "Titulaire",
         {{"Anne", std::nullopt}}},
        {"", "Titulaire", {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.display);
        TempDir dir;
        Conn c(dir.path() / "talvero.db");
        // Version 17 is the last one before the practitioners table exists, so the next step reads
        // the profile prepared here.
        c.migrate_to(17);
        // By version 17 the steps have already seeded a profile row. It has to go, both to make
        // room for id 1 and to give the last case a file without any profile.
        c.exec("DELETE FROM billing_profile");
        // Looks at the first character, which is the terminating zero for "". The last case
        // therefore inserts nothing.
        if (*k.insert) c.exec(k.insert);
        c.migrate_all();
        EXPECT_EQ(c.one("SELECT display_name FROM practitioners WHERE role = 'titulaire'"), k.display);
        EXPECT_EQ(c.one("SELECT count(*) FROM practitioners"), "1");
        // For the file without a profile the expected list is empty: the step names the
        // practitioner "Titulaire" but must not invent a profile row.
        EXPECT_EQ(c.rows("SELECT practitioner_first_name, practitioner_name FROM billing_profile"), k.profile);
    }
}

// The values set before there were several practitioners are copied to keys that end in the
// practitioner's id, and the general keys stay as they are. With billing.stamp_x at 40, the file
// afterwards holds that key and a second one with the id appended, also 40.
TEST(MigrationSteps, PresentationSettingsAreCopiedToTheTitulaire) {
    TempDir dir;
    Conn c(dir.path() / "talvero.db");
    c.migrate_to(17);
    // {0} puts the id into the key of a copy that exists already, with the value 7 against the
    // general 9. The step must leave that 7 alone; overwriting it would lose the more specific
    // setting. The billing.other key has the same prefix but must not be copied, so the step can't
    // go by prefix alone.
    c.exec(fmt::format(R"(
INSERT INTO settings (key, value) VALUES ('billing.stamp_x', '40'), ('billing.show_payment', '1'),
  ('billing.stamp_y', '9'), ('billing.stamp_y.{0}', '7'), ('billing.other', 'x'), ('smtp.port', '587');
)",
                       TIT));
    // Stops right after the step under test, so the comparison below sees its effect without that
    // of the later steps.
    c.migrate_to(18);
    EXPECT_EQ(c.rows("SELECT key, value FROM settings ORDER BY key"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {"billing.other", "x"},
                  {"billing.show_payment", "1"},
                  {std::string("billing.show_payment.") + TIT, "1"},
                  {"billing.stamp_x", "40"},
                  {std::string("billing.stamp_x.") + TIT, "40"},
                  {"billing.stamp_y", "9"},
                  {std::string("billing.stamp_y.") + TIT, "7"},  // an existing copy wins
                  {"smtp.port", "587"}}));
}

TEST(MigrationSteps, AccountingSettingsAreCopiedToTheTitulaire) {
    TempDir dir;
    Conn c(dir.path() / "talvero.db");
    c.migrate_to(18);
    // billing.stamp_x is inserted after step 18 has run, so it gets no copy. Its presence checks
    // that step 19 leaves the other settings alone.
    c.exec(fmt::format(R"(
INSERT INTO settings (key, value) VALUES ('compta.regime', 'micro'), ('COMPTA.Upper', 'u'),
  ('compta.abattement_bp.{0}', '3400'), ('compta.y', 'new'), ('compta.y.{0}', 'old'),
  ('comptable.x', 'no'), ('billing.stamp_x', '40');
)",
                       TIT));
    c.migrate_to(19);
    const std::string t = std::string(".") + TIT;
    // Keys sort by byte value, which puts the capital letters of COMPTA.Upper ahead of the
    // lower-case billing key.
    EXPECT_EQ(c.rows("SELECT key, value FROM settings ORDER BY key"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {"COMPTA.Upper", "u"},
                  {"COMPTA.Upper" + t, "u"},  // LIKE ignores ASCII case
                  {"billing.stamp_x", "40"},
                  {"compta.abattement_bp" + t, "3400"},
                  {"compta.regime", "micro"},
                  {"compta.regime" + t, "micro"},
                  {"compta.y", "new"},
                  {"compta.y" + t, "old"},
                  {"comptable.x", "no"}}));
}

// Follows the practitioners table through several changes in a row, pausing at version 28 because
// step 29 resets the access level and would hide whether step 27 had kept it.
TEST(MigrationSteps, PractitionerCodesAndTitulaireAccessFollowTheSteps) {
    TempDir dir;
    Conn c(dir.path() / "talvero.db");
    c.migrate_to(25);
    // The UPDATE needs no WHERE, as the seeded practitioner is still alone in the table. The two
    // rows added after it differ in access level and failure count, so a mix-up between rows would
    // be visible.
    c.exec(R"(
UPDATE practitioners SET pin_hash = 'tit-marker';
INSERT INTO practitioners (id, display_name, role, pin_hash, pin_failures, titulaire_access)
  VALUES ('00000000-0000-4000-a000-000000000002', 'Léa Roux', 'collaborateur', 'old-hash', 3, 'restricted'),
         ('00000000-0000-4000-a000-000000000003', 'Paul Petit', 'remplacant', 'old-hash', 0, 'full');
)");

    // Step 27 keeps the access level while widening its allowed values.
    c.migrate_to(28);
    // The seeded practitioner keeps its code, while the codes of the other two are cleared. Their
    // must_change_code is 0: with no code left there is none to change.
    EXPECT_EQ(c.rows("SELECT id, pin_hash, must_change_code, titulaire_access FROM practitioners ORDER BY id"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {TIT, "tit-marker", "0", "full"},
                  {"00000000-0000-4000-a000-000000000002", std::nullopt, "0", "restricted"},
                  {"00000000-0000-4000-a000-000000000003", std::nullopt, "0", "full"}}));
    // Proves the widened rule by use and also leaves this row at "readonly". Step 29 then has two
    // values other than "full" to reset.
    EXPECT_EQ(c.try_exec("UPDATE practitioners SET titulaire_access = 'readonly' WHERE id = "
                         "'00000000-0000-4000-a000-000000000003'"),
              "");
    // Without a WHERE the statement touches each row, and the first one refused undoes it
    // entirely. The levels set above are unchanged when the last steps run.
    EXPECT_NE(c.try_exec("UPDATE practitioners SET titulaire_access = 'partial'"), "");

    // Step 29 opens every practitioner's files to the titulaire again.
    c.migrate_all();
    EXPECT_EQ(c.one("SELECT group_concat(titulaire_access) FROM practitioners"), "full,full,full");
    // The underscore in LIKE stands for any one character. The count of 1 is pin_hash, so
    // pin_failures must have been dropped on the way.
    EXPECT_EQ(c.one("SELECT count(*) FROM pragma_table_info('practitioners') WHERE name LIKE 'pin_%'"), "1");
}

// Rows from before ownership existed get a NULL owner, which means shared, and not the seeded
// practitioner's id as in the other tables. They keep their ids, and the template also keeps its
// two timestamps through the change of table shape.
TEST(MigrationSteps, ExistingContactsAndTemplatesBecomeShared) {
    TempDir dir;
    Conn c(dir.path() / "talvero.db");
    c.migrate_to(28);
    c.exec(R"(
INSERT INTO practitioners (id, display_name, role) VALUES ('00000000-0000-4000-a000-000000000002', 'Léa Roux', 'collaborateur');
INSERT INTO contacts (id, name, rpps) VALUES ('88888888-8888-4888-a888-888888888881', 'Dr Blanc', '10003456789');
INSERT INTO contacts (id, name) VALUES ('88888888-8888-4888-a888-888888888882', 'Kiné');
INSERT INTO text_templates (id, category, shortcut, content, created_at, updated_at)
  VALUES ('99999999-9999-4999-a999-999999999991', 'advice', 'eau', 'Boire de l''eau', '2022-01-01 00:00:00', '2022-02-02 00:00:00');
)");
    c.migrate_all();
    EXPECT_EQ(c.rows("SELECT id, practitioner_id FROM contacts ORDER BY id"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {"88888888-8888-4888-a888-888888888881", std::nullopt},
                  {"88888888-8888-4888-a888-888888888882", std::nullopt}}));
    // SELECT * follows the final column order, with the owner between content and created_at. The
    // doubled quote in the insert is SQL's escape, so one apostrophe is stored.
    EXPECT_EQ(c.rows("SELECT * FROM text_templates"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {"99999999-9999-4999-a999-999999999991", "advice", "eau", "Boire de l'eau", std::nullopt,
                   "2022-01-01 00:00:00", "2022-02-02 00:00:00"}}));
    // The shared book and a practitioner's own book are distinct.
    EXPECT_EQ(c.try_exec("INSERT INTO contacts (id, name, rpps, practitioner_id) VALUES "
                         "('88888888-8888-4888-a888-888888888883', 'Dr Blanc', '10003456789', "
                         "'00000000-0000-4000-a000-000000000002')"),
              "");
    // The same category and shortcut as the shared template are accepted because the owner
    // differs. This runs on migrated rows, where the unique index was built over existing data.
    EXPECT_EQ(c.try_exec("INSERT INTO text_templates (id, category, shortcut, content, practitioner_id) VALUES "
                         "('99999999-9999-4999-a999-999999999992', 'advice', 'eau', 'x', "
                         "'00000000-0000-4000-a000-000000000002')"),
              "");
    EXPECT_EQ(c.one("SELECT count(*) FROM pragma_foreign_key_check"), "0");
}

// Step 32 adds the part before tax. A payment that is already there takes its full amount, 12000
// out of 12000, while one entered afterwards with 10000 keeps that figure to the end. If the fill
// ran again in a later step, the second row would become 12000 too.
TEST(MigrationSteps, FeePaymentsTakeTheirAmountBeforeTax) {
    TempDir dir;
    Conn c(dir.path() / "talvero.db");
    c.migrate_to(31);
    c.exec(fmt::format(R"(
INSERT INTO fee_payments (id, practitioner_id, period_start, amount_cents, paid_date)
  VALUES ('aaaaaaaa-aaaa-4aaa-aaaa-aaaaaaaaaaa1', '{0}', '2024-01-01', 12000, '2024-02-05');
)",
                       TIT));
    // The pause is needed because ht_cents doesn't exist before this step, so the second payment
    // can't be entered earlier.
    c.migrate_to(32);
    // Entered after step 32 with its own part before tax: later steps leave it.
    c.exec(fmt::format(R"(
INSERT INTO fee_payments (id, practitioner_id, period_start, amount_cents, paid_date, ht_cents)
  VALUES ('aaaaaaaa-aaaa-4aaa-aaaa-aaaaaaaaaaa2', '{0}', '2024-02-01', 12000, '2024-03-05', 10000);
)",
                       TIT));
    c.migrate_all();
    EXPECT_EQ(c.rows("SELECT id, amount_cents, ht_cents, treatment FROM fee_payments ORDER BY id"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {"aaaaaaaa-aaaa-4aaa-aaaa-aaaaaaaaaaa1", "12000", "12000", "taxable"},
                  {"aaaaaaaa-aaaa-4aaa-aaaa-aaaaaaaaaaa2", "12000", "10000", "taxable"}}));
}

// Step 38 has to derive a periodicity for statements that never stored one, using their first and
// last day. From 2026-02-15 to 2026-02-28 the month is the same, giving "monthly"; from 2026-04-01
// to 2026-05-20 it changes, giving "quarterly", although the days don't fill a quarter.
TEST(MigrationSteps, FeeStatementsTakeThePeriodicityTheirDaysShow) {
    TempDir dir;
    Conn c(dir.path() / "talvero.db");
    c.migrate_to(37);
    // The four rows include a draft, a validated and a cancelled statement, so the result must not
    // depend on status. Each has its own first day because a practitioner may hold one statement
    // per period_start.
    c.exec(R"(
INSERT INTO practitioners (id, display_name, role) VALUES ('00000000-0000-4000-a000-000000000002', 'Léa Roux', 'collaborateur');
INSERT INTO fee_statements (id, practitioner_id, kind, collects, period_start, period_end, status) VALUES
  ('aaaaaaaa-aaaa-4aaa-aaaa-aaaaaaaaaaa1', '00000000-0000-4000-a000-000000000002', 'collaboration', 'praticien', '2026-02-15', '2026-02-28', 'brouillon'),
  ('aaaaaaaa-aaaa-4aaa-aaaa-aaaaaaaaaaa2', '00000000-0000-4000-a000-000000000002', 'collaboration', 'praticien', '2026-03-01', '2026-03-31', 'validee'),
  ('aaaaaaaa-aaaa-4aaa-aaaa-aaaaaaaaaaa3', '00000000-0000-4000-a000-000000000002', 'collaboration', 'praticien', '2026-04-01', '2026-05-20', 'annulee'),
  ('aaaaaaaa-aaaa-4aaa-aaaa-aaaaaaaaaaa4', '00000000-0000-4000-a000-000000000002', 'collaboration', 'praticien', '2026-05-21', '2026-06-30', 'brouillon');
)");
    c.migrate_all();
    // Days over two months can only be a quarter's; days within one month
    // are taken as a month's.
    EXPECT_EQ(c.rows("SELECT period_start, periodicity FROM fee_statements ORDER BY period_start"),
              (std::vector<std::vector<std::optional<std::string>>>{{"2026-02-15", "monthly"},
                                                                    {"2026-03-01", "monthly"},
                                                                    {"2026-04-01", "quarterly"},
                                                                    {"2026-05-21", "quarterly"}}));
}

// A file written by a later program may have a shape these steps don't know. The runner must
// refuse it before doing anything, including the call to the hook, and leave both the version and
// the content as they were.
TEST(MigrationSteps, FileFromANewerProgramIsRefusedUntouched) {
    TempDir dir;
    Conn c(dir.path() / "talvero.db");
    c.exec("PRAGMA user_version = 40");
    bool hook_called = false;
    auto r = migrations::run(c.get(), migrations::steps(), [&](std::uint32_t, std::uint32_t) {
        hook_called = true;
        return Result<void, DbError>{};
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DbError::Kind::TooNew);
    // The error carries both versions as numbers, in addition to its kind, so a caller can tell
    // the user about them without parsing the text.
    EXPECT_EQ(r.error().found, 40u);
    EXPECT_EQ(r.error().known, 39u);
    EXPECT_FALSE(hook_called);
    EXPECT_EQ(c.version(), 40u);
    // The file started out empty, so even one table here would mean a step had run in spite of the
    // refusal.
    EXPECT_EQ(c.one("SELECT count(*) FROM sqlite_master"), "0");
}

// Shows that the transaction is per step and not per run. Starting at 10, steps 11 to 17 are
// committed one by one, step 18 fails and is undone as a whole, and the next run takes up the work
// at 18.
TEST(MigrationSteps, FailingStepIsRolledBackAndRetriedAtNextRun) {
    TempDir dir;
    Conn c(dir.path() / "talvero.db");
    c.migrate_to(10);
    c.exec("INSERT INTO patients (id, first_name, last_name) VALUES ('11111111-1111-4111-a111-111111111111', 'Jean', 'Dupont')");
    // A stray table makes step 18 fail late, after it has already created,
    // renamed and copied several tables.
    c.exec("CREATE TABLE invoices_new (x INTEGER)");

    // Capturing has to be started before the run and ended right after it, because gtest allows
    // one capture of standard error at a time and the text written meanwhile is held back.
    testing::internal::CaptureStderr();
    auto r = migrations::run(c.get(), migrations::steps(), {});
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DbError::Kind::Migration);
    // The error text names the step by number and name but gives no SQL detail. It is compared in
    // full, so a change of wording in the runner needs one here.
    EXPECT_EQ(r.error().text, "migration 18 (praticiens) : une instruction de la base de données a échoué");
    // SQLite's own words, which name the stray table, go to standard error.
    EXPECT_NE(logged.find("invoices_new"), std::string::npos) << logged;

    // The version must match the shape of the file. If it had moved to 18 without the tables, the
    // next run would skip the step for good.
    EXPECT_EQ(c.version(), 17u);
    // These are names step 18 creates or renames to before it reaches the stray table. None may
    // remain, or the next attempt would fail on them.
    EXPECT_EQ(c.one("SELECT count(*) FROM sqlite_master WHERE name IN ('practitioners', 'billing_profile_old', "
                    "'billing_stamp_old')"),
              "0");
    // The id column belongs to the old shape of the profile, so its presence shows that the rename
    // was undone and the original table is back.
    EXPECT_EQ(c.one("SELECT count(*) FROM pragma_table_info('billing_profile') WHERE name = 'id'"), "1");
    // ALTER TABLE is undone by a rollback in SQLite like any other change, so the new column must
    // be gone again as well.
    EXPECT_EQ(c.one("SELECT count(*) FROM pragma_table_info('patients') WHERE name = 'owner_practitioner_id'"), "0");
    EXPECT_EQ(c.one("SELECT mentions FROM billing_profile"), NEW_MENTION);  // steps 11 to 17 stay

    // Removes the obstacle and nothing else. The second run must succeed on the file just as the
    // rollback left it, without any further repair.
    c.exec("DROP TABLE invoices_new");
    auto again = migrations::run(c.get(), migrations::steps(), {});
    ASSERT_TRUE(again.ok()) << again.error().text;
    EXPECT_EQ(c.version(), 39u);
    // The patient was inserted at version 10 and came through the failed attempt and the retry,
    // and now has the seeded practitioner as its owner.
    EXPECT_EQ(c.one("SELECT owner_practitioner_id FROM patients"), TIT);
}

}  // namespace
}  // namespace zuvi
