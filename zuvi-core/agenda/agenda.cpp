/*
 * Reads and writes appointments while applying the agenda rights at every step. Single reads,
 * updates and deletions start from one unmasked fetch that also loads the rights, whereas lists
 * put the visibility condition into their SQL and mask row by row. Writes pass the form through
 * one validator, whose values stay in the fixed column order up to the statement's parameters.
 * Created and updated rows are then read back through the masked read, and each successful write
 * is journalled last. Several tables and switches share column positions, so their orders must
 * change together.
 */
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
using IF = records::TextField<AppointmentInput>;

// Written into the LIMIT of both lists, after their ORDER BY, so the sort order decides which rows
// a longer result keeps.
constexpr std::size_t kListLimit = 1000;

// The columns of the record, in record order (that of its JSON form).
constexpr std::array<std::string_view, 14> kColumns = {
    "id",     "practitioner_id", "patient_id", "who",     "date",             "start_time", "duration_min",
    "reason", "note",            "status",     "type_id", "reminder_sent_at", "created_at", "updated_at"};
// practitioner_id may be missing: rows written before practitioners existed.
constexpr std::array<std::size_t, 8> kRequiredColumns = {0, 3, 4, 5, 6, 9, 12, 13};

// Sets the field at `i` (record order) from one stored value; false when
// the value's kind does not fit the field.
bool set_field(Appointment& a, std::size_t i, const db::Cell& c) {
    using K = db::Cell::Kind;
    // Required texts refuse null: a null name or date makes the whole row unreadable instead of
    // becoming an empty string.
    auto text = [&c](std::string& out) {
        if (c.kind != K::Text) return false;
        out.assign(c.text);
        return true;
    };
    // Null is a legal value here and clears the field; an integer is still refused.
    auto opt = [&c](Opt& out) {
        if (c.kind == K::Null) out.reset();
        else if (c.kind == K::Text) out.emplace(c.text);
        else return false;
        return true;
    };
    // The case numbers are positions in kColumns. Both the list reader and decode_appointment rely
    // on them, so a column inserted in the middle shifts the cases, kRequiredColumns and the keys
    // written by to_json.
    switch (i) {
        case 0: return text(a.id);
        case 1: return text(a.practitioner_id);
        case 2: return opt(a.patient_id);
        case 3: return text(a.who);
        case 4: return text(a.date);
        case 5: return text(a.start_time);
        case 6:
            if (c.kind != K::Integer) return false;
            a.duration_min = c.integer;
            return true;
        case 7: return opt(a.reason);
        case 8: return opt(a.note);
        case 9: return text(a.status);
        case 10: return opt(a.type_id);
        case 11: return opt(a.reminder_sent_at);
        case 12: return text(a.created_at);
        case 13: return text(a.updated_at);
    }
    // Reached only for a position outside the record's columns.
    return false;
}

// A value of db::query as the cell it was read from; nothing for a kind no
// column gives.
std::optional<db::Cell> cell_of(const Json& v) {
    // A cell left at its defaults stands for null, which is why the null case returns it
    // untouched.
    db::Cell c;
    if (v.is_null()) return c;
    if (v.is_string()) {
        c.kind = db::Cell::Kind::Text;
        c.text = v.get_ref<const std::string&>();
        return c;
    }
    // What is neither null, text nor a whole number yields no cell, and decode_appointment then
    // rejects the row.
    if (!form::whole_number(v, c.integer)) return std::nullopt;
    c.kind = db::Cell::Kind::Integer;
    return c;
}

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
// These are who, date, start_time and duration_min, the members of AppointmentInput that are not
// optional and so cannot record an absence themselves.
constexpr std::array<std::size_t, 4> kRequiredInput = {1, 2, 3, 4};

// Positions of the validated values.
constexpr std::size_t kPatient = 0, kWho = 1, kDate = 2, kTime = 3, kDuration = 4, kReason = 5, kNote = 6,
                      kStatus = 7, kType = 8;

