/*
 * Keeps the patient files: checks and writes a form, reads one file or many, builds the searchable
 * list and deletes a file behind a backup. A form becomes 25 values in column order, which the
 * INSERT and UPDATE bind by position, so the field tables, kInputColumns and validate_input have
 * to stay in step. Access rules enter either as a check on one id or as a filter text set into the
 * SQL of the lists. The operations on a Db run under the session lock of their caller, while
 * patient_delete takes that lock itself, twice, with the backup in between.
 */
#include "patients/patients.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "db/access.hpp"
#include "db/activity.hpp"
#include "backups/backup.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"
#include "vault/store.hpp"
#include "base/text.hpp"

namespace zuvi::patients {

namespace {

constexpr const char* kUnreadable = "ligne illisible";
// Serves both as the LIMIT of the list query and as the threshold in recent_candidates. The two
// must stay the same number, or the candidates could be too few to fill the list.
constexpr std::size_t kListLimit = 500;

using PF = records::TextField<Patient>;
using IF = records::TextField<PatientInput>;

// kRequiredColumns points into this table by index: 0 is the id, 2 and 3 the names, 27 and 28 the
// time stamps. A column added in the middle moves those indexes.
const std::array<PF, 29> kPatientFields = {{
    {"id", &Patient::id, nullptr},
    {"owner_practitioner_id", &Patient::owner_practitioner_id, nullptr},
    {"first_name", &Patient::first_name, nullptr},
    {"last_name", &Patient::last_name, nullptr},
    {"date_of_birth", nullptr, &Patient::date_of_birth},
    {"sex", nullptr, &Patient::sex},
    {"phone", nullptr, &Patient::phone},
    {"email", nullptr, &Patient::email},
    {"address_line", nullptr, &Patient::address_line},
    {"postal_code", nullptr, &Patient::postal_code},
    {"city", nullptr, &Patient::city},
    {"profession", nullptr, &Patient::profession},
    {"weight_kg", nullptr, &Patient::weight_kg},
    {"height_cm", nullptr, &Patient::height_cm},
    {"emergency_contact_name", nullptr, &Patient::emergency_contact_name},
    {"emergency_contact_phone", nullptr, &Patient::emergency_contact_phone},
    {"gp_name", nullptr, &Patient::gp_name},
    {"gp_first_name", nullptr, &Patient::gp_first_name},
    {"gp_phone", nullptr, &Patient::gp_phone},
    {"gp_email", nullptr, &Patient::gp_email},
    {"history_medical", nullptr, &Patient::history_medical},
    {"history_surgical", nullptr, &Patient::history_surgical},
    {"history_trauma", nullptr, &Patient::history_trauma},
    {"history_family", nullptr, &Patient::history_family},
    {"allergies", nullptr, &Patient::allergies},
    {"current_treatments", nullptr, &Patient::current_treatments},
    {"general_note", nullptr, &Patient::general_note},
    {"created_at", &Patient::created_at, nullptr},
    {"updated_at", &Patient::updated_at, nullptr},
}};

// The order is that of the pushes in validate_input. A form must hold the first two entries, yet
// one of the names may be blank: that rule belongs to validate_input, not to the reader.
const std::array<IF, 25> kInputFields = {{
    {"first_name", &PatientInput::first_name, nullptr},
    {"last_name", &PatientInput::last_name, nullptr},
    {"date_of_birth", nullptr, &PatientInput::date_of_birth},
    {"sex", nullptr, &PatientInput::sex},
    {"phone", nullptr, &PatientInput::phone},
    {"email", nullptr, &PatientInput::email},
    {"address_line", nullptr, &PatientInput::address_line},
    {"postal_code", nullptr, &PatientInput::postal_code},
    {"city", nullptr, &PatientInput::city},
    {"profession", nullptr, &PatientInput::profession},
    {"weight_kg", nullptr, &PatientInput::weight_kg},
    {"height_cm", nullptr, &PatientInput::height_cm},
    {"emergency_contact_name", nullptr, &PatientInput::emergency_contact_name},
    {"emergency_contact_phone", nullptr, &PatientInput::emergency_contact_phone},
    {"gp_name", nullptr, &PatientInput::gp_name},
    {"gp_first_name", nullptr, &PatientInput::gp_first_name},
    {"gp_phone", nullptr, &PatientInput::gp_phone},
    {"gp_email", nullptr, &PatientInput::gp_email},
    {"history_medical", nullptr, &PatientInput::history_medical},
    {"history_surgical", nullptr, &PatientInput::history_surgical},
    {"history_trauma", nullptr, &PatientInput::history_trauma},
    {"history_family", nullptr, &PatientInput::history_family},
    {"allergies", nullptr, &PatientInput::allergies},
    {"current_treatments", nullptr, &PatientInput::current_treatments},
    {"general_note", nullptr, &PatientInput::general_note},
}};

// The place of a name here is its case number in decode_summary_row and its slot in the seen
// array. Reordering the list means renumbering the cases and the final test there.
constexpr std::array<std::string_view, 8> kSummaryFields = {
    "id", "first_name", "last_name", "date_of_birth", "sex", "city", "consultation_count", "last_consultation_date"};

using records::opt_json;

// Positions in the tables above that a form or a row must hold.
constexpr std::array<std::size_t, 2> kRequiredInput = {0, 1};
constexpr std::array<std::size_t, 5> kRequiredColumns = {0, 2, 3, 27, 28};  // the owner may be missing (old rows)

DomainError unreadable() { return DomainError::database(kUnreadable); }

std::string name_label(const Patient& p) { return p.first_name + " " + p.last_name; }

}  // namespace

std::optional<std::size_t> summary_field(std::string_view name) {
    for (std::size_t i = 0; i < kSummaryFields.size(); ++i)
        if (kSummaryFields[i] == name) return i;
    return std::nullopt;
}

// ---- the form -------------------------------------------------------------------------

std::optional<PatientInput> patient_input_from_json(const Json& value) {
    return records::read_form(value, kInputFields, kRequiredInput, records::ArrayForm::Leading);
}

Json input_to_json(const PatientInput& in) { return records::to_json(in, kInputFields); }

// ---- rows and replies ---------------------------------------------------------------

DomainResult<Patient> decode_row(Row row) {
    auto p = records::from_row(std::move(row), kPatientFields, kRequiredColumns);
    if (!p) return err(unreadable());
    return std::move(*p);
}

// Fills a summary by column name, whatever the order of the columns in the row. A column of the
// wrong type or a missing required one makes the whole row unreadable, so a half-filled summary
// does not get out.
DomainResult<PatientSummary> decode_summary_row(Row row) {
    PatientSummary s;
    std::array<bool, 8> seen{};
    // Null leaves the member empty and counts as a good value; false is kept for a value that is
    // neither null nor text.
    auto opt = [](Json& v, OptString& out) {
        if (v.is_null()) return true;
        if (!v.is_string()) return false;
        out = std::move(v.get_ref<std::string&>());
        return true;
    };
    for (auto& [name, v] : row) {
        auto i = summary_field(name);
        if (!i) continue;
        bool ok = true;
        switch (*i) {
            // The comma expression assigns only once the type test has passed, then yields true,
            // so ok is false exactly when the value is not a text. Null is refused here, unlike in
            // the optional columns.
            case 0: ok = v.is_string() && (s.id = v.get<std::string>(), true); break;
            case 1: ok = v.is_string() && (s.first_name = v.get<std::string>(), true); break;
            case 2: ok = v.is_string() && (s.last_name = v.get<std::string>(), true); break;
            case 3: ok = opt(v, s.date_of_birth); break;
            case 4: ok = opt(v, s.sex); break;
            case 5: ok = opt(v, s.city); break;
            case 6:
                // An unsigned JSON number counts as an integer too, and one above INT64_MAX would
                // not fit the signed count. So 9223372036854775807 passes and 9223372036854775808
                // is refused.
                ok = v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX);
                if (ok) s.consultation_count = v.get<std::int64_t>();
                break;
            case 7: ok = opt(v, s.last_consultation_date); break;
        }
        if (!ok) return err(unreadable());
        seen[*i] = true;
    }
    // The id, both names and the count must have been in the row. The other four columns may be
    // absent from it, and their members then stay empty.
    if (!seen[0] || !seen[1] || !seen[2] || !seen[6]) return err(unreadable());
    return s;
}

