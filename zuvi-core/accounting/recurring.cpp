/*
 * Stores the definitions of fixed charges, not their due dates. A form turns into raw texts, then
 * into checked values, and these feed both the insert and the update, so the two accept exactly
 * the same input. Each write reads its row back through the same decoder as the list, so callers
 * get what the database holds rather than what was sent. The positional SQL parameters tie the
 * statements to the order in which the values are built.
 */
#include "accounting/recurring.hpp"

#include <algorithm>
#include <array>

#include "db/data.hpp"
#include "db/ids.hpp"

namespace zuvi::accounting {

namespace {

using RF = FormField<RecurringInput>;
// end_date points at an optional member and the other five at plain strings, so FormField has to
// hold both member types.
const std::array<RF, 6> kInputFields = {{
    {"label", &RecurringInput::label},
    {"category", &RecurringInput::category},
    {"amount", &RecurringInput::amount},
    {"frequency", &RecurringInput::frequency},
    {"start_date", &RecurringInput::start_date},
    {"end_date", &RecurringInput::end_date},
}};

// Shared by the list and by get_own_row, which both take it as the start of a statement; hence no
// WHERE here.
constexpr const char* kColumns = "SELECT id, label, category, amount_cents, frequency, start_date, end_date FROM recurring_expenses ";

// Durable material is depreciated, never a fixed charge.
const std::array<std::string_view, 23> kRecurringCategories = [] {
    // The size is that of kCategoryCodes less the one code left out. It has to change whenever a
    // code is added there, or the loop would write past the end.
    std::array<std::string_view, 23> out{};
    std::size_t n = 0;
    for (std::string_view c : kCategoryCodes)
        if (c != "materiel") out[n++] = c;
    return out;
}();

DomainResult<Recurring> decode(const Row& row) {
    Recurring r;
    // Stricter than the reader of the external receipts: the chain stops at the first column that
    // cannot be read and the row becomes an error. end_date alone goes through the optional
    // reader.
    const bool ok = read_text(row, "id", r.id) && read_text(row, "label", r.label) &&
                    read_text(row, "category", r.category) && read_integer(row, "amount_cents", r.amount_cents) &&
                    read_text(row, "frequency", r.frequency) && read_text(row, "start_date", r.start_date) &&
                    read_opt_text(row, "end_date", r.end_date);
    if (!ok) return err(DomainError::database("ligne illisible"));
    return r;
}

// The order is a contract with the SQL: these are ?1 to ?6 in the update and ?2 to ?7 in the
// insert, where the id comes first. Move a value here and both statements must follow.
std::vector<Json> values_of(const ValidRecurring& v) {
    return {Json(v.label), Json(v.category), Json(v.amount_cents), Json(v.frequency), Json(v.start_date),
            opt_json(v.end_date)};
}

}  // namespace

std::optional<RecurringInput> recurring_input_from_json(const Json& value) { return read_form(value, kInputFields); }

Json to_json(const Recurring& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["label"] = r.label;
    j["category"] = r.category;
    j["amount_cents"] = r.amount_cents;
    j["frequency"] = r.frequency;
    j["start_date"] = r.start_date;
    j["end_date"] = opt_json(r.end_date);
    return j;
}

// Checks in the order of the form and stops at the first fault, so the user sees one error at a
// time.
DomainResult<ValidRecurring> check_recurring(RecurringInput in) {
    ValidRecurring v;
    auto label = data::require_text("Libellé", std::optional<std::string>(std::move(in.label)), 200);
    if (!label) return err(std::move(label).error());
    v.label = std::move(label.value());
    auto category = required_choice("Catégorie", in.category, kRecurringCategories, err_category_required);
    if (!category) return err(std::move(category).error());
    v.category = std::move(category.value());
    auto amount = data::parse_amount_cents("Montant", in.amount);
    if (!amount) return err(std::move(amount).error());
    if (amount.value() == 0) return err(data::field_error("Montant", "doit être supérieur à zéro"));
    v.amount_cents = amount.value();
    auto frequency = required_choice("Fréquence", in.frequency, kFrequencies, err_frequency_required);
    if (!frequency) return err(std::move(frequency).error());
    v.frequency = std::move(frequency.value());
    // Future dates are allowed, so today's date plays no part.
    auto start = data::require_date("Début", std::optional<std::string>(std::move(in.start_date)), "", true);
    if (!start) return err(std::move(start).error());
    v.start_date = std::move(start.value());
    auto end = data::optional_date("Fin", in.end_date, "", true);
    if (!end) return err(std::move(end).error());
    // Compares texts, which matches the order of days only while both dates are written year first
    // with padded months and days. With a start of 2025-03-01, an end of 2025-02-28 is refused and
    // an end of 2025-03-01 passes.
    if (end.value() && *end.value() < v.start_date)
        return err(data::field_error("Fin", "la fin ne peut pas précéder le début"));
    v.end_date = std::move(end.value());
    return v;
}

DomainResult<std::vector<Recurring>> list_recurring(const Db& db) {
    ZUVI_TRY(require_rights(db));
    // The test on end_date gives 0 for an open charge and 1 for an ended one, so the ascending
    // sort puts open ones on top.
    auto rows = db::query(db,
                          std::string(kColumns) +
                              "WHERE practitioner_id = ?1 ORDER BY end_date IS NOT NULL, start_date DESC",
                          {Json(db::acting_practitioner(db))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    return decode_rows<Recurring>(rows.value(), decode);
}

DomainResult<Recurring> get_recurring(const Db& db, std::string_view id) {
    return get_own_row<Recurring>(db, kColumns, id, decode);
}

DomainResult<Recurring> create_recurring(const Db& db, RecurringInput input) {
    ZUVI_TRY(require_rights(db));
    auto v = check_recurring(std::move(input));
    if (!v) return err(std::move(v).error());
    const std::string id = ids::new_id();
    std::vector<Json> params{Json(id)};
    for (Json& x : values_of(v.value())) params.push_back(std::move(x));
    params.push_back(Json(db::acting_practitioner(db)));
    // Insert and read-back share one savepoint, and a failure of either is returned as the failure
    // of the whole.
    return domain::in_savepoint<Recurring>(db, [&]() -> DomainResult<Recurring> {
        auto done = db::execute(db,
                                "INSERT INTO recurring_expenses (id, label, category, amount_cents, frequency, "
                                "start_date, end_date, practitioner_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                                params);
        if (!done) return err(domain::from_db_error(done.error()));
        return get_recurring(db, id);
    });
}

DomainResult<Recurring> update_recurring(const Db& db, std::string_view id, RecurringInput input) {
    ZUVI_TRY(require_rights(db));
    // Must stay ahead of the UPDATE, whose WHERE tests the id alone: this read is what ends the
    // call for a row that get_own_row does not give. The value itself is not used.
    auto current = get_recurring(db, id);
    if (!current) return current;
    auto v = check_recurring(std::move(input));
    if (!v) return err(std::move(v).error());
    std::vector<Json> params = values_of(v.value());
    params.push_back(Json(std::string(id)));
    return domain::in_savepoint<Recurring>(db, [&]() -> DomainResult<Recurring> {
        auto done = db::execute(db,
                                "UPDATE recurring_expenses SET label = ?1, category = ?2, amount_cents = ?3, "
                                "frequency = ?4, start_date = ?5, end_date = ?6 WHERE id = ?7",
                                params);
        if (!done) return err(domain::from_db_error(done.error()));
        return get_recurring(db, id);
    });
}

Result<void, DomainError> delete_recurring(const Db& db, std::string_view id) {
    ZUVI_TRY(require_rights(db));
    return delete_own_row(db, "recurring_expenses", id);
}

}  // namespace zuvi::accounting
