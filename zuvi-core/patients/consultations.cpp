/*
 * Reads, checks, stores, lists and deletes consultation notes on behalf of the practitioner the Db
 * acts for. A form enters through input_from_json, is turned by validate_input into 11 values in
 * column order, and is bound by position into an INSERT or UPDATE; rows come back through
 * decode_row and leave through to_json. The field tables, the required positions, kInputColumns
 * and the order of the pushes must therefore agree. Changes and deletions pass through get first,
 * so a hidden note is answered as not found before the author rules are looked at. A journal entry
 * follows only a statement that succeeded.
 */
#include "patients/consultations.hpp"

#include <span>

#include <fmt/format.h>

#include "db/access.hpp"
#include "db/activity.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"

namespace zuvi::consultations {

namespace {

using Opt = std::optional<std::string>;

using CF = records::TextField<Consultation>;
using IF = records::TextField<ConsultationInput>;

// A field sits in the second slot when the record holds a plain string and in the third when it
// holds an optional; the other slot is null. kRequiredColumns refers to these entries by index, so
// a column inserted in the middle shifts the positions after it.
const std::array<CF, 16> kFields = {{
    {"id", &Consultation::id, nullptr},
    {"patient_id", &Consultation::patient_id, nullptr},
    {"practitioner_id", &Consultation::practitioner_id, nullptr},
    {"consultation_date", &Consultation::consultation_date, nullptr},
    {"reason", nullptr, &Consultation::reason},
    {"reason_category", nullptr, &Consultation::reason_category},
    {"anamnesis_text", nullptr, &Consultation::anamnesis_text},
    {"clinical_assessment", nullptr, &Consultation::clinical_assessment},
    {"treatment_performed", nullptr, &Consultation::treatment_performed},
    {"advice_given", nullptr, &Consultation::advice_given},
    {"follow_up_date", nullptr, &Consultation::follow_up_date},
    {"status", &Consultation::status, nullptr},
    {"note_mode", &Consultation::note_mode, nullptr},
    {"triage_answers", &Consultation::triage_answers, nullptr},
    {"created_at", &Consultation::created_at, nullptr},
    {"updated_at", &Consultation::updated_at, nullptr},
}};

// Same order as kInputColumns and as the values validate_input pushes. An array form is read by
// position: of two values, the first is the date and the second the reason.
const std::array<IF, 11> kInputFields = {{
    {"consultation_date", &ConsultationInput::consultation_date, nullptr},
    {"reason", nullptr, &ConsultationInput::reason},
    {"reason_category", nullptr, &ConsultationInput::reason_category},
    {"anamnesis_text", nullptr, &ConsultationInput::anamnesis_text},
    {"clinical_assessment", nullptr, &ConsultationInput::clinical_assessment},
    {"treatment_performed", nullptr, &ConsultationInput::treatment_performed},
    {"advice_given", nullptr, &ConsultationInput::advice_given},
    {"follow_up_date", nullptr, &ConsultationInput::follow_up_date},
    {"status", &ConsultationInput::status, nullptr},
    {"note_mode", &ConsultationInput::note_mode, nullptr},
    {"triage_answers", &ConsultationInput::triage_answers, nullptr},
}};

// Positions in the tables above that a form or a row must hold.
constexpr std::array<std::size_t, 1> kRequiredInput = {0};
// Index 11 is status, 12 note_mode, 13 triage_answers, 14 and 15 the two time stamps. With 0 to 3
// these are exactly the plain strings of the record, which have no way to tell an absent value
// from an empty one.
constexpr std::array<std::size_t, 9> kRequiredColumns = {0, 1, 2, 3, 11, 12, 13, 14, 15};

DomainError unreadable() { return DomainError::database("ligne illisible"); }

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

std::vector<std::string> column_names() { return {kInputColumns.begin(), kInputColumns.end()}; }

}  // namespace

// ---- the form ---------------------------------------------------------------------------

std::optional<ConsultationInput> input_from_json(const Json& value) {
    return records::read_form(value, kInputFields, kRequiredInput, records::ArrayForm::Leading);
}

Json input_to_json(const ConsultationInput& in) { return records::to_json(in, kInputFields); }

// ---- rows and replies ---------------------------------------------------------------

DomainResult<Consultation> decode_row(Row row) {
    auto c = records::from_row(std::move(row), kFields, kRequiredColumns);
    if (!c) return err(unreadable());
    return std::move(*c);
}

Json to_json(const Consultation& c) { return records::to_json(c, kFields); }

// ---- validation ----------------------------------------------------------------------

DomainResult<std::vector<Json>> validate_input(ConsultationInput input, std::string_view today) {
    // The values are bound by position later, so each field pushes exactly one entry, null
    // included; a skipped push would shift the following values into the wrong columns. The first
    // refusal ends the function and drops what was collected so far.
    std::vector<Json> out;
    out.reserve(11);
    auto date = data::require_date("Date de la consultation", Opt{std::move(input.consultation_date)}, today, true);
    if (!date) return err(std::move(date).error());
    out.push_back(Json(std::move(date.value())));

    auto step = [&out](DomainResult<Opt> r) -> Result<void, DomainError> {
        if (!r) return err(std::move(r).error());
        out.push_back(r.value() ? Json(std::move(*r.value())) : Json(nullptr));
        return {};
    };
    // From here on the order is that of kInputColumns. It also decides which message the user gets
    // when several fields are wrong: a bad reason hides a bad follow-up date.
    ZUVI_TRY(step(data::optional_text("Motif", input.reason, kReasonMaxChars, false)));
    ZUVI_TRY(step(data::optional_text("Catégorie du motif", input.reason_category, 60, false)));
    ZUVI_TRY(step(data::optional_text("Anamnèse", input.anamnesis_text, kNoteMaxChars, true)));
    ZUVI_TRY(step(data::optional_text("Bilan clinique", input.clinical_assessment, kNoteMaxChars, true)));
    ZUVI_TRY(step(data::optional_text("Traitement effectué", input.treatment_performed, kNoteMaxChars, true)));
    ZUVI_TRY(step(data::optional_text("Conseils donnés", input.advice_given, kNoteMaxChars, true)));
    ZUVI_TRY(step(data::optional_date("Date de suivi", input.follow_up_date, today, true)));

    auto status = data::check_choice("Statut", Opt{std::move(input.status)}, {"draft", "final"});
    if (!status) return err(std::move(status).error());
    // When the check yields no value, the column gets the form's own default rather than null,
    // because decode_row requires a status. The note mode below is treated the same way.
    out.push_back(Json(status.value().value_or("final")));
    auto mode = data::check_choice("Mode de la note", Opt{std::move(input.note_mode)}, {"clinical", "structured"});
    if (!mode) return err(std::move(mode).error());
    out.push_back(Json(mode.value().value_or("clinical")));
    auto answers = data::check_triage_answers("Réponses au questionnaire", input.triage_answers);
    if (!answers) return err(std::move(answers).error());
    out.push_back(Json(std::move(answers.value())));
    return out;
}

// ---- rights ----------------------------------------------------------------------------

namespace {

// The titulaire is judged by the patient's owner and the note's author together, which takes a
// lookup of the owner. Other practitioners need no lookup: they pass as the author, or with both
// history rights; reading the shared history without the right to write it ends in the refusal.
Result<void, DomainError> writable_with(const access::AccessContext& ctx, const Db& db, const Consultation& c) {
    if (ctx.is_titulaire) {
        auto owner = access::patient_owner(db, c.patient_id);
        if (!owner) return err(std::move(owner).error());
        return access::ensure_owner_writable(ctx, owner.value(), std::string_view(c.practitioner_id));
    }
    if (c.practitioner_id == ctx.practitioner_id) return {};
    if (ctx.history_shared && ctx.history_write) return {};
    return err(DomainError::invalid(kOtherAuthor));
}

}  // namespace

Result<void, DomainError> check_writable(const Db& db, const Consultation& c) {
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    return writable_with(ctx.value(), db, c);
}

// ---- operations -------------------------------------------------------------------------

DomainResult<Consultation> get(const Db& db, std::string_view id) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto rows = db::query(db, "SELECT * FROM consultations WHERE id = ?1", {Json(std::string(id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return err(DomainError::not_found());
    // The row is decoded before the rights are checked because the checks need its patient_id and
    // practitioner_id. Nothing of the note is returned until they have passed.
    auto c = decode_row(std::move(rows->front()));
    if (!c) return c;
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    auto owner = access::visible_owner(ctx.value(), db, c->patient_id);
    if (!owner) return err(std::move(owner).error());
    // Without the shared history: own notes, and the notes on own files.
    if (!ctx->is_titulaire && !ctx->history_shared && c->practitioner_id != ctx->practitioner_id &&
        owner.value() != ctx->practitioner_id)
        return err(DomainError::not_found());
    return c;
}

DomainResult<std::vector<Consultation>> list_for_patient(const Db& db, std::string_view patient_id) {
    if (!ids::is_well_formed(patient_id)) return err(DomainError::not_found());
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    ZUVI_TRY(access::ensure_patient_visible(ctx.value(), db, patient_id));
    // The filter is part of the SQL, so hidden notes are left out by the database itself. Notes of
    // one day go by creation time and then by id, which keeps the order the same from one call to
    // the next.
    const std::string sql = fmt::format(
        "SELECT c.* FROM consultations c JOIN patients p ON p.id = c.patient_id WHERE c.patient_id = ?1 AND {} "
        "ORDER BY c.consultation_date DESC, c.created_at DESC, c.id",
        access::consultation_filter(ctx.value()));
    auto rows = db::query(db, sql, {Json(std::string(patient_id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    return records::decode_all<Consultation>(std::move(rows.value()), decode_row);
}

DomainResult<Consultation> create(const Db& db, std::string_view patient_id, ConsultationInput input,
                                  std::string_view today) {
    if (!ids::is_well_formed(patient_id)) return err(DomainError::not_found());
    const Json pid(std::string{patient_id});
    auto exists = db::query(db, "SELECT 1 AS x FROM patients WHERE id = ?1", {pid});
    if (!exists) return err(domain::from_db_error(exists.error()));
    if (exists->empty()) return err(DomainError::not_found());
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    auto owner = access::visible_owner(ctx.value(), db, patient_id);
    if (!owner) return err(std::move(owner).error());
    // No author is passed, as the note does not exist yet; writable_with passes the author of the
    // stored note here.
    ZUVI_TRY(access::ensure_owner_writable(ctx.value(), owner.value(), std::nullopt));

    std::string id = ids::new_id();
    auto values = validate_input(std::move(input), today);
    if (!values) return err(std::move(values).error());
    // Built once, on the first call, as the column list is fixed. The 14 placeholders are the id,
    // the patient, the 11 form values and the author, and params must follow that order.
    static const std::string sql =
        fmt::format("INSERT INTO consultations (id, patient_id, {}, practitioner_id) VALUES ({})",
                    joined(column_names()), joined(db::placeholders(1, 14)));
    std::vector<Json> params;
    params.reserve(14);
    params.push_back(Json(id));
    params.push_back(pid);
    for (auto& v : values.value()) params.push_back(std::move(v));
    // The author comes from the connection; the form has no field for it and so no say in who
    // signs the note.
    params.push_back(Json(db::acting_practitioner(db)));
    auto done = db::execute(db, sql, params);
    if (!done) return err(domain::from_db_error(done.error()));
    // Reads the note back because the INSERT does not set created_at and updated_at: the reply
    // shows them as the database filled them.
    auto back = get(db, id);
    if (!back) return back;
    activity::log(db, "créée", "consultation", id, back->consultation_date);
    return back;
}

DomainResult<Consultation> update(const Db& db, std::string_view id, ConsultationInput input, std::string_view today) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    // get comes first so that a hidden note yields not found. check_writable alone could answer
    // with kOtherAuthor and so reveal that the note exists.
    auto note = get(db, id);
    if (!note) return note;
    ZUVI_TRY(check_writable(db, note.value()));
    auto values = validate_input(std::move(input), today);
    if (!values) return err(std::move(values).error());
    // The SET list sees the row as it was: the mark stays only while the
    // follow-up date is the same (a missing date and an empty one alike).
    static const std::string sql = fmt::format(
        "UPDATE consultations SET {}, follow_up_done_at = CASE WHEN COALESCE(follow_up_date, '') = "
        "COALESCE(?9, '') THEN follow_up_done_at ELSE NULL END, updated_at = clock_now() WHERE id = ?1",
        joined(db::update_assignments(std::span<const std::string_view>(kInputColumns), 0)));
    std::vector<Json> params;
    params.reserve(12);
    // The id takes ?1, so the form values land on ?2 to ?12. The eighth of them, follow_up_date,
    // is ?9, the number the CASE above compares with the stored date; moving a column means
    // changing that number too.
    params.push_back(Json(std::string(id)));
    for (auto& v : values.value()) params.push_back(std::move(v));
    auto changed = db::execute(db, sql, params);
    if (!changed) return err(domain::from_db_error(changed.error()));
    if (changed.value() == 0) return err(DomainError::not_found());
    auto back = get(db, id);
    if (!back) return back;
    activity::log(db, "modifiée", "consultation", id, back->consultation_date);
    return back;
}

Result<void, DomainError> remove(const Db& db, std::string_view id) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    // Read before the DELETE for two uses: the rights check needs the author and the patient, and
    // the journal needs the date once the row no longer exists.
    auto note = get(db, id);
    if (!note) return err(std::move(note).error());
    ZUVI_TRY(check_writable(db, note.value()));
    auto changed = db::execute(db, "DELETE FROM consultations WHERE id = ?1", {Json(std::string(id))});
    if (!changed) return err(domain::from_db_error(changed.error()));
    if (changed.value() == 0) return err(DomainError::not_found());
    // Journalled only once the note is really gone.
    activity::log(db, "supprimée", "consultation", id, note->consultation_date);
    return {};
}

}  // namespace zuvi::consultations