Json patient_to_json(const Patient& p) { return records::to_json(p, kPatientFields); }

Json summary_to_json(const PatientSummary& s) {
    Json j = Json::object();
    j["id"] = s.id;
    j["first_name"] = s.first_name;
    j["last_name"] = s.last_name;
    j["date_of_birth"] = opt_json(s.date_of_birth);
    j["sex"] = opt_json(s.sex);
    j["city"] = opt_json(s.city);
    j["consultation_count"] = s.consultation_count;
    j["last_consultation_date"] = opt_json(s.last_consultation_date);
    return j;
}

// ---- validation ----------------------------------------------------------------------

namespace {

// After an erase the search goes on from the same place, so a match formed across the cut is not
// seen: "kkgg" leaves "kg", which parse_measure then refuses for its letters. The text to remove
// must not be empty, or the loop would not end.
void remove_all(std::string& s, std::string_view what) {
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// True for an empty text. parse_measure relies on this for a number without a fraction and tests
// the whole part for emptiness separately.
bool all_ascii_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Reads a weight or a height as typed and returns cleaned text, not a number. "72,50 KG" becomes
// "72.50": whole part 72, fraction 50, one significant decimal, value 72.5, which lies within the
// 1 to 500 allowed for a weight. The zero at the end is kept there, while "72,0" comes back as
// "72".
DomainResult<OptString> parse_measure(std::string_view label, OptString value, double minimum, double maximum,
                                      unsigned max_decimals) {
    // The limit of 20 characters counts the unit and the inner spaces too, since they are taken
    // out only further down.
    auto trimmed = data::optional_text(label, value, 20, false);
    if (!trimmed) return trimmed;
    if (!trimmed.value()) return OptString{};

    std::string t = text::to_lower(*trimmed.value());
    // Units go before spaces, so "72 kg" is read while "72 k g" keeps its letters and is refused.
    // Spaces inside the number vanish as well: "1 75" reads as 175. The text is in lower case by
    // now, so "KG" and "Cm" match.
    remove_all(t, "kg");
    remove_all(t, "cm");
    remove_all(t, " ");
    std::replace(t.begin(), t.end(), ',', '.');

    const auto dot = t.find('.');
    // Without a point, dot is npos and the whole text is taken. Both parts are views into t, so t
    // must not be changed or moved while they are in use.
    const std::string_view whole = std::string_view(t).substr(0, dot);
    const std::string_view fraction = dot == std::string::npos ? std::string_view() : std::string_view(t).substr(dot + 1);
    // A whole-number field takes no decimal digit at all ("175,0" is refused);
    // a decimal field may carry trailing zeros beyond its decimals ("72,50").
    const auto significant = fraction.find_last_not_of('0');
    // In "72.50" the last digit other than zero stands at index 0 of the fraction, which makes one
    // decimal. In "72.05" it stands at index 1, which makes two, too many for a weight.
    const std::size_t decimals =
        max_decimals == 0 ? fraction.size() : (significant == std::string_view::npos ? 0 : significant + 1);
    // A second separator stays in the fraction and fails the digit test, as in "1,2,5". A text
    // such as ",5" fails for its empty whole part and "-5" for its sign, while "175," passes with
    // an empty fraction.
    const bool shaped = !whole.empty() && whole.size() <= 3 && all_ascii_digits(whole) && all_ascii_digits(fraction) &&
                        fraction.find('.') == std::string_view::npos && decimals <= max_decimals;
    if (!shaped)
        return err(data::field_error(
            label, max_decimals == 0 ? "nombre entier invalide (exemple : 175)" : "nombre invalide (exemple : 72,5)"));

    // At most three whole digits: an exact reading without the locale.
    double number = 0;
    // For "72.5" the number goes 7, 72, and then gains 5 times 0.1 in the loop over the fraction.
    for (char c : whole) number = number * 10 + (c - '0');
    double scale = 0.1;
    for (char c : fraction) {
        number += (c - '0') * scale;
        scale /= 10;
    }
    // Both bounds are themselves accepted: as a weight, 500 passes and 500.1 does not.
    if (number < minimum || number > maximum)
        return err(data::field_error(label, fmt::format("valeur invraisemblable (entre {} et {})", minimum, maximum)));

    // Reached with no point, nothing after it or only zeros after it: the whole part alone is
    // stored, so "72,00" gives "72". It is copied out because it is a view into t.
    if (significant == std::string_view::npos) return OptString{std::string(whole)};
    return OptString{std::move(t)};
}

// Gives 25 values in column order, one push for each field, or the refusal of the first field that
// fails. The two names are both checked before either is pushed, because the rule that at least
// one must be filled needs both results.
DomainResult<std::vector<Json>> validate_input(PatientInput input, std::string_view today) {
    std::vector<Json> out;
    out.reserve(25);
    auto push = [&out](const OptString& v) { out.push_back(v ? Json(*v) : Json(nullptr)); };

    auto first = data::optional_text("Prénom", OptString{std::move(input.first_name)}, 120, false);
    if (!first) return err(std::move(first).error());
    auto last = data::optional_text("Nom", OptString{std::move(input.last_name)}, 120, false);
    if (!last) return err(std::move(last).error());
    if (!first.value() && !last.value()) return err(data::field_error("Nom", "indiquez au moins le nom ou le prénom"));
    // A missing name is stored as an empty text and not as null: both names are plain strings in
    // the record, and decode_row requires their columns.
    out.push_back(Json(first.value().value_or(std::string())));
    out.push_back(Json(last.value().value_or(std::string())));

    // Pushes null for an empty result instead of skipping it, which keeps the later values at
    // their positions.
    auto step = [&](DomainResult<OptString> r) -> Result<void, DomainError> {
        if (!r) return err(std::move(r).error());
        push(r.value());
        return {};
    };
    auto line = [](std::string_view label, OptString& v, std::size_t max) {
        return data::optional_text(label, v, max, false);
    };
    auto lines = [](std::string_view label, OptString& v) { return data::optional_text(label, v, 100000, true); };

    // The last argument is false here, where the follow-up date of a consultation passes true so
    // that it may lie after today. The calls from here to the end follow the order of
    // kInputFields.
    ZUVI_TRY(step(data::optional_date("Date de naissance", input.date_of_birth, today, false)));
    ZUVI_TRY(step(data::check_choice("Sexe", input.sex, {"F", "M", "autre"})));
    ZUVI_TRY(step(data::check_phone("Téléphone", input.phone)));
    ZUVI_TRY(step(data::check_email("E-mail", input.email)));
    ZUVI_TRY(step(line("Adresse", input.address_line, 200)));
    ZUVI_TRY(step(line("Code postal", input.postal_code, 20)));
    ZUVI_TRY(step(line("Ville", input.city, 120)));
    ZUVI_TRY(step(line("Profession", input.profession, 200)));
    // The weight may have one decimal. The height below takes whole centimetres from 30 to 260, so
    // a height typed in metres as "1,75" is refused for its decimals instead of being stored as 1.
    ZUVI_TRY(step(parse_measure("Poids", std::move(input.weight_kg), 1, 500, 1)));
    ZUVI_TRY(step(parse_measure("Taille", std::move(input.height_cm), 30, 260, 0)));
    ZUVI_TRY(step(line("Personne à prévenir", input.emergency_contact_name, 120)));
    ZUVI_TRY(step(data::check_phone("Téléphone de la personne à prévenir", input.emergency_contact_phone)));
    ZUVI_TRY(step(line("Médecin traitant (nom)", input.gp_name, 120)));
    ZUVI_TRY(step(line("Médecin traitant (prénom)", input.gp_first_name, 120)));
    ZUVI_TRY(step(data::check_phone("Médecin traitant (téléphone)", input.gp_phone)));
    ZUVI_TRY(step(data::check_email("Médecin traitant (e-mail)", input.gp_email)));
    ZUVI_TRY(step(lines("Antécédents médicaux", input.history_medical)));
    ZUVI_TRY(step(lines("Antécédents chirurgicaux", input.history_surgical)));
    ZUVI_TRY(step(lines("Antécédents traumatiques", input.history_trauma)));
    ZUVI_TRY(step(lines("Antécédents familiaux", input.history_family)));
    ZUVI_TRY(step(lines("Allergies", input.allergies)));
    ZUVI_TRY(step(lines("Traitements en cours", input.current_treatments)));
    ZUVI_TRY(step(lines("Note générale", input.general_note)));
    return out;
}

// ---- operations on one file -----------------------------------------------------------

DomainResult<Patient> get(const Db& db, std::string_view id) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto rows = db::query(db, "SELECT * FROM patients WHERE id = ?1", {Json(std::string(id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return err(DomainError::not_found());
    // Existence is settled before visibility, and the row is decoded last, so a practitioner
    // without access gets the access answer even when the stored row could not be read.
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    ZUVI_TRY(access::ensure_patient_visible(ctx.value(), db, id));
    return decode_row(std::move(rows->front()));
}

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

// The 27 placeholders are the id as ?1, the 25 form values as ?2 to ?26 and the owner as ?27. The
// text is built on first use and shared by later calls.
const std::string& insert_sql() {
    static const std::string sql = [] {
        std::vector<std::string> cols(kInputColumns.begin(), kInputColumns.end());
        return fmt::format("INSERT INTO patients (id, {}, owner_practitioner_id) VALUES ({})", joined(cols),
                           joined(db::placeholders(1, 27)));
    }();
    return sql;
}

// The id in the WHERE clause is ?1, so the columns start at ?2. The owner is not among the columns
// set: editing a file leaves it with the practitioner it belongs to.
const std::string& update_sql() {
    static const std::string sql = fmt::format(
        "UPDATE patients SET {}, updated_at = clock_now() WHERE id = ?1",
        joined(db::update_assignments(std::span<const std::string_view>(kInputColumns), 0)));
    return sql;
}

}  // namespace

// There is no access check before the INSERT, as a new file has no earlier owner to ask: it goes
// to the acting practitioner. The form is checked before anything is written.
DomainResult<Patient> create(const Db& db, PatientInput input, std::string_view today) {
    std::string id = ids::new_id();
    auto values = validate_input(std::move(input), today);
    if (!values) return err(std::move(values).error());
    std::vector<Json> params;
    params.reserve(27);
    params.push_back(Json(id));
    for (auto& v : values.value()) params.push_back(std::move(v));
    params.push_back(Json(db::acting_practitioner(db)));
    auto done = db::execute(db, insert_sql(), params);
    if (!done) return err(domain::from_db_error(done.error()));
    // Read back for the reply, since the time stamps are not part of the INSERT; the journal label
    // also comes from this stored version, with the names as validate_input left them.
    auto back = get(db, id);
    if (!back) return back;
    activity::log(db, "créé", "patient", id, name_label(back.value()));
    return back;
}

DomainResult<Patient> update(const Db& db, std::string_view id, PatientInput input, std::string_view today) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    // The right to write is settled before the form is checked, so a refused caller learns of the
    // refusal and is not sent to correct a field first.
    ZUVI_TRY(access::ensure_patient_writable(ctx.value(), db, id));
    auto values = validate_input(std::move(input), today);
    if (!values) return err(std::move(values).error());
    std::vector<Json> params;
    params.reserve(26);
    params.push_back(Json(std::string(id)));
    for (auto& v : values.value()) params.push_back(std::move(v));
    auto changed = db::execute(db, update_sql(), params);
    if (!changed) return err(domain::from_db_error(changed.error()));
    if (changed.value() == 0) return err(DomainError::not_found());
    auto back = get(db, id);
    if (!back) return back;
    activity::log(db, "modifié", "patient", id, name_label(back.value()));
    return back;
}

Result<void, DomainError> remove(const Db& db, std::string_view id) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    ZUVI_TRY(access::ensure_patient_deletable(ctx.value(), db, id));
    // The name has to be taken before the DELETE. It serves the journal alone: if the file cannot
    // be read, the deletion still goes on and the entry carries no label.
    std::optional<std::string> label;
    if (auto p = get(db, id)) label = name_label(p.value());
    auto changed = db::execute(db, "DELETE FROM patients WHERE id = ?1", {Json(std::string(id))});
    if (!changed) return err(domain::from_db_error(changed.error()));
    if (changed.value() == 0) return err(DomainError::not_found());
    activity::log(db, "supprimé", "patient", id,
                  label ? std::optional<std::string_view>(*label) : std::optional<std::string_view>());
    return {};
}

// Returns whole records, without the limit that the summary lists have. NOCASE folds only the
// ASCII letters, so "dupont" and "Dupont" sort together while a name starting with "É" comes after
// those starting with "Z".
DomainResult<std::vector<Patient>> list_all(const Db& db) {
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    const std::string sql = fmt::format(
        "SELECT p.* FROM patients p WHERE {} ORDER BY p.last_name COLLATE NOCASE, p.first_name COLLATE NOCASE, "
        "p.created_at",
        access::patient_filter(ctx.value()));
    auto rows = db::query(db, sql, {});
    if (!rows) return err(domain::from_db_error(rows.error()));
    return records::decode_all<Patient>(std::move(rows.value()), decode_row);
}

// ---- the list --------------------------------------------------------------------------

std::vector<std::string> search_words(std::string_view search) {
    // At most 200 code points are read and five words kept, which bounds the conditions query_list
    // adds, four column tests for each word. A word that runs past the 200th code point is
    // searched for in its shortened form.
    const std::u32string cps = text::to_u32(text::first_code_points(search, 200));
    std::vector<std::string> words;
    std::u32string word;
    for (char32_t c : cps) {
        if (text::is_white_space(c)) {
            // A run of white space, or white space at the start, closes no word and so adds no
            // empty one; an empty word would be a useless condition in the search.
            if (!word.empty()) words.push_back(text::from_u32(word));
            word.clear();
            if (words.size() == 5) return words;
        } else {
            word += c;
        }
    }
    // The last word has no white space after it to close it, so it is added here.
    if (!word.empty() && words.size() < 5) words.push_back(text::from_u32(word));
    return words;
}

namespace {

// The recent order needs every visible file's latest visible note. Those
// dates alone are read first (one index seek per file, nothing else kept);
// the answer is the JSON array of the rowids dated at or after the 500th
// latest date, ties included, which alone need reading whole, counting and
// sorting. None when fewer than 500 files are dated: every file goes on.
// Runs under the session lock, as does the read that follows, so nothing
// changes between the two.
DomainResult<std::optional<std::string>> recent_candidates(const Db& db, const std::string& latest, const char* scan,
                                                           const std::string& where, const std::vector<Json>& params) {
    std::vector<std::pair<std::string, std::int64_t>> dated;  // (date, rowid)
    // Each row gives the rowid and the latest visible date. A file without a visible note has null
    // there and is skipped, so dated can be shorter than the number of files that match.
    auto scanned = db::query_each(db, fmt::format("SELECT p.rowid, {0} FROM patients p{1} WHERE {2}", latest, scan, where),
                                  params, [&](db::RowCells row) {
                                      if (row[1].kind == db::Cell::Kind::Text)
                                          dated.emplace_back(std::string(row[1].text), row[0].integer);
                                  });
    if (!scanned) return err(domain::from_db_error(scanned.error()));
    // With 499 dated files or fewer, some undated ones may belong in the list as well, and a set
    // built from dates would leave them out.
    if (dated.size() < kListLimit) return std::optional<std::string>();
    // Index 499 is the 500th place. With the comparison turned round, nth_element puts the 500th
    // latest date there without sorting the rest, and that one date is all the cut needs.
    const auto nth = dated.begin() + (kListLimit - 1);
    std::nth_element(dated.begin(), nth, dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const std::string cut = nth->first;
    std::string chosen = "[";
    for (const auto& [date, rowid] : dated) {
        // Ties with the cut stay in: if the files at places 498 to 502 share one date, 502 rowids
        // are chosen. Which of them make the list is left to the final query, whose order also
        // looks at the creation time.
        if (date < cut) continue;
        if (chosen.size() > 1) chosen += ',';
        chosen += std::to_string(rowid);
    }
    chosen += ']';
    return std::optional<std::string>(std::move(chosen));
}

}  // namespace

// Both lists share this function: recent changes the order and, when enough files are dated, the
// source of the rows. The visibility filter and the search words stay in the WHERE clause in
// either case.
DomainResult<std::vector<PatientSummary>> query_list(const Db& db, const OptString& search, bool recent) {
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    const std::string pvis = access::patient_filter(ctx.value());
    const std::string cvis = access::consultation_filter(ctx.value());
    const std::vector<std::string> words = search_words(search.value_or(std::string()));
    // With words, every row is tested anyway: one pass over the table reads
    // each page once, where walking the name index would fetch rows out of
    // order and decrypt the same pages again and again.
    std::string where = pvis;
    std::vector<Json> params;
    // Both sides folded by the connection ("ÉLOÏSE" finds "Éloïse", typed
    // or pasted); the word is found as it stands, "%" and "_" included.
    for (const std::string& w : words) {
        // The word is pushed before its condition is written, so params.size() is its own
        // placeholder number, ?1 for the first word. Words are joined by AND and columns by OR:
        // with two words, one may match the name and the other the city.
        params.push_back(Json(w));
        where += fmt::format(
            " AND (contains_lower(p.first_name, ?{0}) OR contains_lower(p.last_name, ?{0}) OR "
            "contains_lower(p.city, ?{0}) OR contains_lower(p.phone, ?{0}))",
            params.size());
    }
    const char* scan = words.empty() ? "" : " NOT INDEXED";
    // The consultation filter is part of this text, so a note the practitioner may not see does
    // not betray its date. recent_candidates and the final SELECT use the same text and thus rank
    // a file by the same date.
    const std::string latest = fmt::format(
        "(SELECT c.consultation_date FROM consultations c WHERE c.patient_id = p.id AND {0} "
        "ORDER BY c.consultation_date DESC LIMIT 1)",
        cvis);
    const std::string count =
        fmt::format("(SELECT count(*) FROM consultations c WHERE c.patient_id = p.id AND {0}) AS consultation_count", cvis);
    std::string source = fmt::format("patients p{0}", scan);
    const char* order = "p.last_name COLLATE NOCASE, p.first_name COLLATE NOCASE";
    if (recent) {
        auto chosen = recent_candidates(db, latest, scan, where, params);
        if (!chosen) return err(std::move(chosen).error());
        if (chosen.value()) {
            // Pushed after the words, the array takes the next number: ?3 after two words. Pushing
            // it earlier would shift the numbers already written into the WHERE clause.
            params.push_back(Json(std::move(*chosen.value())));
            source = fmt::format("json_each(?{0}) j JOIN patients p ON p.rowid = j.value", params.size());
        }
        // A descending order puts null dates last, as "(date IS NULL)" first would.
        order = "last_consultation_date DESC, p.created_at DESC, p.last_name COLLATE NOCASE";
    }
    // The count and the date are subqueries run for a file, not a join, so a file without a
    // visible note still appears, with a count of 0 and a null date.
    const std::string sql = fmt::format(
        "SELECT p.id, p.first_name, p.last_name, p.date_of_birth, p.sex, p.city, {0}, {1} AS "
        "last_consultation_date FROM {2} WHERE {3} ORDER BY {4} LIMIT {5}",
        count, latest, source, where, order, kListLimit);
    auto rows = db::query(db, sql, params);
    if (!rows) return err(domain::from_db_error(rows.error()));
    return records::decode_all<PatientSummary>(std::move(rows.value()), decode_summary_row);
}

DomainResult<std::vector<PatientSummary>> list(const Db& db, const OptString& search) {
    return query_list(db, search, false);
}

DomainResult<std::vector<PatientSummary>> list_recent(const Db& db, const OptString& search) {
    return query_list(db, search, true);
}

}  // namespace zuvi::patients

namespace zuvi::core {

// Works in three stages: the right is checked under the lock, the backup is made with the lock
// released, then the lock is taken again for the deletion. A failed backup stops the deletion,
// except in the one case told apart below.
Result<void, CoreError> patient_delete(CoreState& st, std::string_view id) {
    {
        auto guard = lock_session(st);
        Session* s = guard.session();
        if (!s) return err(CoreError::locked());
        // The right to delete is settled before the backup: a refused call
        // must not push a real backup out of the rotation.
        auto ctx = access::load_context(*s->db);
        if (!ctx) return err(from_domain_error(std::move(ctx).error()));
        auto allowed = access::ensure_patient_deletable(ctx.value(), *s->db, id);
        if (!allowed) return err(from_domain_error(std::move(allowed).error()));
    }
    const LocalStamp stamp = st.clock.stamp();
    auto made = create_backup(st, BackupKind::before_deletion(), stamp);
    if (!made) {
        const CoreError& e = made.error();
        // A backup of the same second already exists, for instance when two files are deleted in
        // quick succession, and the deletion may go on. The case is known by its exact text, so
        // rewording that message where it is made would turn it into a failure here.
        const bool same_second = e.kind == CoreError::Kind::Backup && e.text == "Cette sauvegarde existe déjà.";
        if (!same_second) return err(std::move(made).error());
    }
    // The session is fetched anew, as it may have been closed during the backup; the pointer from
    // the first block must not be used past the end of its guard.
    auto guard = lock_session(st);
    Session* s = guard.session();
    if (!s) return err(CoreError::locked());
    // Rights and existence are checked again: other commands ran meanwhile.
    auto removed = patients::remove(*s->db, id);
    if (!removed) return err(from_domain_error(std::move(removed).error()));
    return {};
}

}  // namespace zuvi::core