// Shared by both row readers, so a misfitting row gives the same error from a list as from a
// single read.
DomainError unreadable() { return DomainError::database("ligne illisible"); }

using records::opt_json;
// As opt_json, moving the text into the value.
Json take_json(Opt&& v) { return v ? Json(std::move(*v)) : Json(nullptr); }

std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

// Only the date and start time go into the journal. Masking leaves both alone, so the label is the
// same from a masked or an unmasked copy.
std::string journal_label(const Appointment& a) { return a.date + " " + a.start_time; }

// The stored row of a visible appointment, unmasked, with the rights it
// was read under.
struct Seen {
    // Callers must mask this before handing it out. It is kept whole because update needs the
    // hidden values to write them back.
    Appointment stored;
    access::AccessContext ctx;
};

// A malformed id is refused before any query, with the same error as a missing row or one in an
// agenda the practitioner may not see, so the reply does not tell these cases apart.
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

// The rows of a list, `SELECT {columns} FROM appointments ...`, decoded
// straight from the statement's cells: a month of the agenda is read on
// every page change, and whole-row maps cost more than the read itself.
DomainResult<std::vector<Appointment>> collect(const Db& db, const access::AccessContext& ctx, std::string_view rest,
                                               const std::vector<Json>& params) {
    // Built once and kept. The columns are named rather than selected with a star because the
    // cells are read by position: cell 4 must be the date that set_field expects at 4.
    static const std::string select = fmt::format("SELECT {} FROM appointments ", fmt::join(kColumns, ", "));
    std::vector<Appointment> out;
    // Returning false from the callback stops the reading. The result thus has two levels: an
    // error for a database failure, and a false value for a row that did not fit. Either one
    // discards the rows already gathered.
    auto whole = db::query_while(db, select + std::string(rest), params, [&](db::RowCells cells) {
        Appointment a;
        for (std::size_t i = 0; i < kColumns.size(); ++i)
            if (!set_field(a, i, cells[i])) return false;
        // Masking happens before the record enters the list, so the hidden texts never reach it.
        out.push_back(mask_reserved(ctx, std::move(a)));
        return true;
    });
    if (!whole) return err(domain::from_db_error(whole.error()));
    if (!*whole) return err(unreadable());
    return out;
}

// The optional ids of the form: absent or empty is none; otherwise the id
// must be canonical and pass `exists`.
template <class Exists>
DomainResult<Json> optional_reference(const Opt& id, std::string_view label, std::string_view reason, Exists exists) {
    // An empty string counts as no choice and is stored as null, not as an id that fails the
    // check.
    if (!id || id->empty()) return Json(nullptr);
    // A malformed id gets the same message as an unknown one, without calling the look-up.
    if (!ids::is_well_formed(*id)) return err(data::field_error(label, reason));
    // The look-up has three outcomes: an error is passed on as it is, false becomes the field's
    // error, and true keeps the id.
    auto found = exists(*id);
    if (!found) return err(std::move(found).error());
    if (!found.value()) return err(data::field_error(label, reason));
    return Json(*id);
}

}  // namespace

// ---- the form, rows and replies --------------------------------------------------------

std::optional<AppointmentInput> input_from_json(const Json& value) {
    // The duration is the one integer of the form, so it fits neither kind of text member in
    // kInputFields. Its position and its member are passed separately instead.
    return form::read(value, kInputFields, kDuration, &AppointmentInput::duration_min, kRequiredInput);
}

