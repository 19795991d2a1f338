#pragma once
// A year's sums received set against the two VAT-franchise thresholds.
// Needs the session lock.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/db.hpp"

namespace zuvi::fees {

struct FranchiseStatus {
    std::int32_t year = 0;
    std::int64_t redevances_ht_cents = 0;  // taxable and franchise sums, before VAT
    std::int64_t exempt_cents = 0;
    std::int64_t threshold_base_cents = 0;
    std::int64_t threshold_major_cents = 0;
    std::string level;  // "ok", "proche", "base_depasse", "majore_depasse"
    std::string franchise;
};

Json to_json(const FranchiseStatus& f);

// The level of a sum S against the base B and major M thresholds.
std::string franchise_level(std::int64_t sum, std::int64_t base, std::int64_t major);
// Sum of ht_cents of the year's sums whose treatment is in `treatments`,
// a fixed list of quoted words written by this module only.
[[nodiscard]] DomainResult<std::int64_t> sum_received_ht(const Db& db, std::int32_t year,
                                                         std::string_view treatments);
[[nodiscard]] DomainResult<FranchiseStatus> franchise_status(const Db& db, std::int32_t year);

}  // namespace zuvi::fees
