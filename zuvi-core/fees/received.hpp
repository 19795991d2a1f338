#pragma once
// The titulaire's summary of a year's fees received: sums received, what the
// forecast still expects for the year, the franchise status and the room
// left under its thresholds. Needs the session lock.
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/db.hpp"
#include "fees/franchise.hpp"

namespace zuvi::fees {

struct FeesReceived {
    std::int32_t year = 0;
    std::int64_t received_ttc_cents = 0;
    std::int64_t received_ht_cents = 0;
    std::int64_t to_collect_cents = 0;
    FranchiseStatus franchise;
    std::int64_t remaining_base_cents = 0;
    std::int64_t remaining_major_cents = 0;
};

Json to_json(const FeesReceived& r);

[[nodiscard]] DomainResult<FeesReceived> received(const Db& db, std::int32_t year, std::string_view today);

}  // namespace zuvi::fees
