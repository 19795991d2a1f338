#pragma once
// Where a year stands in the start of the activity: phase, ACRE window and
// reduction, provisions called or the start-of-activity forfait, definitive
// contributions from the year report, the regularisation between them, the
// first payment dates and the notes explaining them. Reads only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "db/db.hpp"
#include "social/scale.hpp"

namespace zuvi::activity {

struct ActivityStatus {
    bool applicable = false;
    std::int32_t year = 0;
    std::optional<std::string> start;
    std::string phase;
    std::string phase_auto;
    std::optional<std::string> phase_override;
    std::string acre_status;
    bool micro = false;
    bool micro_acre_applied = false;
    std::int64_t micro_acre_reduction_cents = 0;
    std::string schedule_source;
    std::optional<std::string> acre_start_set;
    std::optional<std::string> acre_end_set;
    std::optional<std::string> acre_start;
    std::optional<std::string> acre_end;
    bool acre_applied = false;
    std::int64_t acre_reduction_cents = 0;
    std::int64_t acre_covered_days = 0;
    std::int64_t definitive_before_acre_cents = 0;
    std::int64_t payday = 5;
    bool quarterly = false;
    std::optional<std::string> no_payment_until;
    std::optional<std::string> first_payment;
    std::vector<social_scale::ScaleLine> forfait_lines;
    std::int64_t forfait_cents = 0;
    std::int64_t provisions_cents = 0;
    std::string provisions_source;
    std::int64_t definitive_cents = 0;
    std::string definitive_source;
    std::optional<std::int64_t> regularisation_cents;
    std::int64_t paid_cents = 0;
    std::vector<std::string> warnings;
};

// The 32 fields in order, absent ones null.
Json to_json(const ActivityStatus& s);

// The year report (rights and year checked there), the settings, and under
// micro-social the year's ACRE reduction.
[[nodiscard]] DomainResult<ActivityStatus> status(const Db& db, std::int32_t year, std::string_view today);

}  // namespace zuvi::activity
