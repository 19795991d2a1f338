#pragma once
// The start of each practitioner's activity: creation date, ACRE status and
// window, a phase chosen by hand, where the provisions come from, and the
// payment rhythm; stored as per-practitioner settings, read back with
// fallbacks. Also the calendar rules of the activity status. No rights check
// here: the settings are always the acting practitioner's. Runs under the
// session lock its caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "db/db.hpp"
#include "social/scale.hpp"

namespace zuvi::activity {

// The page's form; a missing field takes the empty value.
struct ActivityInput {
    std::string start;
    std::string acre_status;
    std::string phase;
    std::int64_t payday = 0;
    bool quarterly = false;
    std::string schedule_source;
    std::string acre_start;
    std::string acre_end;
};

struct ActivitySettings {
    std::optional<std::string> start;
    std::string acre_status = "non_demandee";
    std::optional<std::string> phase;
    std::int64_t payday = 5;
    bool quarterly = false;
    std::optional<std::string> acre_start;
    std::optional<std::string> acre_end;
    std::string schedule = "auto";
};

// Undeclared members are ignored; a repeated one, a text member that is not
// a JSON string, a payday outside int64 or a quarterly that is no boolean
// makes the whole record unreadable.
std::optional<ActivityInput> activity_input_from_json(const Json& value);

// "AAAA-MM-JJ" of a year from 2000 to 2100, untrimmed.
bool is_valid_date(std::string_view text);

[[nodiscard]] DomainResult<ActivitySettings> load(const Db& db);
// Every check first (in the form's order), then all eight settings in one
// transaction: a refused or failed save changes nothing.
[[nodiscard]] Result<void, DomainError> save(const Db& db, const ActivityInput& input);
[[nodiscard]] Result<void, DomainError> delete_setting(const Db& db, std::string_view name);

struct Window {
    std::string start;
    std::string end;  // included
};
// The ACRE window the micro-social dues reduce: only a granted ACRE starting
// on 2026-07-01 or later.
[[nodiscard]] DomainResult<std::optional<Window>> acre_period(const Db& db);

// ---- calendar ---------------------------------------------------------------

bool is_leap(std::int64_t year);
std::int64_t month_length(std::int64_t year, std::int64_t month);
std::string format_date(std::int64_t year, std::int64_t month, std::int64_t day);

std::string no_payment_until(std::string_view start);
std::string first_payment(std::string_view date, std::int64_t payday, bool quarterly);
std::string default_acre_end(std::string_view start);
std::string micro_acre_end(std::string_view start);
// (days of [start, end] within the year, days of the year)
std::pair<std::int64_t, std::int64_t> acre_days(std::string_view start, std::string_view end, std::int32_t year);
std::string display_date(std::string_view date);

// The start-of-activity forfait: none before 2026.
std::optional<std::vector<social_scale::ScaleLine>> forfait_lines(std::int32_t year);
std::int64_t acre_reduction(const std::vector<social_scale::ScaleLine>& lines, std::int64_t covered,
                            std::int64_t days);

}  // namespace zuvi::activity
