#pragma once
// The year report of one practitioner: receipts, expenses, recurring charges
// and depreciation by month and by category, the micro-BNC figures, the
// estimate of the social contributions under the practitioner's regime, the
// split of the CSG-CRDS paid and the taxable profit. Rebuilt from the stored
// rows on every request; reads only, under the session lock its caller holds.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "db/db.hpp"
#include "social/scale.hpp"

namespace zuvi::accounting {

using Months = std::array<std::int64_t, 12>;  // January first

struct CategoryTotal {
    std::string code;
    std::string label;
    std::int64_t cents = 0;
};

struct PaymentTotal {
    std::string method;
    std::string label;
    std::int64_t cents = 0;
    std::int64_t count = 0;
};

struct AssetLine {
    std::string id;
    std::string label;
    std::string date;
    std::int64_t cost_cents = 0;
    std::int64_t years = 1;
    std::int64_t depreciation_cents = 0;  // of the report year
    std::int64_t cumulated_cents = 0;     // up to the end of the report year
    std::int64_t net_cents = 0;
};

struct MicroFigures {
    std::int64_t abattement_cents = 0;
    std::int64_t taxable_cents = 0;
    std::int64_t cotisations_cents = 0;
    std::int64_t cfp_cents = 0;
    std::int64_t after_social_cents = 0;
    std::int64_t plafond_cents = 0;
    bool over_plafond = false;
};

// Members in the order of the JSON reply.
struct AccountingReport {
    std::int32_t year = 0;
    std::string regime;
    std::int64_t receipts_cents = 0;
    std::int64_t receipts_count = 0;
    Months receipts_by_month{};
    Months expenses_by_month{};
    std::int64_t charges_cents = 0;
    std::int64_t recurring_cents = 0;
    std::int64_t depreciation_cents = 0;
    std::int64_t expenses_total_cents = 0;
    std::vector<CategoryTotal> by_category;
    std::int64_t result_cents = 0;
    MicroFigures micro;
    std::string social_regime;
    bool social_estimate_available = true;
    std::int32_t social_scale_year = 0;
    bool social_scale_provisional = false;
    std::optional<std::string> social_estimate_note;
    std::int64_t social_gross_cents = 0;
    std::int64_t social_assiette_cents = 0;
    std::string social_assiette_kind;
    std::vector<social_scale::ScaleLine> social_lines;
    std::optional<social_scale::ScaleLevel> social_level;
    std::vector<std::string> social_warnings;
    bool social_minima_applied = false;
    std::optional<std::int64_t> social_forecast_gross_cents;
    std::int64_t social_forecast_assiette_cents = 0;
    std::vector<social_scale::ScaleLine> social_forecast_lines;
    std::int64_t social_forecast_cents = 0;
    bool social_forecast_minima_applied = false;
    std::int64_t social_scheduled_remaining_cents = 0;
    Months charges_by_month{};
    Months recurring_by_month{};
    Months depreciation_by_month{};
    Months social_by_month{};
    Months social_paid_by_month{};
    Months cash_flow_by_month{};
    Months economic_by_month{};
    std::int64_t expenses_to_date_cents = 0;
    std::int64_t social_cents = 0;
    std::int64_t social_paid_cents = 0;
    std::int64_t csg_total_cents = 0;
    std::int64_t csg_deductible_cents = 0;
    std::int64_t csg_non_deductible_cents = 0;
    std::int64_t crds_cents = 0;
    std::int64_t csg_deductible_estimated_cents = 0;
    bool csg_official = false;
    std::int64_t taxable_profit_cents = 0;
    std::string taxable_source;
    std::int64_t social_provision_cents = 0;
    std::int64_t social_regul_cents = 0;
    std::int64_t social_unspecified_cents = 0;
    std::int64_t cash_flow_cents = 0;
    std::int64_t economic_cents = 0;
    std::vector<AssetLine> assets;
    std::vector<PaymentTotal> by_payment;
};

// The 56 keys, every one always present; absent optionals are null.
Json to_json(const AccountingReport& r);

// The practitioner's own contributions: provisions and regularisations of
// the contributions and of the CSG-CRDS, and the unspecified URSSAF line.
bool is_social_category(std::string_view category);

// The forecast income of `year`; none unless the stored text is a whole
// number of cents, 0 or more.
[[nodiscard]] DomainResult<std::optional<std::int64_t>> load_forecast(const Db& db, std::int32_t year);

// Rights first, then the year (2000 to 2100). `today` ("AAAA-MM-JJ") bounds
// the recurring charges and the depreciation counted by month.
[[nodiscard]] DomainResult<AccountingReport> build_report(const Db& db, std::int32_t year, std::string_view today);

}  // namespace zuvi::accounting
