#include "agenda/agenda.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agenda/form.hpp"
#include "db/activity.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"
#include "patients/patients.hpp"

namespace zuvi::agenda {

namespace {

using Opt = std::optional<std::string>;
using AF = records::TextField<Appointment>;
using IF = records::TextField<AppointmentInput>;

constexpr std::size_t kListLimit = 1000;

// Every column but duration_min, which is read on its own.
const std::array<AF, 13> kFields = {{
    {"id", &Appointment::id, nullptr},
    {"practitioner_id", &Appointment::practitioner_id, nullptr},
    {"patient_id", nullptr, &Appointment::patient_id},
    {"who", &Appointment::who, nullptr},
    {"date", &Appointment::date, nullptr},
    {"start_time", &Appointment::start_time, nullptr},
    {"reason", nullptr, &Appointment::reason},
    {"note", nullptr, &Appointment::note},
    {"status", &Appointment::status, nullptr},
    {"type_id", nullptr, &Appointment::type_id},
    {"reminder_sent_at", nullptr, &Appointment::reminder_sent_at},
    {"created_at", &Appointment::created_at, nullptr},
    {"updated_at", &Appointment::updated_at, nullptr},
}};
// practitioner_id may be missing: rows written before practitioners existed.
constexpr std::array<std::size_t, 7> kRequiredColumns = {0, 3, 4, 5, 8, 11, 12};

// In FORM_COLUMNS order; the duration's entry has no member of its own.
const std::array<IF, 9> kInputFields = {{
    {"patient_id", nullptr, &AppointmentInput::patient_id},
    {"who", &AppointmentInput::who, nullptr},
    {"date", &AppointmentInput::date, nullptr},
    {"start_time", &AppointmentInput::start_time, nullptr},
    {"duration_min", nullptr, nullptr},
    {"reason", nullptr, &AppointmentInput::reason},
    {"note", nullptr, &AppointmentInput::note},
    {"status", nullptr, &AppointmentInput::status},
    {"type_id", nullptr, &AppointmentInput::type_id},
}};
constexpr std::array<std::size_t, 4> kRequiredInput = {1, 2, 3, 4};

// Positions of the validated values.
constexpr std::size_t kPatient = 0, kWho = 1, kDate = 2, kTime = 3, kDuration = 4, kReason = 5, kNote = 6,
                      kStatus = 7, kType = 8;

DomainError unreadable() { return DomainError::database("ligne illisible"); }

using records::opt_json;

std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

std::string journal_label(const Appointment& a) { return a.date + " " + a.start_time; }

// The stored row of a visible appointment, unmasked, with the rights it
// was read under.
struct Seen {
    Appointment stored;
    access::AccessContext ctx;
};

DomainResult<Seen> fetch(const Db& db, std::string_view id) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto rows = db::query(db, "SELECT * FROM appointments WHERE id = ?1", {Json(std::string(id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return err(DomainError::not_found());
    auto a = decode_appointment(std::move(rows->front()));
    if (!a) return err(std::move(a).error());
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    if (a->practitioner_id != ctx->practitioner_id && !sees_other_agendas(ctx.value()))
        return err(DomainError::not_found());
    return Seen{std::move(a.value()), std::move(ctx.value())};
}

DomainResult<std::vector<Appointment>> collect(const Db& db, const access::AccessContext& ctx, const std::string& sql,
                                               const std::vector<Json>& params) {
    auto rows = db::query(db, sql, params);
    if (!rows) return err(domain::from_db_error(rows.error()));
    return records::decode_all<Appointment>(std::move(rows.value()), [&ctx](Row r) -> DomainResult<Appointment> {
        auto a = decode_appointment(std::move(r));
        if (!a) return a;
        return mask_reserved(ctx, std::move(a.value()));
    });
}

// The optional ids of the form: absent or empty is none; otherwise the id
// must be canonical and pass `exists`.
template <class Exists>
DomainResult<Json> optional_reference(const Opt& id, std::string_view label, std::string_view reason, Exists exists) {
    if (!id || id->empty()) return Json(nullptr);
    if (!ids::is_well_formed(*id)) return err(data::field_error(label, reason));
    auto found = exists(*id);
    if (!found) return err(std::move(found).error());
    if (!found.value()) return err(data::field_error(label, reason));
    return Json(*id);
}

}  // namespace

// ---- the form, rows and replies --------------------------------------------------------

std::optional<AppointmentInput> input_from_json(const Json& value) {
    return form::read(value, kInputFields, kDuration, &AppointmentInput::duration_min, kRequiredInput);
}

Json to_json(const Appointment& a) {
    Json j = Json::object();
    j["id"] = a.id;
    j["practitioner_id"] = a.practitioner_id;
    j["patient_id"] = opt_json(a.patient_id);
    j["who"] = a.who;
    j["date"] = a.date;
    j["start_time"] = a.start_time;
    j["duration_min"] = a.duration_min;
    j["reason"] = opt_json(a.reason);
    j["note"] = opt_json(a.note);
    j["status"] = a.status;
    j["type_id"] = opt_json(a.type_id);
    j["reminder_sent_at"] = opt_json(a.reminder_sent_at);
    j["created_at"] = a.created_at;
    j["updated_at"] = a.updated_at;
    return j;
}

DomainResult<Appointment> decode_appointment(Row row) {
    auto a = form::decode_row(std::move(row), kFields, kRequiredColumns, "duration_min", &Appointment::duration_min);
    if (!a) return err(unreadable());
    return std::move(*a);
}

// ---- validation ------------------------------------------------------------------------

DomainResult<std::vector<Json>> validate_input(const Db& db, AppointmentInput input) {
    std::vector<Json> out(FORM_COLUMNS.size());

    auto patient = optional_reference(input.patient_id, "Patient", "dossier introuvable",
                                      [&db](const std::string& id) -> DomainResult<bool> {
                                          // Any failure of the read, a database fault included, is the field's.
                                          return patients::get(db, id).ok();
                                      });
    if (!patient) return err(std::move(patient).error());
    out[kPatient] = std::move(patient.value());

    auto type = optional_reference(input.type_id, "Type de rendez-vous", "type introuvable",
                                   [&db](const std::string& id) -> DomainResult<bool> {
                                       auto rows = db::query(db, "SELECT 1 FROM appointment_types WHERE id = ?1",
                                                             {Json(id)});
                                       if (!rows) return err(domain::from_db_error(rows.error()));
                                       return !rows->empty();
                                   });
    if (!type) return err(std::move(type).error());
    out[kType] = std::move(type.value());

    if (input.duration_min < 5 || input.duration_min > 480)
        return err(data::field_error("Durée", "entre 5 et 480 minutes"));
    out[kDuration] = input.duration_min;

    auto status = data::check_choice("Statut", input.status, {"planned", "done", "cancelled"});
    if (!status) return err(std::move(status).error());
    out[kStatus] = status.value().value_or("planned");

    auto date = data::optional_text("Date", input.date, 10, false);
    if (!date) return err(std::move(date).error());
    if (!date.value()) return err(data::field_error("Date", "obligatoire"));
    if (!data::parse_date(*date.value())) return err(data::field_error("Date", "date invalide"));
    out[kDate] = *date.value();

    auto who = data::require_text("Nom", input.who, 120);
    if (!who) return err(std::move(who).error());
    out[kWho] = std::move(who.value());

    auto time = data::check_time("Heure", input.start_time);
    if (!time) return err(std::move(time).error());
    out[kTime] = std::move(time.value());

    auto reason = data::optional_text("Motif", input.reason, 200, false);
    if (!reason) return err(std::move(reason).error());
    out[kReason] = opt_json(reason.value());

    auto note = data::optional_text("Note", input.note, 2000, true);
    if (!note) return err(std::move(note).error());
    out[kNote] = opt_json(note.value());
    return out;
}

// ---- rights ----------------------------------------------------------------------------

bool sees_other_agendas(const access::AccessContext& ctx) {
    return ctx.is_titulaire || ctx.agenda_scope == "read" || ctx.agenda_scope == "write";
}

Filter visibility_filter(const access::AccessContext& ctx, std::size_t first_param) {
    if (sees_other_agendas(ctx)) return {"1 = 1", {}};
    return {fmt::format("practitioner_id = ?{}", first_param), {Json(ctx.practitioner_id)}};
}

Result<void, DomainError> check_writable(const access::AccessContext& ctx, std::string_view owner) {
    if (owner == ctx.practitioner_id) return {};
    if (ctx.is_titulaire) {
        if (std::find(ctx.readonly_ids.begin(), ctx.readonly_ids.end(), owner) != ctx.readonly_ids.end())
            return err(DomainError::invalid(kReadOnlyAgenda));
        return {};
    }
    if (ctx.agenda_scope == "write") return {};
    return err(DomainError::invalid(kOtherAgenda));
}

bool is_masked_for(const access::AccessContext& ctx, const Appointment& a) {
    return ctx.is_titulaire &&
           std::find(ctx.restricted_ids.begin(), ctx.restricted_ids.end(), a.practitioner_id) !=
               ctx.restricted_ids.end();
}

Appointment mask_reserved(const access::AccessContext& ctx, Appointment a) {
    if (!is_masked_for(ctx, a)) return a;
    a.patient_id.reset();
    a.who = kReservedName;
    a.reason.reset();
    a.note.reset();
    return a;
}

// ---- reads -----------------------------------------------------------------------------

DomainResult<Appointment> get(const Db& db, std::string_view id) {
    auto seen = fetch(db, id);
    if (!seen) return err(std::move(seen).error());
    return mask_reserved(seen->ctx, std::move(seen->stored));
}

DomainResult<std::vector<Appointment>> list_between(const Db& db, std::string_view from, std::string_view to) {
    if (!data::parse_date(from) || !data::parse_date(to)) return err(data::field_error("Période", "dates invalides"));
    if (from > to) return err(data::field_error("Période", "le début suit la fin"));
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    Filter f = visibility_filter(ctx.value(), 3);
    std::vector<Json> params = {Json(std::string(from)), Json(std::string(to))};
    for (auto& p : f.params) params.push_back(std::move(p));
    const std::string sql = fmt::format(
        "SELECT * FROM appointments WHERE date >= ?1 AND date <= ?2 AND {} ORDER BY date, start_time LIMIT {}",
        f.condition, kListLimit);
    return collect(db, ctx.value(), sql, params);
}

DomainResult<std::vector<Appointment>> list_for_patient(const Db& db, std::string_view patient_id) {
    if (!ids::is_well_formed(patient_id)) return err(DomainError::not_found());
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    ZUVI_TRY(access::ensure_patient_visible(ctx.value(), db, patient_id));
    Filter f = visibility_filter(ctx.value(), 2);
    std::vector<Json> params = {Json(std::string(patient_id))};
    for (auto& p : f.params) params.push_back(std::move(p));
    // The titulaire would see these only masked; by patient they would still
    // tell that their practitioner sees this patient, so they are left out.
    std::string condition = f.condition;
    if (ctx->is_titulaire && !ctx->restricted_ids.empty()) {
        const std::size_t first = params.size() + 1;
        for (const auto& id : ctx->restricted_ids) params.push_back(Json(id));
        condition += fmt::format(" AND practitioner_id NOT IN ({})", joined(db::placeholders(first, params.size())));
    }
    const std::string sql = fmt::format(
        "SELECT * FROM appointments WHERE patient_id = ?1 AND {} ORDER BY date DESC, start_time DESC LIMIT {}",
        condition, kListLimit);
    return collect(db, ctx.value(), sql, params);
}

// ---- writes ----------------------------------------------------------------------------

namespace {

const std::string& insert_sql() {
    static const std::string sql = [] {
        return fmt::format("INSERT INTO appointments (id, {}, practitioner_id) VALUES ({})",
                           fmt::join(FORM_COLUMNS, ", "), joined(db::placeholders(1, 11)));
    }();
    return sql;
}

std::string update_sql(bool clear_reminder) {
    return fmt::format("UPDATE appointments SET {}{}, updated_at = datetime('now') WHERE id = ?1",
                       joined(db::update_assignments(std::span<const std::string_view>(FORM_COLUMNS), 0)),
                       clear_reminder ? ", reminder_sent_at = NULL" : "");
}

}  // namespace

DomainResult<Appointment> create(const Db& db, AppointmentInput input) {
    auto values = validate_input(db, std::move(input));
    if (!values) return err(std::move(values).error());
    const std::string id = ids::new_id();
    std::vector<Json> params;
    params.reserve(11);
    params.push_back(Json(id));
    for (auto& v : values.value()) params.push_back(std::move(v));
    params.push_back(Json(db::acting_practitioner(db)));
    auto done = db::execute(db, insert_sql(), params);
    if (!done) return err(domain::from_db_error(done.error()));
    auto back = get(db, id);
    if (!back) return back;
    activity::log(db, "créé", "rendez-vous", id, journal_label(back.value()));
    return back;
}

DomainResult<Appointment> update(const Db& db, std::string_view id, AppointmentInput input) {
    auto seen = fetch(db, id);
    if (!seen) return err(std::move(seen).error());
    const Appointment& stored = seen->stored;
    ZUVI_TRY(check_writable(seen->ctx, stored.practitioner_id));
    auto validated = validate_input(db, std::move(input));
    if (!validated) return err(std::move(validated).error());
    std::vector<Json>& values = validated.value();
    // A form filled from a masked copy carries the mask, not the hidden
    // values: those stay as stored.
    if (is_masked_for(seen->ctx, stored)) {
        values[kPatient] = opt_json(stored.patient_id);
        values[kWho] = stored.who;
        values[kReason] = opt_json(stored.reason);
        values[kNote] = opt_json(stored.note);
    }
    const bool moved = values[kDate] != Json(stored.date) || values[kTime] != Json(stored.start_time);
    std::vector<Json> params;
    params.reserve(10);
    params.push_back(Json(std::string(id)));
    for (auto& v : values) params.push_back(std::move(v));
    auto done = db::execute(db, update_sql(moved), params);
    if (!done) return err(domain::from_db_error(done.error()));
    auto back = get(db, id);
    if (!back) return back;
    activity::log(db, "modifié", "rendez-vous", id, journal_label(back.value()));
    return back;
}

Result<void, DomainError> remove(const Db& db, std::string_view id) {
    auto seen = fetch(db, id);
    if (!seen) return err(std::move(seen).error());
    ZUVI_TRY(check_writable(seen->ctx, seen->stored.practitioner_id));
    auto done = db::execute(db, "DELETE FROM appointments WHERE id = ?1", {Json(std::string(id))});
    if (!done) return err(domain::from_db_error(done.error()));
    if (done.value() == 0) return err(DomainError::not_found());
    // Journalled only once the row is really gone.
    activity::log(db, "supprimé", "rendez-vous", id, journal_label(seen->stored));
    return {};
}

}  // namespace zuvi::agenda
