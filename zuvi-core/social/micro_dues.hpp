#pragma once
// Micro-social dues: what the practitioner pays for the period just ended
// (while its payment is not yet due) and for the current one so far, with
// the quarter of the social contributions the ACRE saves on receipts inside
// its window. Reads only; runs under the session lock its caller holds.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "db/db.hpp"

namespace zuvi::accounting {

struct MicroDuesPeriod {
    std::string period;
    std::string label;
    std::string from;
    std::string to;
    std::string due_date;
    bool in_progress = false;
    std::int64_t receipts_cents = 0;
    std::int64_t expenses_cents = 0;
    std::int64_t profit_cents = 0;
    std::int64_t contributions_cents = 0;
    std::int64_t acre_reduction_cents = 0;
};

Json to_json(const MicroDuesPeriod& p);

// None, one or two periods, the earlier first; empty outside micro-social.
[[nodiscard]] DomainResult<std::vector<MicroDuesPeriod>> micro_dues(const Db& db, std::string_view today);
// The ACRE reduction of each month of the year at `rate_bp`, January first;
// the receipts of the whole year count, also those after today.
[[nodiscard]] DomainResult<std::array<std::int64_t, 12>> micro_acre_by_month(const Db& db, std::int32_t year,
                                                                             std::int64_t rate_bp);
// The year's total under micro-social, 0 under any other regime.
[[nodiscard]] DomainResult<std::int64_t> micro_acre_year(const Db& db, std::int32_t year);

}  // namespace zuvi::accounting
