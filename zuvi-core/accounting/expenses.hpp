#pragma once
// The expense book of each practitioner. Every operation passes the
// accounting rights first and only ever sees the acting practitioner's own
// rows, the titulaire's included. Rows written by the vehicle allowance or
// by a validated fee statement are generated: the form neither changes nor
// deletes them. Functions taking a Db run under the session lock their
// caller holds; nothing is journaled.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/entries.hpp"
#include "base/json.hpp"
#include "db/db.hpp"

namespace zuvi::accounting {

struct Expense {
    std::string id;
    std::string expense_date;
    std::string label;
    std::string category;
    std::int64_t amount_cents = 0;
    std::string payment_method;
    std::string kind;
    std::optional<std::int64_t> amort_years;
    std::optional<std::string> note;
    std::optional<std::int64_t> paid_cents;
    std::optional<std::int64_t> meals;
    std::optional<std::int64_t> vehicle_year;
};

// Strict reader of the page's form (nine fields, or an array of nine).
std::optional<ExpenseInput> expense_input_from_json(const Json& value);
// The twelve fields in record order, absent ones null.
Json to_json(const Expense& e);

// The columns read_expenses selects, in the order it decodes them.
inline constexpr const char* kExpenseColumns =
    "id, expense_date, label, category, amount_cents, payment_method, kind, amort_years, note, paid_cents, meals, "
    "vehicle_year";

// "SELECT kExpenseColumns FROM expenses " + `tail` (its WHERE and ORDER BY),
// read cell by cell; Database("ligne illisible") for the first row that does
// not fit, and no partial list. Runs under the session lock its caller holds.
[[nodiscard]] DomainResult<std::vector<Expense>> read_expenses(const Db& db, std::string_view tail,
                                                               const std::vector<Json>& params);

// The year's expenses (2000 to 2100), latest date first, then latest created.
[[nodiscard]] DomainResult<std::vector<Expense>> list_expenses(const Db& db, std::int32_t year);
// The acting practitioner's expense; NotFound for a malformed, unknown or
// foreign id alike. No rights gate of its own.
[[nodiscard]] DomainResult<Expense> get_expense(const Db& db, std::string_view id);
// The insert and its read-back in one transaction.
[[nodiscard]] DomainResult<Expense> create_expense(const Db& db, ExpenseInput input, std::string_view today);
// Owner check, then the generated-row guard, then the form.
[[nodiscard]] DomainResult<Expense> update_expense(const Db& db, std::string_view id, ExpenseInput input,
                                                   std::string_view today);
// The generated-row guard comes before the id's shape and the owner.
[[nodiscard]] Result<void, DomainError> delete_expense(const Db& db, std::string_view id);
// Invalid when the acting practitioner's row with this id is generated;
// nothing for any other row, the others' rows included.
[[nodiscard]] Result<void, DomainError> check_generated(const Db& db, std::string_view id);

}  // namespace zuvi::accounting
