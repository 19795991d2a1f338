/*
 * Reads, checks and stores practitioner profiles, and answers which of them can be used on a given
 * day. A form goes from JSON through the form reader, which checks only shape and types, then
 * through validation, which applies the cabinet's rules against the database, and only then into
 * an INSERT or UPDATE. Writes to an existing profile first load it by id, so an unknown id fails
 * before anything changes. Changing rights withdraws the reviewed mark, and the profile stops
 * being usable until the rights are confirmed again. The functions keep no state of their own;
 * they work on the Db they are given.
 */
#include "practitioners/practitioners.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "accounting/accounting.hpp"
#include "db/activity.hpp"
#include "db/data.hpp"
#include "fees/fees.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"
#include "base/text.hpp"

namespace zuvi {
namespace practitioners {

using records::text_of;
using records::opt_text_of;
using records::flag_of;
using records::opt_json;

namespace {

constexpr const char* kEntity = "profil";
constexpr const char* kTitulaire = "titulaire";

// ---- the form reader ----------------------------------------------------------

enum class FieldKind { RequiredText, Text, Date, Flag };

struct FieldSpec {
    const char* name;
    FieldKind kind;
};

// The order is part of the contract: the array form of the input is read by position, and assign
// picks the target member by the same index. Inserting or moving a row means changing the switch
// in assign too.
constexpr std::array<FieldSpec, 13> kFields{{
    {"display_name", FieldKind::RequiredText},
    {"role", FieldKind::RequiredText},
    {"initials", FieldKind::Text},
    {"start_date", FieldKind::Date},
    {"end_date", FieldKind::Date},
    {"patients_scope", FieldKind::RequiredText},
    {"history_shared", FieldKind::Flag},
    {"history_write", FieldKind::Flag},
    {"agenda_scope", FieldKind::RequiredText},
    {"compta_scope", FieldKind::RequiredText},
    {"contacts_scope", FieldKind::Text},
    {"templates_scope", FieldKind::Text},
    {"titulaire_access", FieldKind::Text},
}};

// Built from kFields, so the error for an unknown key lists the accepted names without a second
// list to maintain.
std::string expected_fields() {
    std::string out;
    for (const auto& f : kFields) {
        if (!out.empty()) out += ", ";
        out += fmt::format("`{}`", f.name);
    }
    return out;
}

// Stores one present value into its field, or says why it cannot.
std::optional<std::string> assign(PractitionerInput& in, std::size_t index, const Json& v) {
    const FieldSpec& f = kFields[index];
    auto wrong = [&](const char* expected) {
        return std::optional<std::string>(
            fmt::format("field `{}`: invalid type: {}, expected {}", f.name, jsonio::type_name(v), expected));
    };
    // The first switch sets exactly one of these pointers. The second dereferences the one that
    // matches the field's kind without testing it, so a field's kind in kFields must agree with
    // the type of its member here.
    std::optional<std::string>* date = nullptr;
    bool* flag = nullptr;
    std::string* text = nullptr;
    switch (index) {
        case 0: text = &in.display_name; break;
        case 1: text = &in.role; break;
        case 2: text = &in.initials; break;
        case 3: date = &in.start_date; break;
        case 4: date = &in.end_date; break;
        case 5: text = &in.patients_scope; break;
        case 6: flag = &in.history_shared; break;
        case 7: flag = &in.history_write; break;
        case 8: text = &in.agenda_scope; break;
        case 9: text = &in.compta_scope; break;
        case 10: text = &in.contacts_scope; break;
        case 11: text = &in.templates_scope; break;
        default: text = &in.titulaire_access; break;
    }
    switch (f.kind) {
        case FieldKind::RequiredText:
        case FieldKind::Text:
            if (!v.is_string()) return wrong("a string");
            *text = v.get<std::string>();
            return std::nullopt;
        case FieldKind::Date:
            // Null clears a date, while a text or a flag refuses null. The text itself is stored
            // as received; whether it is a real date is checked in validate_input.
            if (v.is_null()) {
                date->reset();
                return std::nullopt;
            }
            if (!v.is_string()) return wrong("a string or null");
            *date = v.get<std::string>();
            return std::nullopt;
        case FieldKind::Flag:
            if (!v.is_boolean()) return wrong("a boolean");
            *flag = v.get<bool>();
            return std::nullopt;
    }
    return std::nullopt;
}

// ---- validation ---------------------------------------------------------------

bool is_capital_ascii(char c) { return c >= 'A' && c <= 'Z'; }

// The choice check with the default taken for an empty value.
DomainResult<std::string> choice_or(std::string_view label, const std::string& value,
                                    std::initializer_list<std::string_view> allowed, std::string_view fallback) {
    auto r = data::check_choice(label, data::OptText{value}, allowed);
    if (!r) return err(std::move(r).error());
    if (!r.value()) return std::string(fallback);
    return std::move(*r.value());
}

// ---- rows -----------------------------------------------------------------------

std::int64_t flag_param(bool b) { return b ? 1 : 0; }

// Days since 1970-01-01 in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the very end. The month term below then needs no leap-year case.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, 146097 days, and 719468 moves the origin to 1970-01-01. For that date y
    // is 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 gives 0.
    return era * 146097 + doe - 719468;
}

// Makes dates subtractable across months and years: 2025-04-03 minus 2025-03-28 gives 6.
std::int64_t day_number(std::string_view date) {
    const auto s = accounting::split_date(date);
    return days_from_civil(s.year, s.month, s.day);
}

}  // namespace

// ---- JSON forms -------------------------------------------------------------------

Json to_json(const Practitioner& p) {
    Json j = Json::object();
    j["id"] = p.id;
    j["display_name"] = p.display_name;
    j["role"] = p.role;
    j["initials"] = p.initials;
    j["active"] = p.active;
    j["start_date"] = opt_json(p.start_date);
    j["end_date"] = opt_json(p.end_date);
    j["patients_scope"] = p.patients_scope;
    j["history_shared"] = p.history_shared;
    j["history_write"] = p.history_write;
    j["agenda_scope"] = p.agenda_scope;
    j["compta_scope"] = p.compta_scope;
    j["contacts_scope"] = p.contacts_scope;
    j["templates_scope"] = p.templates_scope;
    j["titulaire_access"] = p.titulaire_access;
    j["rights_reviewed"] = p.rights_reviewed;
    // Only the presence of a code is given out; Practitioner does not carry the pin_hash text.
    j["has_pin"] = p.has_pin;
    j["must_change_code"] = p.must_change_code;
    return j;
}

Json to_json(const ClosingSoon& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["display_name"] = c.display_name;
    j["end_date"] = c.end_date;
    j["days_left"] = c.days_left;
    return j;
}

// The keys are the names in kFields and absent dates are written as null, so read_input accepts
// this object back.
Json to_json(const PractitionerInput& in) {
    Json j = Json::object();
    j["display_name"] = in.display_name;
    j["role"] = in.role;
    j["initials"] = in.initials;
    j["start_date"] = opt_json(in.start_date);
    j["end_date"] = opt_json(in.end_date);
    j["patients_scope"] = in.patients_scope;
    j["history_shared"] = in.history_shared;
    j["history_write"] = in.history_write;
    j["agenda_scope"] = in.agenda_scope;
    j["compta_scope"] = in.compta_scope;
    j["contacts_scope"] = in.contacts_scope;
    j["templates_scope"] = in.templates_scope;
    j["titulaire_access"] = in.titulaire_access;
    return j;
}

// ---- reading the form ---------------------------------------------------------------

Result<PractitionerInput, std::string> read_input(const Json& value) {
    PractitionerInput in;
    // Tracks which fields were given, since a default value in the input cannot be told from a
    // value that was sent.
    std::array<bool, kFields.size()> seen{};

    if (value.is_array()) {
        // A shorter array is accepted as long as it covers the required texts. The last of them,
        // compta_scope, is at index 9, so ten elements are enough and nine fail below with that
        // field missing.
        if (value.size() > kFields.size())
            return err(fmt::format("invalid length {}, expected at most {} elements", value.size(), kFields.size()));
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto why = assign(in, i, value[i])) return err(std::move(*why));
            seen[i] = true;
        }
    } else if (value.is_object()) {
        // Checked before the loop, so a repeated key is refused instead of one of its values being
        // picked.
        if (jsonio::has_duplicate(value)) return err(std::string("duplicate field in struct PractitionerInput"));
        for (const auto& [key, v] : value.items()) {
            std::size_t i = 0;
            while (i < kFields.size() && key != kFields[i].name) ++i;
            if (i == kFields.size())
                return err(fmt::format("unknown field `{}`, expected one of {}", key, expected_fields()));
            if (auto why = assign(in, i, v)) return err(std::move(*why));
            seen[i] = true;
        }
    } else {
        return err(fmt::format("invalid type: {}, expected struct PractitionerInput", jsonio::type_name(value)));
    }

    // Required here means present, not filled in: an empty text passes and is left to
    // validate_input. Other absent fields keep the value PractitionerInput starts with. The first
    // gap in kFields order is the one reported.
    for (std::size_t i = 0; i < kFields.size(); ++i)
        if (!seen[i] && kFields[i].kind == FieldKind::RequiredText)
            return err(fmt::format("missing field `{}`", kFields[i].name));
    return in;
}