Json to_json(Appointment a) {
    // Members appended in order: the keys are known distinct, so the
    // object's own look-up before each insertion is skipped.
    Json j(Json::value_t::object);
    auto& o = j.get_ref<Json::object_t&>();
    // Room for all the keys is taken at once, so the appends do not make the storage grow.
    o.reserve(kColumns.size());
    auto add = [&o](std::string_view key, Json v) { o.emplace_back(std::string(key), std::move(v)); };
    add(kColumns[0], std::move(a.id));
    add(kColumns[1], std::move(a.practitioner_id));
    add(kColumns[2], take_json(std::move(a.patient_id)));
    add(kColumns[3], std::move(a.who));
    add(kColumns[4], std::move(a.date));
    add(kColumns[5], std::move(a.start_time));
    add(kColumns[6], a.duration_min);
    add(kColumns[7], take_json(std::move(a.reason)));
    add(kColumns[8], take_json(std::move(a.note)));
    add(kColumns[9], std::move(a.status));
    add(kColumns[10], take_json(std::move(a.type_id)));
    add(kColumns[11], take_json(std::move(a.reminder_sent_at)));
    add(kColumns[12], std::move(a.created_at));
    add(kColumns[13], std::move(a.updated_at));
    return j;
}

DomainResult<Appointment> decode_appointment(Row row) {
    Appointment a;
    // Marks the columns that were present. A defaulted field looks like a stored empty text or
    // zero, so the record alone could not show that a required column was missing.
    std::array<bool, kColumns.size()> seen{};
    for (const auto& [name, v] : row) {
        auto at = std::find(kColumns.begin(), kColumns.end(), name);
        if (at == kColumns.end()) continue;
        const auto i = static_cast<std::size_t>(at - kColumns.begin());
        auto cell = cell_of(v);
        if (!cell || !set_field(a, i, *cell)) return err(unreadable());
        seen[i] = true;
    }
    // Checked after the loop because the row may list its columns in any order.
    for (std::size_t i : kRequiredColumns)
        if (!seen[i]) return err(unreadable());
    return a;
}

// ---- validation ------------------------------------------------------------------------

DomainResult<std::vector<Json>> validate_input(const Db& db, AppointmentInput input) {
    // Each check fills its own slot by position, so the checks need not follow the column order.
    // Their order does decide which error is reported: with a duration of 3 and an unusable name,
    // the duration is named, since it is tested first.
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
                                       // Unlike in the patient look-up above, a database failure
                                       // here stays a database error and is not reported as an
                                       // unknown type.
                                       if (!rows) return err(domain::from_db_error(rows.error()));
                                       return !rows->empty();
                                   });
    if (!type) return err(std::move(type).error());
    out[kType] = std::move(type.value());

    // Both ends are accepted: 5 and 480 pass, 4 and 481 are refused.
    if (input.duration_min < 5 || input.duration_min > 480)
        return err(data::field_error("Durée", "entre 5 et 480 minutes"));
    out[kDuration] = input.duration_min;

    auto status = data::check_choice("Statut", input.status, {"planned", "done", "cancelled"});
    if (!status) return err(std::move(status).error());
    // No status means "planned". Update runs the same check, so a form for a "done" appointment
    // must send "done" again to keep it.
    out[kStatus] = status.value().value_or("planned");

    auto date = data::optional_text("Date", input.date, 10, false);
    if (!date) return err(std::move(date).error());
    // The text check lets an absent date through, so its absence is refused here with its own
    // message before the parse.
    if (!date.value()) return err(data::field_error("Date", "obligatoire"));
    // The parse serves only as a check; the text itself is what gets stored.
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
    out[kReason] = take_json(std::move(reason.value()));

    auto note = data::optional_text("Note", input.note, 2000, true);
    if (!note) return err(std::move(note).error());
    out[kNote] = take_json(std::move(note.value()));
    return out;
}

// ---- rights ----------------------------------------------------------------------------

bool sees_other_agendas(const access::AccessContext& ctx) {
    // Both fetch and visibility_filter ask this question, so an appointment readable by id and one
    // shown in a list follow the same rule.
    return ctx.is_titulaire || ctx.agenda_scope == "read" || ctx.agenda_scope == "write";
}

