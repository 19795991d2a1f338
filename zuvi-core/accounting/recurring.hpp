#pragma once
// Fixed charges paid at a regular rhythm (monthly, quarterly, yearly) from a
// start date up to an optional end date. Stored once; the summaries work out
// the due dates themselves. Same rights and owner rule as the expenses.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/entries.hpp"
#include "base/json.hpp"
#include "db/db.hpp"

namespace zuvi::accounting {

inline constexpr std::array<std::string_view, 3> kFrequencies = {"monthly", "quarterly", "yearly"};

struct Recurring {
    std::string id;
    std::string label;
    std::string category;
    std::int64_t amount_cents = 0;
    std::string frequency;
    std::string start_date;
    std::optional<std::string> end_date;
};

// The page's form, untrimmed.
struct RecurringInput {
    std::string label;
    std::string category;
    std::string amount;
    std::string frequency;
    std::string start_date;
    std::optional<std::string> end_date;
};

// The stored values: trimmed texts, the amount in cents, no end as none.
struct ValidRecurring {
    std::string label;
    std::string category;
    std::int64_t amount_cents = 0;
    std::string frequency;
    std::string start_date;
    std::optional<std::string> end_date;
};

std::optional<RecurringInput> recurring_input_from_json(const Json& value);
Json to_json(const Recurring& r);

[[nodiscard]] DomainResult<ValidRecurring> check_recurring(RecurringInput input);
// Open-ended charges first, then by start date, latest first.
[[nodiscard]] DomainResult<std::vector<Recurring>> list_recurring(const Db& db);
[[nodiscard]] DomainResult<Recurring> get_recurring(const Db& db, std::string_view id);
[[nodiscard]] DomainResult<Recurring> create_recurring(const Db& db, RecurringInput input);
[[nodiscard]] DomainResult<Recurring> update_recurring(const Db& db, std::string_view id, RecurringInput input);
[[nodiscard]] Result<void, DomainError> delete_recurring(const Db& db, std::string_view id);

}  // namespace zuvi::accounting