// ---- validation ---------------------------------------------------------------------

DomainResult<PractitionerInput> validate_input(const Db& db, PractitionerInput input, const Practitioner* existing) {
    // The result is filled member by member from checked values, so a field added to
    // PractitionerInput has to be copied here or it is lost on every create and update.
    PractitionerInput out;

    auto name = data::require_text("Nom", data::OptText{input.display_name}, 120);
    if (!name) return err(std::move(name).error());
    out.display_name = std::move(name.value());

    auto role = data::check_choice("Rôle", data::OptText{input.role}, {"titulaire", "collaborateur", "remplacant"});
    if (!role) return err(std::move(role).error());
    // The role has no default, unlike the scopes further down: an empty one is an error.
    if (!role.value()) return err(data::field_error("Rôle", "obligatoire"));
    out.role = std::move(*role.value());

    // The titulaire's role is fixed both ways. Creation passes no existing profile, so it can
    // never add a titulaire; an update can neither promote another profile nor demote the
    // titulaire.
    const bool existing_is_titulaire = existing && existing->role == kTitulaire;
    if (out.role == kTitulaire && !existing_is_titulaire)
        return err(data::field_error("Rôle", "il n'y a qu'un titulaire"));
    if (existing_is_titulaire && out.role != kTitulaire)
        return err(data::field_error("Rôle", "le titulaire ne change pas de rôle"));

    // Normalised before the shape check and both lookups, so " ab " is tested and stored as "AB"
    // and cannot coexist with an "AB" held by another profile.
    out.initials = text::to_upper(text::trim(input.initials));
    if (out.role == kTitulaire) {
        if (!out.initials.empty())
            return err(data::field_error("Initiales", "le titulaire n'en a pas : sa série reste AAAA-NNNNNN"));
    } else {
        // Only A to Z pass, so bytes and characters count alike.
        const bool shaped = out.initials.size() >= 2 && out.initials.size() <= 4 &&
                            std::all_of(out.initials.begin(), out.initials.end(), is_capital_ascii);
        if (!shaped)
            return err(data::field_error(
                "Initiales", "2 à 4 lettres sans accent (elles forment la série de factures AAAA-XX-NNNNNN)"));
        // The loop skips the profile being edited, otherwise saving it with unchanged initials
        // would be refused as a duplicate of itself.
        auto rows = db::query(db, "SELECT id FROM practitioners WHERE initials = ?1", {Json(out.initials)});
        if (!rows) return err(domain::from_db_error(rows.error()));
        for (const Row& r : rows.value()) {
            if (existing && text_of(r, "id") == existing->id) continue;
            return err(data::field_error("Initiales", "déjà prises par un autre profil"));
        }
        // Numbers stay once issued, cancelled ones too, whoever holds the
        // initials now: a series under initials another profile has issued
        // with would run into its numbers.
        auto issued = db::query(db,
                                "SELECT 1 FROM invoices WHERE invoice_number GLOB ?1 AND practitioner_id <> ?2 LIMIT 1",
                                {Json("[0-9][0-9][0-9][0-9]-" + out.initials + "-*"),
                                 Json(existing ? existing->id : std::string())});
        // The initials are plain capitals by now, so they bring no wildcard into the GLOB pattern.
        // For "AB", the number 2025-AB-000012 matches, while the titulaire's form 2025-000012 does
        // not.
        if (!issued) return err(domain::from_db_error(issued.error()));
        if (!issued->empty())
            return err(data::field_error("Initiales",
                                         "elles figurent déjà dans les numéros de factures d'un autre profil"));
    }

    auto start = data::optional_text("Début", input.start_date, 10, false);
    if (!start) return err(std::move(start).error());
    auto end = data::optional_text("Fin", input.end_date, 10, false);
    if (!end) return err(std::move(end).error());
    if (start.value() && !data::parse_date(*start.value()))
        return err(data::field_error("Début", "date attendue au format AAAA-MM-JJ"));
    if (end.value() && !data::parse_date(*end.value()))
        return err(data::field_error("Fin", "date attendue au format AAAA-MM-JJ"));
    // Dates in the form AAAA-MM-JJ sort as text in calendar order, so comparing the strings is
    // enough. The same day for start and end is allowed, and either bound may be absent.
    if (start.value() && end.value() && *end.value() < *start.value())
        return err(data::field_error("Fin", "antérieure au début"));
    out.start_date = std::move(start.value());
    out.end_date = std::move(end.value());

    // An empty scope takes the last argument as its default, which is how a required but empty
    // text from read_input ends up. An unlisted value is an error, not the default.
    auto patients = choice_or("Droit sur les dossiers", input.patients_scope, {"own", "read", "write"}, "read");
    if (!patients) return err(std::move(patients).error());
    auto agenda = choice_or("Droit sur l'agenda", input.agenda_scope, {"none", "read", "write"}, "none");
    if (!agenda) return err(std::move(agenda).error());
    auto compta = choice_or("Droit sur la comptabilité", input.compta_scope, {"own", "none"}, "own");
    if (!compta) return err(std::move(compta).error());
    auto contacts = choice_or("Droit sur les contacts", input.contacts_scope, {"none", "read", "write"}, "read");
    if (!contacts) return err(std::move(contacts).error());
    auto templates = choice_or("Droit sur les modèles", input.templates_scope, {"none", "read", "write"}, "read");
    if (!templates) return err(std::move(templates).error());
    out.patients_scope = std::move(patients.value());
    out.agenda_scope = std::move(agenda.value());
    out.compta_scope = std::move(compta.value());
    out.contacts_scope = std::move(contacts.value());
    out.templates_scope = std::move(templates.value());

    // Whatever the form sent for this field is ignored and replaced. Since update compares the
    // validated value with the stored one, a profile holding another value counts as having its
    // rights changed at its next save.
    out.titulaire_access = "full";
    out.history_shared = input.history_shared;
    // Writing in the history depends on sharing it: a form with sharing off and writing on is
    // stored with both off, without an error.
    out.history_write = input.history_write && input.history_shared;
    return out;
}