Filter visibility_filter(const access::AccessContext& ctx, std::size_t first_param) {
    // An always true condition lets callers write it after AND without a special case. It binds
    // nothing, so the next free parameter number stays the same.
    if (sees_other_agendas(ctx)) return {"1 = 1", {}};
    return {fmt::format("practitioner_id = ?{}", first_param), {Json(ctx.practitioner_id)}};
}

Result<void, DomainError> check_writable(const access::AccessContext& ctx, std::string_view owner) {
    // One's own agenda is decided first, so neither the scope nor the read-only list can block it.
    if (owner == ctx.practitioner_id) return {};
    // The titulaire is settled entirely in this branch: any agenda outside the read-only list is
    // writable, and agenda_scope is not consulted.
    if (ctx.is_titulaire) {
        if (std::find(ctx.readonly_ids.begin(), ctx.readonly_ids.end(), owner) != ctx.readonly_ids.end())
            return err(DomainError::invalid(kReadOnlyAgenda));
        return {};
    }
    // The scope "read" opens other agendas to view but falls through to the refusal here.
    if (ctx.agenda_scope == "write") return {};
    return err(DomainError::invalid(kOtherAgenda));
}

bool is_masked_for(const access::AccessContext& ctx, const Appointment& a) {
    return ctx.is_titulaire &&
           std::find(ctx.restricted_ids.begin(), ctx.restricted_ids.end(), a.practitioner_id) !=
               ctx.restricted_ids.end();
}

Appointment mask_reserved(const access::AccessContext& ctx, Appointment a) {
    // Date, time, duration, status and type survive the masking, so the slot still shows as taken
    // in the agenda.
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
    // Equal dates pass and give a single day.
    if (from > to) return err(data::field_error("Période", "le début suit la fin"));
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    // The dates take ?1 and ?2, so the filter starts at ?3. Its values must be appended right
    // after the dates for that number to hold.
    Filter f = visibility_filter(ctx.value(), 3);
    std::vector<Json> params = {Json(std::string(from)), Json(std::string(to))};
    for (auto& p : f.params) params.push_back(std::move(p));
    const std::string sql = fmt::format("WHERE date >= ?1 AND date <= ?2 AND {} ORDER BY date, start_time LIMIT {}",
                                        f.condition, kListLimit);
    return collect(db, ctx.value(), sql, params);
}

DomainResult<std::vector<Appointment>> list_for_patient(const Db& db, std::string_view patient_id) {
    if (!ids::is_well_formed(patient_id)) return err(DomainError::not_found());
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    // The patient's visibility is checked before any appointment is read, and a refusal ends the
    // call here. Seeing an agenda does not replace this right.
    ZUVI_TRY(access::ensure_patient_visible(ctx.value(), db, patient_id));
    Filter f = visibility_filter(ctx.value(), 2);
    std::vector<Json> params = {Json(std::string(patient_id))};
    for (auto& p : f.params) params.push_back(std::move(p));
    // The titulaire would see these only masked; by patient they would still
    // tell that their practitioner sees this patient, so they are left out.
    std::string condition = f.condition;
    // With no restricted practitioner the clause is left out, which avoids an empty NOT IN list.
    if (ctx->is_titulaire && !ctx->restricted_ids.empty()) {
        // The first number is taken before the ids are appended, the last one after. The
        // titulaire's filter binds nothing, so only the patient id is there at first: two
        // restricted ids take ?2 and ?3.
        const std::size_t first = params.size() + 1;
        for (const auto& id : ctx->restricted_ids) params.push_back(Json(id));
        condition += fmt::format(" AND practitioner_id NOT IN ({})", joined(db::placeholders(first, params.size())));
    }
    const std::string sql = fmt::format(
        "WHERE patient_id = ?1 AND {} ORDER BY date DESC, start_time DESC LIMIT {}", condition, kListLimit);
    return collect(db, ctx.value(), sql, params);
}

// ---- writes ----------------------------------------------------------------------------

