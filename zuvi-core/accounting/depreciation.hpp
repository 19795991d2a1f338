#pragma once
// The costs nobody enters one by one: due dates of the recurring charges and
// the yearly depreciation of equipment (straight line on a 30/360 calendar).
// Reads only; runs under the session lock its caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/expenses.hpp"
#include "accounting/recurring.hpp"
#include "db/db.hpp"

namespace zuvi::accounting {

struct RecurringOccurrence {
    std::string date;
    Recurring recurring;
};

// Due dates within [first, last], in order; a day past a short month's end
// falls on its last day without carrying over. Unknown frequency: none.
std::vector<std::string> expand_recurring(std::string_view start_date, const std::optional<std::string>& end_date,
                                          std::string_view frequency, std::string_view first, std::string_view last);
// The year's occurrences up to `cutoff` (inclusive), by date.
[[nodiscard]] DomainResult<std::vector<RecurringOccurrence>> recurring_occurrences(const Db& db, std::int32_t year,
                                                                                   std::string_view cutoff);
// Social contributions among the recurring charges due after `cutoff` and
// by 31 December of `year`.
[[nodiscard]] DomainResult<std::int64_t> remaining_social_recurring(const Db& db, std::int32_t year,
                                                                    std::string_view cutoff);
// Every asset of the acting practitioner, by acquisition date.
[[nodiscard]] DomainResult<std::vector<Expense>> list_assets(const Db& db);
// The share of `year`; the shares of all years add up to the cost exactly.
// `years` must be at least 1.
std::int64_t depreciation_for_year(std::int64_t cost_cents, std::string_view acquired, std::int64_t years,
                                   std::int32_t year);

}  // namespace zuvi::accounting