// ---- rows and reads -------------------------------------------------------------------

Practitioner from_row(const Row& row) {
    Practitioner p;
    p.id = text_of(row, "id");
    p.display_name = text_of(row, "display_name");
    p.role = text_of(row, "role");
    p.initials = text_of(row, "initials");
    p.active = flag_of(row, "active");
    p.start_date = opt_text_of(row, "start_date");
    p.end_date = opt_text_of(row, "end_date");
    p.patients_scope = text_of(row, "patients_scope");
    p.history_shared = flag_of(row, "history_shared");
    p.history_write = flag_of(row, "history_write");
    p.agenda_scope = text_of(row, "agenda_scope");
    p.compta_scope = text_of(row, "compta_scope");
    p.contacts_scope = text_of(row, "contacts_scope");
    p.templates_scope = text_of(row, "templates_scope");
    p.titulaire_access = text_of(row, "titulaire_access");
    p.rights_reviewed = flag_of(row, "rights_reviewed");
    p.has_pin = opt_text_of(row, "pin_hash").has_value();
    p.must_change_code = flag_of(row, "must_change_code");
    return p;
}

DomainResult<std::vector<Practitioner>> list(const Db& db) {
    // The comparison yields 1 for the titulaire and 0 for the others, so DESC puts the titulaire
    // first. NOCASE folds ASCII letters only when ordering the names.
    auto rows = db::query(
        db, "SELECT * FROM practitioners ORDER BY (role = 'titulaire') DESC, display_name COLLATE NOCASE", {});
    if (!rows) return err(domain::from_db_error(rows.error()));
    std::vector<Practitioner> out;
    out.reserve(rows->size());
    for (const Row& r : rows.value()) out.push_back(from_row(r));
    return out;
}

