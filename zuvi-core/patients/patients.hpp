#pragma once
// Patient files: the records, their JSON forms, the checks of the form, the
// operations under the owner and read-only rules, and the patient list.
// Every function taking a Db runs under the session lock its caller holds and
// acts for the Db's acting practitioner; none takes a lock of its own, except
// core::patient_delete, which takes and releases the session lock itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core.hpp"
#include "db/db.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace zuvi {

using OptString = std::optional<std::string>;

// One whole file as stored. Field order is the order of its JSON form.
struct Patient {
    std::string id;
    std::string owner_practitioner_id;
    std::string first_name;
    std::string last_name;
    OptString date_of_birth;
    OptString sex;
    OptString phone;
    OptString email;
    OptString address_line;
    OptString postal_code;
    OptString city;
    OptString profession;
    OptString weight_kg;
    OptString height_cm;
    OptString emergency_contact_name;
    OptString emergency_contact_phone;
    OptString gp_name;
    OptString gp_first_name;
    OptString gp_phone;
    OptString gp_email;
    OptString history_medical;
    OptString history_surgical;
    OptString history_trauma;
    OptString history_family;
    OptString allergies;
    OptString current_treatments;
    OptString general_note;
    std::string created_at;
    std::string updated_at;
};

// One line of the patient list; the two last fields count and date the
// consultations the acting practitioner may see.
struct PatientSummary {
    std::string id;
    std::string first_name;
    std::string last_name;
    OptString date_of_birth;
    OptString sex;
    OptString city;
    std::int64_t consultation_count = 0;
    OptString last_consultation_date;
};

// The form as typed: nothing trimmed or checked yet (validate_input does that).
struct PatientInput {
    std::string first_name;
    std::string last_name;
    OptString date_of_birth;
    OptString sex;
    OptString phone;
    OptString email;
    OptString address_line;
    OptString postal_code;
    OptString city;
    OptString profession;
    OptString weight_kg;
    OptString height_cm;
    OptString emergency_contact_name;
    OptString emergency_contact_phone;
    OptString gp_name;
    OptString gp_first_name;
    OptString gp_phone;
    OptString gp_email;
    OptString history_medical;
    OptString history_surgical;
    OptString history_trauma;
    OptString history_family;
    OptString allergies;
    OptString current_treatments;
    OptString general_note;
};

namespace patients {

// The 25 form fields, which are also the columns written, in their fixed order.
inline constexpr std::array<std::string_view, 25> kInputColumns = {
    "first_name",         "last_name",         "date_of_birth",  "sex",
    "phone",              "email",             "address_line",   "postal_code",
    "city",               "profession",        "weight_kg",      "height_cm",
    "emergency_contact_name", "emergency_contact_phone", "gp_name", "gp_first_name",
    "gp_phone",           "gp_email",          "history_medical", "history_surgical",
    "history_trauma",     "history_family",    "allergies",      "current_treatments",
    "general_note"};

// The position of a summary column (exact bytes), or nothing.
std::optional<std::size_t> summary_field(std::string_view name);

// Strict reader of the form: an object by key or an array in field order.
// Refuses an unknown key, a missing or null name, a value of another type
// and an array of more than 25 values. A key the page's text repeated holds
// its last value and is read once. The failure carries no user text.
std::optional<PatientInput> patient_input_from_json(const Json& value);
// The same form as JSON, 25 keys, absent fields as null.
Json input_to_json(const PatientInput& in);

// A row of db::query into a record, by column name; unknown columns are
// skipped. Database("ligne illisible") for a row that does not fit.
[[nodiscard]] DomainResult<Patient> decode_row(Row row);
[[nodiscard]] DomainResult<PatientSummary> decode_summary_row(Row row);

// JSON forms: every key in record order, absent texts as null.
Json patient_to_json(const Patient& p);
Json summary_to_json(const PatientSummary& s);

// Weight and height: units and spaces dropped, decimal comma read as a
// point, range checked; the stored text, nothing when blank, or Invalid.
[[nodiscard]] DomainResult<OptString> parse_measure(std::string_view label, OptString value, double minimum,
                                                    double maximum, unsigned max_decimals);
// The 25 stored values in column order (text or null; the names never null),
// or the first field's Invalid. `today` bounds the date of birth.
[[nodiscard]] DomainResult<std::vector<Json>> validate_input(PatientInput input, std::string_view today);

// One file under the access rules; NotFound for a malformed, missing or
// hidden id alike.
[[nodiscard]] DomainResult<Patient> get(const Db& db, std::string_view id);
// Any practitioner may create; the acting practitioner becomes the owner.
// Journals "créé" after reading the file back.
[[nodiscard]] DomainResult<Patient> create(const Db& db, PatientInput input, std::string_view today);
// Rights first (read-only refusals even for an invalid form), then the form;
// rewrites the 25 columns. Journals "modifié".
[[nodiscard]] DomainResult<Patient> update(const Db& db, std::string_view id, PatientInput input,
                                           std::string_view today);
// Owner or titulaire (not when the owner's files are read-only to it). The
// consultations and documents go with the file. Journals "supprimé" once
// the row is gone. Makes no backup: core::patient_delete does.
[[nodiscard]] Result<void, DomainError> remove(const Db& db, std::string_view id);
// Every visible file, whole, alphabetical.
[[nodiscard]] DomainResult<std::vector<Patient>> list_all(const Db& db);

// The patient list: at most 500 visible files, filtered by at most five
// words of the search text (every word in first name, last name, city or
// phone, both sides folded by the connection's contains_lower), with the
// visible consultations counted and dated.
[[nodiscard]] DomainResult<std::vector<PatientSummary>> query_list(const Db& db, const OptString& search,
                                                                   bool recent);
// Alphabetical order.
[[nodiscard]] DomainResult<std::vector<PatientSummary>> list(const Db& db, const OptString& search);
// Latest visible consultation first, files without one last.
[[nodiscard]] DomainResult<std::vector<PatientSummary>> list_recent(const Db& db, const OptString& search);

// The words of a search text: its first 200 code points split at Unicode
// white space, at most five. Every search of user text takes its words
// here, so none is longer than those 200 code points.
std::vector<std::string> search_words(std::string_view search);

}  // namespace patients

namespace core {

// Deletes a patient file after a backup of kind "before deletion". Takes the
// session lock itself, three times: to check that the acting practitioner
// may delete the file (a refusal makes no backup), around the backup (inside
// create_backup), and to delete. The caller must not hold the lock. A backup
// of the same second already made is enough.
[[nodiscard]] Result<void, CoreError> patient_delete(CoreState& st, std::string_view id);

}  // namespace core
}  // namespace zuvi
