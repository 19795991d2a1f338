#pragma once
// Consultation notes: the record, the form and its checks, the JSON form, and
// the operations under the author, history and read-only rules. Every
// function taking a Db runs under the session lock its caller holds and acts
// for the Db's acting practitioner; none takes a lock of its own.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace zuvi {

// One note as stored (the follow-up mark follow_up_done_at is not part of it).
struct Consultation {
    std::string id;
    std::string patient_id;
    std::string practitioner_id;
    std::string consultation_date;
    std::optional<std::string> reason;
    std::optional<std::string> reason_category;
    std::optional<std::string> anamnesis_text;
    std::optional<std::string> clinical_assessment;
    std::optional<std::string> treatment_performed;
    std::optional<std::string> advice_given;
    std::optional<std::string> follow_up_date;
    std::string status;
    std::string note_mode;
    std::string triage_answers;  // the JSON text as stored
    std::string created_at;
    std::string updated_at;
};

// The form as sent: texts untouched; validate_input trims and checks them.
struct ConsultationInput {
    std::string consultation_date;
    std::optional<std::string> reason;
    std::optional<std::string> reason_category;
    std::optional<std::string> anamnesis_text;
    std::optional<std::string> clinical_assessment;
    std::optional<std::string> treatment_performed;
    std::optional<std::string> advice_given;
    std::optional<std::string> follow_up_date;
    std::string status = "final";
    std::string note_mode = "clinical";
    std::string triage_answers = "{}";
};

namespace consultations {

// The 11 form fields, which are also the columns written, in their fixed order.
inline constexpr std::array<std::string_view, 11> kInputColumns = {
    "consultation_date", "reason",       "reason_category", "anamnesis_text", "clinical_assessment",
    "treatment_performed", "advice_given", "follow_up_date", "status",         "note_mode",
    "triage_answers"};

// Bounds of the texts, which the page holds as the user types.
inline constexpr std::size_t kReasonMaxChars = 500;
inline constexpr std::size_t kNoteMaxChars = 100000;

inline constexpr const char* kOtherAuthor =
    "Cette consultation a été faite par un autre praticien : vous ne pouvez pas la modifier.";

// Strict reader of the form: an object by key or an array of 1 to 11 values
// in field order. Refuses an unknown key, a repeated key, a missing date,
// null where a text is required and a value of another type.
std::optional<ConsultationInput> input_from_json(const Json& value);
Json input_to_json(const ConsultationInput& in);

// A row of db::query into a record, by column name; unknown columns skipped.
// Database("ligne illisible") for a row that does not fit.
[[nodiscard]] DomainResult<Consultation> decode_row(Row row);
// 16 keys in record order; absent texts as null; the answers as a string.
Json to_json(const Consultation& c);

// The 11 stored values in column order, or the first field's Invalid.
// Both dates may lie after `today`.
[[nodiscard]] DomainResult<std::vector<Json>> validate_input(ConsultationInput input, std::string_view today);

// Whether the acting practitioner may change or delete the note: its author,
// a practitioner with both history rights, or the titulaire unless the
// patient's owner or the author keeps their files read-only to it.
[[nodiscard]] Result<void, DomainError> check_writable(const Db& db, const Consultation& c);

// One note; NotFound for a malformed, missing or hidden id alike.
[[nodiscard]] DomainResult<Consultation> get(const Db& db, std::string_view id);
// The patient's visible notes, newest first; NotFound for a hidden patient.
[[nodiscard]] DomainResult<std::vector<Consultation>> list_for_patient(const Db& db, std::string_view patient_id);
// Anyone who sees the patient may add a note (the titulaire not on a file
// read-only to it); the acting practitioner is the author. Journals "créée".
[[nodiscard]] DomainResult<Consultation> create(const Db& db, std::string_view patient_id, ConsultationInput input,
                                                std::string_view today);
// Rewrites the 11 columns; clears the follow-up mark when the follow-up date
// changes. Journals "modifiée".
[[nodiscard]] DomainResult<Consultation> update(const Db& db, std::string_view id, ConsultationInput input,
                                                std::string_view today);
// Journals "supprimée" once the row is gone.
[[nodiscard]] Result<void, DomainError> remove(const Db& db, std::string_view id);

}  // namespace consultations
}  // namespace zuvi