DomainResult<Practitioner> get(const Db& db, std::string_view id) {
    // A malformed id gets the same NotFound as an unknown one, without a query. The functions that
    // change an existing profile go through here for their existence check.
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto rows = db::query(db, "SELECT * FROM practitioners WHERE id = ?1", {Json(std::string(id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return err(DomainError::not_found());
    return from_row(rows->front());
}

// ---- writes -------------------------------------------------------------------------------

DomainResult<Practitioner> create(const Db& db, PractitionerInput input) {
    auto valid = validate_input(db, std::move(input), nullptr);
    if (!valid) return err(std::move(valid).error());
    const PractitionerInput& in = valid.value();
    // The id is made before the savepoint because both inserts and the journal entry need the same
    // one.
    const std::string id = ids::new_id();

    // Both rows or neither: a profile without its billing profile would be
    // reported as failed while its initials stay taken.
    auto written = domain::in_savepoint<Unit>(db, [&]() -> DomainResult<Unit> {
        // The columns left out, such as active, rights_reviewed, must_change_code and pin_hash,
        // take the table's own defaults. That is why the profile is read back at the end rather
        // than built from the input.
        auto ins = db::execute(
            db,
            "INSERT INTO practitioners (id, display_name, role, initials, start_date, end_date, patients_scope, "
            "history_shared, agenda_scope, compta_scope, contacts_scope, templates_scope, titulaire_access, "
            "history_write) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
            {Json(id), Json(in.display_name), Json(in.role), Json(in.initials), opt_json(in.start_date),
             opt_json(in.end_date), Json(in.patients_scope), Json(flag_param(in.history_shared)),
             Json(in.agenda_scope), Json(in.compta_scope), Json(in.contacts_scope), Json(in.templates_scope),
             Json(in.titulaire_access), Json(flag_param(in.history_write))});
        if (!ins) return err(domain::from_db_error(ins.error()));
        auto billing = db::execute(db, "INSERT INTO billing_profile (practitioner_id, practitioner_name) VALUES (?1, ?2)",
                                   {Json(id), Json(in.display_name)});
        if (!billing) return err(domain::from_db_error(billing.error()));
        return Unit{};
    });
    if (!written) return err(std::move(written).error());

    // Logged after the savepoint has succeeded, so a creation that was undone leaves no entry in
    // the journal.
    activity::log(db, "créé", kEntity, id, in.display_name);
    return get(db, id);
}

DomainResult<Practitioner> update(const Db& db, std::string_view id, PractitionerInput input) {
    auto stored = get(db, id);
    if (!stored) return err(std::move(stored).error());
    // The profile as it was before the write. It serves to recognise its own initials during
    // validation and to detect changed rights, so it must be read before the UPDATE.
    const Practitioner& old = stored.value();

    auto valid = validate_input(db, std::move(input), &old);
    if (!valid) return err(std::move(valid).error());
    const PractitionerInput& in = valid.value();

    // Compares validated values, not the raw form, so a scope left empty that resolves to the
    // stored value is no change. Name, initials and dates are not rights: editing them keeps the
    // review.
    const bool rights_changed = in.patients_scope != old.patients_scope || in.history_shared != old.history_shared ||
                                in.history_write != old.history_write || in.agenda_scope != old.agenda_scope ||
                                in.compta_scope != old.compta_scope || in.contacts_scope != old.contacts_scope ||
                                in.templates_scope != old.templates_scope ||
                                in.titulaire_access != old.titulaire_access;

    // The profile and its fee relation move together: a refused relation
    // write must not leave a saved profile behind a reported failure.
    auto written = domain::in_savepoint<Unit>(db, [&]() -> DomainResult<Unit> {
        // Values bind by number, and ?13 to ?15 do not appear in order in the statement: the 13th
        // value is the changed-rights flag, the 14th titulaire_access, the 15th history_write.
        // When the flag is 1, any profile but the titulaire's loses its reviewed mark; otherwise
        // the mark stays as it was.
        auto upd = db::execute(
            db,
            "UPDATE practitioners SET display_name = ?2, role = ?3, initials = ?4, start_date = ?5, end_date = ?6, "
            "patients_scope = ?7, history_shared = ?8, agenda_scope = ?9, compta_scope = ?10, contacts_scope = ?11, "
            "templates_scope = ?12, titulaire_access = ?14, history_write = ?15, rights_reviewed = CASE WHEN ?13 = 1 "
            "AND role <> 'titulaire' THEN 0 ELSE rights_reviewed END WHERE id = ?1",
            {Json(old.id), Json(in.display_name), Json(in.role), Json(in.initials), opt_json(in.start_date),
             opt_json(in.end_date), Json(in.patients_scope), Json(flag_param(in.history_shared)),
             Json(in.agenda_scope), Json(in.compta_scope), Json(in.contacts_scope), Json(in.templates_scope),
             Json(flag_param(rights_changed)), Json(in.titulaire_access), Json(flag_param(in.history_write))});
        if (!upd) return err(domain::from_db_error(upd.error()));
        // Placed after the UPDATE and given only the id. An error here leaves the lambda as a
        // failure, so the journal entry below is not written either.
        ZUVI_TRY(fees::sync_relation_with_practitioner(db, old.id));
        return Unit{};
    });
    if (!written) return err(std::move(written).error());

    activity::log(db, "modifié", kEntity, old.id, in.display_name);
    return get(db, old.id);
}

DomainResult<Practitioner> set_active(const Db& db, std::string_view id, bool active) {
    auto stored = get(db, id);
    if (!stored) return err(std::move(stored).error());
    const Practitioner& p = stored.value();
    // Only deactivation is refused for the titulaire; the opposite call goes through.
    if (!active && p.role == kTitulaire) return err(data::field_error("Profil", "le titulaire ne se désactive pas"));

    // Only the flag moves. A reactivated profile whose dates are past or whose rights await review
    // is still refused by is_usable_on. Setting the value it already has also succeeds and is
    // journalled.
    auto upd = db::execute(db, "UPDATE practitioners SET active = ?2 WHERE id = ?1",
                           {Json(p.id), Json(flag_param(active))});
    if (!upd) return err(domain::from_db_error(upd.error()));
    activity::log(db, active ? "réactivé" : "désactivé", kEntity, p.id, p.display_name);
    return get(db, p.id);
}

// The counterpart of the reset in update: it sets the reviewed mark again, without which
// is_usable_on refuses the profile.
DomainResult<Practitioner> confirm_rights(const Db& db, std::string_view id) {
    auto stored = get(db, id);
    if (!stored) return err(std::move(stored).error());

    auto upd = db::execute(db, "UPDATE practitioners SET rights_reviewed = 1 WHERE id = ?1", {Json(stored->id)});
    if (!upd) return err(domain::from_db_error(upd.error()));
    // Read back before logging, so a failed read returns its error and no journal entry is
    // written.
    auto after = get(db, stored->id);
    if (!after) return after;
    activity::log(db, "droits relus", kEntity, after->id, after->display_name);
    return after;
}

Result<void, DomainError> mark_code_reset(const Db& db, std::string_view id, bool must_change) {
    auto stored = get(db, id);
    if (!stored) return err(std::move(stored).error());
    // The column receives a fixed word, not anything derived from a code; being non-null, it makes
    // from_row report has_pin as true. Both columns change in one statement, so a code is never
    // marked present with the old must_change_code. Nothing is journalled here.
    auto upd = db::execute(db, "UPDATE practitioners SET pin_hash = 'coffre', must_change_code = ?2 WHERE id = ?1",
                           {Json(stored->id), Json(flag_param(must_change))});
    if (!upd) return err(domain::from_db_error(upd.error()));
    return {};
}

// ---- days ---------------------------------------------------------------------------------

bool is_usable_on(const Practitioner& p, std::string_view day) {
    // Both bounds are inclusive and a missing one is open. With an end date of 2025-06-30 the
    // profile is usable on that day and refused on 2025-07-01. The comparison is textual, so `day`
    // must be in the form AAAA-MM-JJ.
    if (!p.active || !p.rights_reviewed) return false;
    if (p.start_date && std::string_view(*p.start_date) > day) return false;
    if (p.end_date && std::string_view(*p.end_date) < day) return false;
    return true;
}

DomainResult<std::vector<ClosingSoon>> closing_soon(const Db& db, std::string_view today) {
    const std::int64_t today_n = day_number(today);
    auto all = list(db);
    if (!all) return err(std::move(all).error());

    std::vector<ClosingSoon> out;
    for (const Practitioner& p : all.value()) {
        // Beyond the titulaire and profiles without an end, this drops those inactive, awaiting
        // review, not yet started or already ended, so a notice concerns only someone who can work
        // today.
        if (p.role == kTitulaire || !p.end_date || !is_usable_on(p, today)) continue;
        const std::int64_t left = day_number(*p.end_date) - today_n;
        // Kept from 0, the last day being today, to 7 days ahead. For today 2025-03-28, an end on
        // 2025-04-04 gives 7 and is kept; 2025-04-05 gives 8 and is left out.
        if (left < 0 || left > 7) continue;
        out.push_back({p.id, p.display_name, *p.end_date, left});
    }
    // The nearest end comes first, then the name compared byte by byte. Being stable, the sort
    // leaves equal pairs in the order list returned them.
    std::stable_sort(out.begin(), out.end(), [](const ClosingSoon& a, const ClosingSoon& b) {
        if (a.days_left != b.days_left) return a.days_left < b.days_left;
        return a.display_name < b.display_name;
    });
    return out;
}

}  // namespace practitioners

namespace db {

// Returns false both when the query fails and when no profile has the id, and in either case the
// acting practitioner stays as it was. Existence is the only condition tested; activity, dates and
// review belong to is_usable_on.
bool set_acting_practitioner(Db& db, std::string_view id) {
    auto rows = query(db, "SELECT 1 FROM practitioners WHERE id = ?1", {Json(std::string(id))});
    if (!rows || rows->empty()) return false;
    db.set_acting_practitioner(std::string(id));
    return true;
}

}  // namespace db
}  // namespace zuvi
