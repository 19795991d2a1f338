#pragma once
// Appointments: the record, the form and its checks, the JSON form, and the
// reads and writes under the agenda rights. Every function taking a Db runs
// under the session lock its caller holds and acts for the Db's acting
// practitioner; none takes a lock of its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/access.hpp"
#include "db/db.hpp"

namespace zuvi {

// One appointment as stored. Field order is the order of its JSON form.
struct Appointment {
    std::string id;
    std::string practitioner_id;  // empty when the row lacks the column
    std::optional<std::string> patient_id;
    std::string who;
    std::string date;
    std::string start_time;
    std::int64_t duration_min = 0;
    std::optional<std::string> reason;
    std::optional<std::string> note;
    std::string status;
    std::optional<std::string> type_id;
    std::optional<std::string> reminder_sent_at;
    std::string created_at;
    std::string updated_at;
};

// The form as sent: nothing trimmed or checked yet (validate_input does that).
struct AppointmentInput {
    std::optional<std::string> patient_id;
    std::string who;
    std::string date;
    std::string start_time;
    std::int64_t duration_min = 0;
    std::optional<std::string> reason;
    std::optional<std::string> note;
    std::optional<std::string> status;
    std::optional<std::string> type_id;
};

namespace agenda {

// The nine form fields, which are also the columns written, in their fixed order.
inline constexpr std::array<std::string_view, 9> FORM_COLUMNS = {
    "patient_id", "who", "date", "start_time", "duration_min", "reason", "note", "status", "type_id"};

inline constexpr const char* kReservedName = "Rendez-vous réservé";
inline constexpr const char* kReadOnlyAgenda =
    "Cet agenda est en lecture seule pour vous : son praticien n'a pas donné d'accès en écriture.";
inline constexpr const char* kOtherAgenda =
    "Ce rendez-vous est dans l'agenda d'un autre praticien : vous ne pouvez pas le modifier.";

// Strict reader of the form: an object by key or an array of exactly nine
// values in field order. Refuses any other value, an unknown or repeated
// key, a missing or null required field, a value of another type and a
// duration that is not a whole number within 64 bits. No user text.
std::optional<AppointmentInput> input_from_json(const Json& value);

// The 14 keys in record order; absent fields as null. Takes the record by
// value so that a list being written out gives up its texts.
Json to_json(Appointment a);

// A whole row into a record, by column name; unknown columns skipped.
// Database("ligne illisible") for a row that does not fit.
[[nodiscard]] DomainResult<Appointment> decode_appointment(Row row);

// The nine stored values in FORM_COLUMNS order, or the first failing
// check's Invalid. Reads the patient file (under the acting practitioner's
// rights) and the type; writes nothing.
[[nodiscard]] DomainResult<std::vector<Json>> validate_input(const Db& db, AppointmentInput input);

// Whether the acting practitioner sees other practitioners' agendas: the
// titulaire, or the exact scopes "read" and "write". Any other stored value
// grants nothing.
bool sees_other_agendas(const access::AccessContext& ctx);

// A condition on `practitioner_id` limiting a query to the visible
// appointments, and the values it binds from ?first_param on. The acting
// practitioner's id is bound, never written into the statement.
struct Filter {
    std::string condition;
    std::vector<Json> params;
};
Filter visibility_filter(const access::AccessContext& ctx, std::size_t first_param);

// Passes when the acting practitioner may change or delete an appointment
// of `owner`; Invalid with one of the two refusals otherwise.
[[nodiscard]] Result<void, DomainError> check_writable(const access::AccessContext& ctx, std::string_view owner);

// For the titulaire, an appointment of a practitioner whose files are
// restricted to it comes back without patient, name, reason and note.
// Only the copy changes.
Appointment mask_reserved(const access::AccessContext& ctx, Appointment a);
bool is_masked_for(const access::AccessContext& ctx, const Appointment& a);

// One appointment, masked where the rule says so; NotFound for a malformed,
// missing or hidden id alike.
[[nodiscard]] DomainResult<Appointment> get(const Db& db, std::string_view id);
// The visible appointments from `from` to `to` (both included, every
// status), by date and start time, at most 1000.
[[nodiscard]] DomainResult<std::vector<Appointment>> list_between(const Db& db, std::string_view from,
                                                                  std::string_view to);
// The visible appointments linked to a visible patient, newest first, at
// most 1000. The titulaire does not get those of practitioners whose files
// are restricted to it.
[[nodiscard]] DomainResult<std::vector<Appointment>> list_for_patient(const Db& db, std::string_view patient_id);
// Into the acting practitioner's own agenda. Journals "créé".
[[nodiscard]] DomainResult<Appointment> create(const Db& db, AppointmentInput input);
// Rights first, then the form; rewrites the nine columns and clears the
// reminder mark when the date or start time changes. On an appointment the
// titulaire sees masked, the stored patient, name, reason and note stay.
// Journals "modifié".
[[nodiscard]] DomainResult<Appointment> update(const Db& db, std::string_view id, AppointmentInput input);
// Journals "supprimé" once the row is gone.
[[nodiscard]] Result<void, DomainError> remove(const Db& db, std::string_view id);

}  // namespace agenda
}  // namespace zuvi
