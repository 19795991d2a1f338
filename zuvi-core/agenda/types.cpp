/*
 * Reads, checks and stores appointment types. A form passes from type_input_from_json to a
 * TypeInput, and create_type and update_type run it through validate_type before any SQL sees it.
 * Rows take the other way through decode_type, which reads the duration itself and leaves the text
 * columns to the records table. Both writing functions end in get_type, so what they return is the
 * stored row and not the form.
 */
#include "agenda/types.hpp"

#include <algorithm>

#include "agenda/form.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"

namespace zuvi::agenda {

namespace {

using TF = records::TextField<AppointmentType>;
using IF = records::TextField<TypeInput>;

// Every column but duration_min, which is read on its own.
const std::array<TF, 3> kFields = {{
    {"id", &AppointmentType::id, nullptr},
    {"name", &AppointmentType::name, nullptr},
    {"color", &AppointmentType::color, nullptr},
}};

// The duration's entry has no member of its own.
const std::array<IF, 3> kInputFields = {{
    {"name", &TypeInput::name, nullptr},
    {"duration_min", nullptr, nullptr},
    {"color", &TypeInput::color, nullptr},
}};
// Both tables have three entries, each required.
constexpr std::array<std::size_t, 3> kEveryField = {0, 1, 2};

// Each query appends its own clause; the four columns must stay the ones decode_type looks up by
// name.
constexpr const char* kColumns = "SELECT id, name, duration_min, color FROM appointment_types";

DomainError unreadable() { return DomainError::database("ligne illisible"); }

}  // namespace

// Index 1 is duration_min in kInputFields: form::read sends that entry to the whole-number reader,
// so its null member pointer is never used.
std::optional<TypeInput> type_input_from_json(const Json& value) {
    return form::read(value, kInputFields, 1, &TypeInput::duration_min, kEveryField);
}

Json type_to_json(const AppointmentType& t) {
    Json j = Json::object();
    j["id"] = t.id;
    j["name"] = t.name;
    j["duration_min"] = t.duration_min;
    j["color"] = t.color;
    return j;
}

DomainResult<AppointmentType> decode_type(Row row) {
    std::int64_t duration = 0;
    auto d = row.find("duration_min");
    if (d == row.end() || !form::whole_number(d->second, duration)) return err(unreadable());
    // Taken out of the row so that from_row gets just the three text columns kFields describes.
    row.erase(d);
    auto t = records::from_row(std::move(row), kFields, kEveryField);
    if (!t) return err(unreadable());
    // Set last, because from_row builds a new object from the text columns alone.
    t->duration_min = duration;
    return std::move(*t);
}

DomainResult<TypeInput> validate_type(TypeInput input) {
    auto name = data::require_text("Nom du type", input.name, 80);
    if (!name) return err(std::move(name).error());
    // Both bounds are allowed: 5 and 480 pass, 4 and 481 are refused.
    if (input.duration_min < 5 || input.duration_min > 480)
        return err(data::field_error("Durée", "entre 5 et 480 minutes"));
    auto color = data::require_text("Couleur", input.color, 40);
    if (!color) return err(std::move(color).error());
    // The match is exact, so "Sage" is refused while "sage" passes.
    if (std::find(kColors.begin(), kColors.end(), color.value()) == kColors.end())
        return err(data::field_error("Couleur", "valeur non permise"));
    return TypeInput{std::move(name.value()), input.duration_min, std::move(color.value())};
}

DomainResult<std::vector<AppointmentType>> list_types(const Db& db) {
    auto rows = db::query(db, std::string(kColumns) + " ORDER BY duration_min DESC, name", {});
    if (!rows) return err(domain::from_db_error(rows.error()));
    return records::decode_all<AppointmentType>(std::move(rows.value()), decode_type);
}

DomainResult<AppointmentType> get_type(const Db& db, std::string_view id) {
    // A malformed id gets the same answer as a missing row, without a query.
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto rows = db::query(db, std::string(kColumns) + " WHERE id = ?1", {Json(std::string(id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return err(DomainError::not_found());
    return decode_type(std::move(rows->front()));
}

DomainResult<AppointmentType> create_type(const Db& db, TypeInput input) {
    auto valid = validate_type(std::move(input));
    if (!valid) return err(std::move(valid).error());
    const std::string id = ids::new_id();
    auto done = db::execute(db, "INSERT INTO appointment_types (id, name, duration_min, color) VALUES (?1, ?2, ?3, ?4)",
                            {Json(id), Json(valid->name), Json(valid->duration_min), Json(valid->color)});
    if (!done) return err(domain::from_db_error(done.error()));
    return get_type(db, id);
}

DomainResult<AppointmentType> update_type(const Db& db, std::string_view id, TypeInput input) {
    // Only the outcome of this read counts: no old value is merged, and the update replaces name,
    // duration and colour together.
    auto current = get_type(db, id);
    if (!current) return current;
    auto valid = validate_type(std::move(input));
    if (!valid) return err(std::move(valid).error());
    auto done = db::execute(db, "UPDATE appointment_types SET name = ?1, duration_min = ?2, color = ?3 WHERE id = ?4",
                            {Json(valid->name), Json(valid->duration_min), Json(valid->color), Json(std::string(id))});
    if (!done) return err(domain::from_db_error(done.error()));
    return get_type(db, id);
}

Result<void, DomainError> delete_type(const Db& db, std::string_view id) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto done = db::execute(db, "DELETE FROM appointment_types WHERE id = ?1", {Json(std::string(id))});
    if (!done) return err(domain::from_db_error(done.error()));
    // No read comes first here, so the count of deleted rows is what tells a missing id.
    if (done.value() == 0) return err(DomainError::not_found());
    return {};
}

}  // namespace zuvi::agenda
