#pragma once
// The three possible pairs of fiscal and social regimes computed on the same
// receipts and expenses: on the year's recorded figures and on a stored
// what-if of the whole year; with the stored marginal tax rate, which the
// page applies itself. Runs under the session lock its caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/params.hpp"
#include "base/json.hpp"
#include "db/db.hpp"

namespace zuvi::accounting {

struct RegimeScenario {
    std::string fiscal_regime;
    std::string social_regime;
    bool current = false;
    bool applicable = true;
    std::optional<std::string> note;
    std::int64_t receipts_cents = 0;
    std::int64_t expenses_cents = 0;
    std::optional<std::int64_t> abattement_cents;
    std::int64_t taxable_cents = 0;
    std::int64_t social_cents = 0;
    bool social_available = true;
    std::int64_t net_cents = 0;
};

struct ScenarioSet {
    std::int64_t receipts_cents = 0;
    std::int64_t expenses_cents = 0;
    std::vector<RegimeScenario> scenarios;
};

struct Hypothesis {
    std::int64_t receipts_cents = 0;
    std::int64_t expenses_cents = 0;
};

struct RegimeComparison {
    std::int32_t year = 0;
    ScenarioSet to_date;
    std::optional<Hypothesis> hypothesis_input;
    std::optional<ScenarioSet> hypothesis;
    std::optional<std::int64_t> tmi_percent;
};

Json to_json(const RegimeComparison& c);

RegimeScenario regime_scenario(std::int32_t year, const AccountingParams& params, std::string_view fiscal,
                               std::string_view social, std::int64_t receipts, std::int64_t expenses);
// Unicode white space removed at both ends; none when nothing is left.
std::optional<std::string> trim_optional(const std::optional<std::string>& text);

[[nodiscard]] DomainResult<RegimeComparison> compare_regimes(const Db& db, std::int32_t year, std::string_view today);
// An unreadable stored text reads as none.
[[nodiscard]] DomainResult<std::optional<Hypothesis>> load_hypothesis(const Db& db, std::int32_t year);
// Both amounts or neither (which clears it); answers the comparison.
[[nodiscard]] DomainResult<RegimeComparison> save_hypothesis(const Db& db, std::int32_t year,
                                                             const std::optional<std::string>& receipts,
                                                             const std::optional<std::string>& expenses,
                                                             std::string_view today);
// 0, 11, 30, 41 or 45; anything else stored reads as none.
[[nodiscard]] DomainResult<std::optional<std::int64_t>> load_tmi(const Db& db);
[[nodiscard]] DomainResult<std::optional<std::int64_t>> save_tmi(const Db& db, std::optional<std::int64_t> percent);

}  // namespace zuvi::accounting