namespace {

// Eleven values: the id, the nine form columns and the practitioner. The parameters in create must
// be pushed in exactly this order.
const std::string& insert_sql() {
    static const std::string sql = [] {
        return fmt::format("INSERT INTO appointments (id, {}, practitioner_id) VALUES ({})",
                           fmt::join(FORM_COLUMNS, ", "), joined(db::placeholders(1, 11)));
    }();
    return sql;
}

// The id is ?1 and the form values follow it. The practitioner is not among the columns set, so an
// update cannot move an appointment to another agenda.
std::string update_sql(bool clear_reminder) {
    return fmt::format("UPDATE appointments SET {}{}, updated_at = clock_now() WHERE id = ?1",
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
    // The owner comes from the session and not from the form, so a new appointment cannot be
    // placed in someone else's agenda.
    params.push_back(Json(db::acting_practitioner(db)));
    auto done = db::execute(db, insert_sql(), params);
    if (!done) return err(domain::from_db_error(done.error()));
    // The insert does not name created_at and updated_at, so the row is read back for the reply to
    // carry what is stored.
    auto back = get(db, id);
    if (!back) return back;
    activity::log(db, "créé", "rendez-vous", id, journal_label(back.value()));
    return back;
}

DomainResult<Appointment> update(const Db& db, std::string_view id, AppointmentInput input) {
    auto seen = fetch(db, id);
    if (!seen) return err(std::move(seen).error());
    const Appointment& stored = seen->stored;
    // Being able to see the appointment is not enough to change it. This runs before the form is
    // validated, so a refused caller gets the refusal and not a field error.
    ZUVI_TRY(check_writable(seen->ctx, stored.practitioner_id));
    auto validated = validate_input(db, std::move(input));
    if (!validated) return err(std::move(validated).error());
    std::vector<Json>& values = validated.value();
    // A form filled from a masked copy carries the mask, not the hidden
    // values: those stay as stored.
    if (is_masked_for(seen->ctx, stored)) {
        // Overwrites what validation produced from the masked form. Date, time, duration, status
        // and type still come from the form, so the titulaire can move such an appointment without
        // erasing its hidden texts.
        values[kPatient] = opt_json(stored.patient_id);
        values[kWho] = stored.who;
        values[kReason] = opt_json(stored.reason);
        values[kNote] = opt_json(stored.note);
    }
    // Compared before the values are moved into the parameters below, which would leave them
    // empty. Going from 09:00 to 09:30 clears the reminder mark; changing only the duration from
    // 30 to 45 keeps it.
    const bool moved = values[kDate] != Json(stored.date) || values[kTime] != Json(stored.start_time);
    std::vector<Json> params;
    params.reserve(10);
    params.push_back(Json(std::string(id)));
    for (auto& v : values) params.push_back(std::move(v));
    auto done = db::execute(db, update_sql(moved), params);
    if (!done) return err(domain::from_db_error(done.error()));
    // Read back through get, so a titulaire who updated a masked appointment receives the masked
    // copy and not the stored texts kept above.
    auto back = get(db, id);
    if (!back) return back;
    activity::log(db, "modifié", "rendez-vous", id, journal_label(back.value()));
    return back;
}

Result<void, DomainError> remove(const Db& db, std::string_view id) {
    // The copy read here also supplies the journal label, which could not be read once the row is
    // deleted.
    auto seen = fetch(db, id);
    if (!seen) return err(std::move(seen).error());
    ZUVI_TRY(check_writable(seen->ctx, seen->stored.practitioner_id));
    auto done = db::execute(db, "DELETE FROM appointments WHERE id = ?1", {Json(std::string(id))});
    if (!done) return err(domain::from_db_error(done.error()));
    // The statement can succeed without deleting anything; a count of zero is reported as not
    // found and nothing is journalled.
    if (done.value() == 0) return err(DomainError::not_found());
    // Journalled only once the row is really gone.
    activity::log(db, "supprimé", "rendez-vous", id, journal_label(seen->stored));
    return {};
}

}  // namespace zuvi::agenda
