/*
 * Grades a year's payments against the two thresholds kept in the VAT settings. franchise_status
 * checks the rights, then calls sum_received_ht twice, relying on the treatment stored with each
 * payment, and passes only the first total to franchise_level. Nothing is written.
 */
#include "fees/franchise.hpp"

#include "fees/rules.hpp"
#include "fees/vat.hpp"

namespace zuvi::fees {

Json to_json(const FranchiseStatus& f) {
    Json j = Json::object();
    j["year"] = f.year;
    j["redevances_ht_cents"] = f.redevances_ht_cents;
    j["exempt_cents"] = f.exempt_cents;
    j["threshold_base_cents"] = f.threshold_base_cents;
    j["threshold_major_cents"] = f.threshold_major_cents;
    j["level"] = f.level;
    j["franchise"] = f.franchise;
    return j;
}

// Reaching a threshold is not passing it. With base 1000 and major 1100: 799 is "ok" (3995 <
// 4000), 800 to 1000 "proche", 1001 to 1100 "base_depasse", 1101 "majore_depasse".
std::string franchise_level(std::int64_t sum, std::int64_t base, std::int64_t major) {
    if (sum > major) return "majore_depasse";
    if (sum > base) return "base_depasse";
    // 5 S < 4 B in 128 bits: below 80 % of the base threshold.
    if (static_cast<__int128>(sum) * 5 < static_cast<__int128>(base) * 4) return "ok";
    return "proche";
}

DomainResult<std::int64_t> sum_received_ht(const Db& db, std::int32_t year, std::string_view treatments) {
    // The paid date decides the year, not the period: a December redevance paid in January counts
    // in the new year.
    const auto [first, last] = year_bounds(year);
    auto sums = column_sums(db,
                            "SELECT ht_cents FROM fee_payments WHERE treatment IN (" + std::string(treatments) +
                                ") AND paid_date >= ?1 AND paid_date <= ?2",
                            {Json(first), Json(last)}, 1);
    if (!sums) return err(std::move(sums).error());
    return sums->front();
}

DomainResult<FranchiseStatus> franchise_status(const Db& db, std::int32_t year) {
    ZUVI_TRY(require_titulaire(db));
    auto settings = vat_settings(db);
    if (!settings) return err(std::move(settings).error());
    // Payments stored as "none" enter neither total, and the exempt total is reported without
    // weighing on the level.
    auto taxed = sum_received_ht(db, year, "'taxable', 'franchise'");
    if (!taxed) return err(std::move(taxed).error());
    auto exempt = sum_received_ht(db, year, "'exempt'");
    if (!exempt) return err(std::move(exempt).error());
    const auto& s = settings.value();
    return FranchiseStatus{year,
                           taxed.value(),
                           exempt.value(),
                           s.threshold_base_cents,
                           s.threshold_major_cents,
                           franchise_level(taxed.value(), s.threshold_base_cents, s.threshold_major_cents),
                           s.franchise};
}

}  // namespace zuvi::fees
