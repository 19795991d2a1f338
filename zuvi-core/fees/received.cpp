/*
 * Builds a year's summary for the titulaire from the franchise status, the stored payments and the
 * forecast as of `today`. Payments count by the day they were paid, forecast lines by the day
 * their period starts. A failing step ends the call with its error, so a partly filled summary is
 * not returned.
 */
#include "fees/received.hpp"

#include <algorithm>
#include <string>

#include "fees/forecast.hpp"
#include "fees/rules.hpp"

namespace zuvi::fees {

Json to_json(const FeesReceived& r) {
    Json j = Json::object();
    j["year"] = r.year;
    j["received_ttc_cents"] = r.received_ttc_cents;
    j["received_ht_cents"] = r.received_ht_cents;
    j["to_collect_cents"] = r.to_collect_cents;
    j["franchise"] = to_json(r.franchise);
    j["remaining_base_cents"] = r.remaining_base_cents;
    j["remaining_major_cents"] = r.remaining_major_cents;
    return j;
}

DomainResult<FeesReceived> received(const Db& db, std::int32_t year, std::string_view today) {
    ZUVI_TRY(require_titulaire(db));
    FeesReceived out;
    out.year = year;
    auto status = franchise_status(db, year);
    if (!status) return err(std::move(status).error());
    out.franchise = std::move(status.value());

    const auto [first, last] = year_bounds(year);
    auto sums = column_sums(db, "SELECT amount_cents, ht_cents FROM fee_payments WHERE paid_date >= ?1 AND paid_date <= ?2",
                            {Json(first), Json(last)}, 2);
    if (!sums) return err(std::move(sums).error());
    out.received_ttc_cents = sums.value()[0];
    out.received_ht_cents = sums.value()[1];

    auto lines = forecast(db, today);
    if (!lines) return err(std::move(lines).error());
    const std::string prefix = std::to_string(year) + "-";
    __int128 to_collect = 0;
    for (const FeeComputation& c : lines.value()) {
        if (c.period_start.compare(0, prefix.size(), prefix) != 0) continue;
        // An overpaid line counts as zero instead of lowering the others: one line with 5000 due
        // and one overpaid by 2000 give 5000 to collect.
        const __int128 due = static_cast<__int128>(c.ttc_cents) - c.paid_cents;
        if (due > 0) to_collect += due;
    }
    const auto room = [&](std::int64_t threshold) {
        // Stops at zero once the threshold is passed: 1000 less 1200 leaves 0. The sum deducted is
        // the franchise status's own, not the HT total read above.
        return narrow(std::max<__int128>(static_cast<__int128>(threshold) - out.franchise.redevances_ht_cents, 0));
    };
    const auto collect = narrow(to_collect), base = room(out.franchise.threshold_base_cents),
               major = room(out.franchise.threshold_major_cents);
    if (!collect || !base || !major) return err(overflow());
    out.to_collect_cents = *collect;
    out.remaining_base_cents = *base;
    out.remaining_major_cents = *major;
    return out;
}

}  // namespace zuvi::fees
