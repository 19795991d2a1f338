/*
 * Moves expenses between the page's form, the expenses table and Expense records. Create and
 * update pass the rights gate and the form check, then run their statement and a read-back through
 * get_expense inside one savepoint, so the caller receives what the table holds. Update and delete
 * also go through check_generated before they touch a row. Full rows are read through
 * read_expenses, and its column list and decode_cells must keep the same order.
 */
#include "accounting/expenses.hpp"

#include <array>

#include "db/data.hpp"
#include "db/ids.hpp"

namespace zuvi::accounting {

namespace {

using EF = FormField<ExpenseInput>;
// The order matters as well as the names: a form sent as an array is matched by position, so
// swapping two lines would swap their values. The six text members are required; an object without
// "note" is read, one without "kind" is refused.
const std::array<EF, 9> kInputFields = {{
    {"expense_date", &ExpenseInput::expense_date},
    {"label", &ExpenseInput::label},
    {"category", &ExpenseInput::category},
    {"amount", &ExpenseInput::amount},
    {"payment_method", &ExpenseInput::payment_method},
    {"kind", &ExpenseInput::kind},
    {"amort_years", &ExpenseInput::amort_years},
    {"note", &ExpenseInput::note},
    {"meals", &ExpenseInput::meals},
}};

// Each refusal tells the user where the generated row can be changed or withdrawn instead.
inline constexpr const char* kVehicleRow =
    "Ce frais est l'indemnité kilométrique calculée : modifiez-la dans « Frais de véhicule ».";
inline constexpr const char* kStatementRow =
    "Ce frais vient d'une redevance validée : annulez le document pour le retirer.";

// One row of kExpenseColumns: a cell of another kind makes the row unreadable.
bool decode_cells(db::RowCells c, Expense& e) {
    using K = db::Cell::Kind;
    auto text = [](const db::Cell& x, std::string& out) {
        if (x.kind != K::Text) return false;
        out.assign(x.text);
        return true;
    };
    auto integer = [](const db::Cell& x, std::int64_t& out) {
        if (x.kind != K::Integer) return false;
        out = x.integer;
        return true;
    };
    // NULL empties the optional and counts as success. Otherwise emplace creates the value that
    // text() fills; on a wrong type it stays present but empty, which does no harm because
    // read_expenses drops the whole record.
    auto opt_text = [&](const db::Cell& x, std::optional<std::string>& out) {
        if (x.kind == K::Null) return out.reset(), true;
        return text(x, out.emplace());
    };
    auto opt_integer = [&](const db::Cell& x, std::optional<std::int64_t>& out) {
        if (x.kind == K::Null) return out.reset(), true;
        return integer(x, out.emplace());
    };
    // The size test comes first so that a shorter row stops the chain before a missing cell is
    // indexed. Adding a column means changing kExpenseColumns, this chain and the 12 together.
    return c.size() == 12 && text(c[0], e.id) && text(c[1], e.expense_date) && text(c[2], e.label) &&
           text(c[3], e.category) && integer(c[4], e.amount_cents) && text(c[5], e.payment_method) &&
           text(c[6], e.kind) && opt_integer(c[7], e.amort_years) && opt_text(c[8], e.note) &&
           opt_integer(c[9], e.paid_cents) && opt_integer(c[10], e.meals) && opt_integer(c[11], e.vehicle_year);
}

// The stored values of a checked form, in the order of the insert.
std::vector<Json> values_of(const ValidExpense& v) {
    // Eight values, bound as ?2 to ?9 by the insert and ?1 to ?8 by the update. paid_cents and
    // meals are left to the callers, which append them after their own id or practitioner.
    return {Json(v.expense_date), Json(v.label),     Json(v.category),         Json(v.amount_cents),
            Json(v.payment_method), Json(v.kind),    opt_json(v.amort_years),  opt_json(v.note)};
}

// `condition` is pasted into the SQL, so it must be a literal from this code; only the id and the
// practitioner are bound. False means either that the row does not meet the condition or that the
// practitioner has no such row.
DomainResult<bool> own_row_where(const Db& db, std::string_view id, const char* condition) {
    auto rows = db::query(db, std::string("SELECT 1 FROM expenses WHERE id = ?1 AND practitioner_id = ?2 AND ") + condition,
                          {Json(std::string(id)), Json(db::acting_practitioner(db))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    return !rows->empty();
}

}  // namespace

std::optional<ExpenseInput> expense_input_from_json(const Json& value) { return read_form(value, kInputFields); }

Json to_json(const Expense& e) {
    Json j = Json::object();
    j["id"] = e.id;
    j["expense_date"] = e.expense_date;
    j["label"] = e.label;
    j["category"] = e.category;
    j["amount_cents"] = e.amount_cents;
    j["payment_method"] = e.payment_method;
    j["kind"] = e.kind;
    j["amort_years"] = opt_json(e.amort_years);
    j["note"] = opt_json(e.note);
    j["paid_cents"] = opt_json(e.paid_cents);
    j["meals"] = opt_json(e.meals);
    j["vehicle_year"] = opt_json(e.vehicle_year);
    return j;
}

DomainResult<std::vector<Expense>> read_expenses(const Db& db, std::string_view tail,
                                                 const std::vector<Json>& params) {
    std::vector<Expense> out;
    // A callback that returns false marks the read as not whole. This keeps a failed query,
    // reported with its database error, apart from a row that could not be decoded.
    auto whole = db::query_while(db, std::string("SELECT ") + kExpenseColumns + " FROM expenses " + std::string(tail),
                                 params, [&](db::RowCells c) {
                                     Expense e;
                                     if (!decode_cells(c, e)) return false;
                                     out.push_back(std::move(e));
                                     return true;
                                 });
    if (!whole) return err(domain::from_db_error(whole.error()));
    if (!*whole) return err(DomainError::database("ligne illisible"));
    return out;
}

DomainResult<std::vector<Expense>> list_expenses(const Db& db, std::int32_t year) {
    ZUVI_TRY(require_rights(db));
    if (year < 2000 || year > 2100) return err(data::field_error("Année", "entre 2000 et 2100"));
    // The bounds are compared as text, which follows date order as long as stored dates have the
    // same year-month-day form: 2024 selects "2024-01-01" to "2024-12-31", both included.
    return read_expenses(db,
                         "WHERE expense_date >= ?1 AND expense_date <= ?2 AND practitioner_id = ?3 "
                         "ORDER BY expense_date DESC, created_at DESC",
                         {Json(first_day(year)), Json(last_day(year)), Json(db::acting_practitioner(db))});
}

DomainResult<Expense> get_expense(const Db& db, std::string_view id) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto rows = read_expenses(db, "WHERE id = ?1 AND practitioner_id = ?2",
                              {Json(std::string(id)), Json(db::acting_practitioner(db))});
    if (!rows) return err(std::move(rows).error());
    if (rows->empty()) return err(DomainError::not_found());
    return std::move(rows->front());
}

DomainResult<Expense> create_expense(const Db& db, ExpenseInput input, std::string_view today) {
    ZUVI_TRY(require_rights(db));
    auto v = check_expense(std::move(input), today);
    if (!v) return err(std::move(v).error());
    const std::string id = ids::new_id();
    // The order follows the numbered placeholders: ?1 is the id, ?2 to ?9 the form values, ?10 the
    // practitioner, ?11 paid_cents and ?12 meals. Category, third in values_of, thus lands on ?4.
    std::vector<Json> params{Json(id)};
    for (Json& x : values_of(v.value())) params.push_back(std::move(x));
    params.push_back(Json(db::acting_practitioner(db)));
    params.push_back(opt_json(v->paid_cents));
    params.push_back(opt_json(v->meals));
    return domain::in_savepoint<Expense>(db, [&]() -> DomainResult<Expense> {
        auto done = db::execute(db,
                                "INSERT INTO expenses (id, expense_date, label, category, amount_cents, payment_method, "
                                "kind, amort_years, note, practitioner_id, paid_cents, meals) VALUES (?1, ?2, ?3, ?4, "
                                "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                                params);
        if (!done) return err(domain::from_db_error(done.error()));
        // Reading back inside the savepoint makes an unreadable new row a failure of the whole
        // creation, not only of the answer.
        return get_expense(db, id);
    });
}

DomainResult<Expense> update_expense(const Db& db, std::string_view id, ExpenseInput input, std::string_view today) {
    ZUVI_TRY(require_rights(db));
    // This read is the ownership check: the UPDATE below filters on the id alone, so it must not
    // run before the row is known to belong to the acting practitioner.
    auto current = get_expense(db, id);
    if (!current) return current;
    ZUVI_TRY(check_generated(db, id));
    auto v = check_expense(std::move(input), today);
    if (!v) return err(std::move(v).error());
    // Here the id is ?9, paid_cents ?10 and meals ?11; the numbers decide the binding, not their
    // place in the SQL text. Every column is rewritten, so a value absent from the checked form
    // clears the stored one.
    std::vector<Json> params = values_of(v.value());
    params.push_back(Json(std::string(id)));
    params.push_back(opt_json(v->paid_cents));
    params.push_back(opt_json(v->meals));
    return domain::in_savepoint<Expense>(db, [&]() -> DomainResult<Expense> {
        auto done = db::execute(db,
                                "UPDATE expenses SET expense_date = ?1, label = ?2, category = ?3, amount_cents = ?4, "
                                "payment_method = ?5, kind = ?6, amort_years = ?7, note = ?8, paid_cents = ?10, "
                                "meals = ?11 WHERE id = ?9",
                                params);
        if (!done) return err(domain::from_db_error(done.error()));
        return get_expense(db, id);
    });
}

Result<void, DomainError> delete_expense(const Db& db, std::string_view id) {
    ZUVI_TRY(require_rights(db));
    // An unknown or foreign id passes this guard and gets its NotFound from delete_own_row.
    ZUVI_TRY(check_generated(db, id));
    return delete_own_row(db, "expenses", id);
}

// Two separate queries let each origin have its own message; a row carrying both marks gets the
// vehicle one. A failed query is returned as an error, so it cannot pass for an ordinary row.
Result<void, DomainError> check_generated(const Db& db, std::string_view id) {
    // Only the acting practitioner's rows: another's generated row must look
    // like any id it may not see.
    auto vehicle = own_row_where(db, id, "vehicle_year IS NOT NULL");
    if (!vehicle) return err(std::move(vehicle).error());
    if (vehicle.value()) return err(DomainError::invalid(kVehicleRow));
    auto statement = own_row_where(db, id, "statement_id IS NOT NULL");
    if (!statement) return err(std::move(statement).error());
    if (statement.value()) return err(DomainError::invalid(kStatementRow));
    return {};
}

}  // namespace zuvi::accounting
