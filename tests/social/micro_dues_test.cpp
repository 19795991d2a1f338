// The micro-social dues through the real host: which periods are listed as
// the clock moves across their due dates, what a period counts up to today,
// and the ACRE quarter taken off inside its window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "social_host.hpp"

using namespace zuvi;
using testkit::SocialHost;

namespace {

// Keeps the order of the list, so the tests also check that the older period comes first.
std::vector<std::string> labels(const Json& dues) {
    std::vector<std::string> out;
    for (const auto& p : dues) out.push_back(p["label"]);
    return out;
}

}  // namespace

// A period stays listed through the whole of its due date and disappears at the following
// midnight. The current period comes last and is the one marked as in progress.
TEST(MicroDues, PeriodsFollowTheClockAcrossTheirDueDates) {
    SocialHost o("2026-04-30T09:00:00");
    o.regime("micro");
    struct Case {
        std::string clock, period;
        std::vector<std::string> labels;
    };
    // The first two cases are one minute apart around the T1 due date of 30 April. The January
    // cases check that the previous period may belong to the year before. The last case must stay
    // last, because the checks after the loop read the state it leaves.
    const std::vector<Case> cases = {
        {"2026-04-30T23:59:00", "quarterly", {"T1 2026", "T2 2026"}},
        {"2026-05-01T00:00:00", "quarterly", {"T2 2026"}},
        {"2026-01-31T12:00:00", "quarterly", {"T4 2025", "T1 2026"}},
        {"2026-02-01T12:00:00", "quarterly", {"T1 2026"}},
        {"2026-01-10T12:00:00", "monthly", {"décembre 2025", "janvier 2026"}},
        {"2028-01-15T12:00:00", "monthly", {"décembre 2027", "janvier 2028"}},
    };
    for (const auto& c : cases) {
        o.regime("micro", {{"micro_period", c.period}});
        o.h.set_clock(c.clock);
        const Json dues = o.ok_value("accounting_micro_dues");
        EXPECT_EQ(labels(dues), c.labels) << c.clock;
        // Stops here on an empty list, since back() needs at least one element; the label
        // comparison has already recorded the failure.
        if (dues.empty()) continue;
        EXPECT_EQ(dues.back()["in_progress"], true) << c.clock;
        if (dues.size() == 2) {
            EXPECT_EQ(dues.front()["in_progress"], false) << c.clock;
        }
    }
    const Json last = o.ok_value("accounting_micro_dues").back();
    EXPECT_EQ(last["period"], "monthly");
    EXPECT_EQ(last["from"], "2028-01-01");
    EXPECT_EQ(last["to"], "2028-01-31");
    // The due date is the last day of the following month, here 29 February because 2028 is a leap
    // year.
    EXPECT_EQ(last["due_date"], "2028-02-29");
}

// October lies before the window, so its 500 euros tell a reduction on the whole quarter apart
// from one limited to the covered months.
TEST(MicroDues, AnAcreWindowTakesAQuarterOffTheSocialShare) {
    SocialHost o("2026-12-17T09:00:00");
    o.regime("micro", {{"micro_period", "monthly"}});
    ASSERT_EQ(SocialHost::outcome(o.activity_set(2026, {{"start", "2026-03-01"}, {"acre_status", "accordee"},
                                                         {"acre_start", "2026-11-01"}})),
              "ok");
    o.receipt("2026-10-31", "500");
    o.receipt("2026-11-02", "1000");
    o.receipt("2026-12-03", "123,45");
    o.expense("2026-11-05", "fournitures", "40");
    o.expense("2026-11-06", "fournitures", "0,50", "credit");
    o.expense("2026-11-07", "cotisations_sociales", "90");
    const Json monthly = o.ok_value("accounting_micro_dues");
    ASSERT_EQ(labels(monthly), (std::vector<std::string>{"novembre 2026", "décembre 2026"}));
    EXPECT_EQ(monthly[0]["receipts_cents"], 100000);
    // The credit of 0.50 comes off the 40 euros of supplies, and the 90 euros of contributions
    // paid are left out.
    EXPECT_EQ(monthly[0]["expenses_cents"], 3950);
    EXPECT_EQ(monthly[0]["profit_cents"], 100000 - 3950);
    // On 1000 euros the social share is 232 and a quarter of it, 58, is taken off. The 0.2 % on
    // top, 2 euros, is not reduced: 174 + 2 = 176.
    EXPECT_EQ(monthly[0]["contributions_cents"], 17600);
    EXPECT_EQ(monthly[0]["acre_reduction_cents"], 5800);
    // Each part is rounded to the cent: 2864 on 123.45 euros, less 716, plus 25, gives 2173.
    EXPECT_EQ(monthly[1]["contributions_cents"], 2173);
    EXPECT_EQ(monthly[1]["acre_reduction_cents"], 716);
    EXPECT_EQ(monthly[1]["due_date"], "2027-01-31");

    o.regime("micro", {{"micro_period", "quarterly"}});
    const Json quarterly = o.ok_value("accounting_micro_dues");
    ASSERT_EQ(labels(quarterly), (std::vector<std::string>{"T4 2026"}));
    EXPECT_EQ(quarterly[0]["receipts_cents"], 162345);
    // 500 € of October fall before the window: no reduction on them.
    EXPECT_EQ(quarterly[0]["acre_reduction_cents"], 6516);
    // The full social share on 162345 is 37664 and the unreduced 0.2 % is 325. The reduction
    // equals the two monthly ones, 5800 + 716.
    EXPECT_EQ(quarterly[0]["contributions_cents"], 37664 + 325 - 6516);

    // The year report takes the same reductions off its micro-social estimate.
    const Json report = o.ok_value("accounting_report", {{"year", 2026}});
    EXPECT_EQ(report["social_cents"], 37664 + 325 - 6516);
    // Months are indexed from zero, so 10 is November and 11 is December.
    EXPECT_EQ(report["social_by_month"][10], 17600);
    EXPECT_EQ(report["social_by_month"][11], 2173);
    const Json status = o.activity(2026);
    EXPECT_EQ(status["micro_acre_reduction_cents"], 6516);
    EXPECT_EQ(status["micro_acre_applied"], true);
}

// Today's receipts count and later ones do not. Moving the clock back from the 20th to the 17th
// drops the 1000 euros without touching the stored entry.
TEST(MicroDues, AReceiptAheadOfTheClockIsNotCountedYet) {
    SocialHost o("2026-12-20T09:00:00");
    o.regime("micro", {{"micro_period", "monthly"}});
    o.receipt("2026-12-17", "100");
    o.receipt("2026-12-20", "1000");
    EXPECT_EQ(o.ok_value("accounting_micro_dues").back()["receipts_cents"], 110000);
    o.h.set_clock("2026-12-17T09:00:00");
    const Json dues = o.ok_value("accounting_micro_dues");
    EXPECT_EQ(dues.back()["receipts_cents"], 10000);
    EXPECT_EQ(dues.back()["contributions_cents"], 2320 + 20);

    // Outside the micro regime the answer is an empty list, not an error.
    o.regime("reel");
    EXPECT_EQ(o.ok_value("accounting_micro_dues"), Json::array());
}
