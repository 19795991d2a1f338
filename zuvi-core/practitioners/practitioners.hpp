#pragma once
// Practitioner profiles: the record, the form the page sends, its checks, and
// the store of the `practitioners` table. Every function taking a Db runs
// under the session lock its caller holds; none checks rights itself (the
// administration commands pass the titulaire gate first).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace zuvi {

// One profile as the rest of the system and the page see it.
struct Practitioner {
    std::string id;
    std::string display_name;
    std::string role;      // "titulaire", "collaborateur", "remplacant"
    std::string initials;  // empty for the titulaire
    bool active = true;
    std::optional<std::string> start_date;  // first usable day
    std::optional<std::string> end_date;    // last usable day
    std::string patients_scope;
    bool history_shared = false;
    bool history_write = false;
    std::string agenda_scope;
    std::string compta_scope;
    std::string contacts_scope;
    std::string templates_scope;
    std::string titulaire_access;
    bool rights_reviewed = false;
    bool has_pin = false;
    bool must_change_code = false;
};

// A usable profile whose end date falls within the coming week.
struct ClosingSoon {
    std::string id;
    std::string display_name;
    std::string end_date;
    std::int64_t days_left = 0;  // 0 to 7
};

// The form of a profile, raw as read; validate_input gives its stored form.
struct PractitionerInput {
    std::string display_name;
    std::string role;
    std::string initials;
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::string patients_scope;
    bool history_shared = false;
    bool history_write = false;
    std::string agenda_scope;
    std::string compta_scope;
    std::string contacts_scope = "read";
    std::string templates_scope = "read";
    std::string titulaire_access = "full";
};

namespace practitioners {

// JSON forms: the fields as keys in record order, flags as booleans, an
// absent date as null.
Json to_json(const Practitioner& p);
Json to_json(const ClosingSoon& c);
Json to_json(const PractitionerInput& in);

// Strict reader of the form: a JSON object (or an array in field order).
// Refuses a missing required field, a repeated or unknown field and a value
// of the wrong type (null only for the two dates). The error is the reason
// shown after the command channel's invalid-args prefix.
[[nodiscard]] Result<PractitionerInput, std::string> read_input(const Json& value);

// Checks and normalises a form, stopping at the first failing field.
// `existing` is the stored profile being changed (borrowed), or null when a
// profile is created. Reads the profiles and the invoice numbers for the
// initials (those another profile holds or has issued with are refused);
// writes nothing.
[[nodiscard]] DomainResult<PractitionerInput> validate_input(const Db& db, PractitionerInput input,
                                                             const Practitioner* existing);

// One row of "SELECT * FROM practitioners" as a record; never fails.
Practitioner from_row(const Row& row);

// Every profile, the titulaire first, then by name (ASCII case ignored).
[[nodiscard]] DomainResult<std::vector<Practitioner>> list(const Db& db);
// NotFound for a malformed id (no query) or a missing row.
[[nodiscard]] DomainResult<Practitioner> get(const Db& db, std::string_view id);

// Validates, then writes the profile and its billing-profile row together
// (both or neither), journals "créé" and returns the stored profile. The
// code slot is the caller's step, followed by mark_code_reset(true).
[[nodiscard]] DomainResult<Practitioner> create(const Db& db, PractitionerInput input);
// Validates against the stored profile, writes it and brings the
// practitioner's fee relation in line, both in one transaction: when the
// relation cannot be written the profile stays as it was. A change of rights
// clears rights_reviewed (never the titulaire's). Journals "modifié".
[[nodiscard]] DomainResult<Practitioner> update(const Db& db, std::string_view id, PractitionerInput input);
// Refuses to deactivate the titulaire. Journals "désactivé" or "réactivé".
[[nodiscard]] DomainResult<Practitioner> set_active(const Db& db, std::string_view id, bool active);
// Marks the rights as reviewed, even when they already were; journals "droits relus".
[[nodiscard]] DomainResult<Practitioner> confirm_rights(const Db& db, std::string_view id);
// Records that the profile has a code slot; `must_change` when the titulaire
// gave the code. Not journalled.
[[nodiscard]] Result<void, DomainError> mark_code_reset(const Db& db, std::string_view id, bool must_change);

// Usable profiles other than the titulaire's whose end date is 0 to 7 days
// after `today` ("AAAA-MM-JJ"), nearest first, then by name in byte order.
[[nodiscard]] DomainResult<std::vector<ClosingSoon>> closing_soon(const Db& db, std::string_view today);

// Active, rights reviewed, and `day` within its dates (both inclusive).
bool is_usable_on(const Practitioner& p, std::string_view day);

}  // namespace practitioners

namespace db {
// Makes `id` the acting practitioner when a profile has that id; false (and
// nothing changed) when none has or the query fails. Takes the Db's acting
// mutex only while the id is replaced.
bool set_acting_practitioner(Db& db, std::string_view id);
}  // namespace db

}  // namespace zuvi
