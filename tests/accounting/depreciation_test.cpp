// The two calendars computed without a store: straight-line depreciation on
// 30/360 days and the due dates of a recurring charge, short months included.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "accounting/accounting.hpp"
#include "accounting/depreciation.hpp"

using namespace zuvi;

// Feeds tables of inputs to three functions and compares exact results, with no store or host
// started. Depreciation shares are checked year by year and again as a sum, due dates as whole
// lists, so a missing, extra or misplaced date fails, and split dates field by field. The checks
// are non-fatal and print the row's input, so one run shows the broken rows together. The tests
// share no state and can run in any order.
TEST(Depreciation, SharesPerYearAddUpToTheCost) {
    struct Case {
        std::int64_t cost;
        std::string acquired;
        std::int64_t years;
        std::int32_t first_year;
        std::vector<std::int64_t> shares;  // from first_year on
    };
    // The shares fit a running total rounded down, less the total of the year before: from 1 July
    // 2024, 180 of 1080 days give 16666, then 540 days give 50000, hence 33334 for 2025. Rounding
    // each year alone would lose cents.
    const std::vector<Case> cases = {
        {100000, "2024-07-01", 3, 2024, {16666, 33334, 33333, 16667, 0}},
        {100000, "2024-01-01", 3, 2024, {33333, 33333, 33334, 0}},
        {100000, "2024-12-31", 1, 2024, {277, 99723, 0}},
        // The 31st counts as the 30th.
        {100000, "2024-12-30", 1, 2024, {277, 99723, 0}},
        {100000, "2024-07-01", 3, 2023, {0, 16666}},
        {360000, "2026-01-01", 1, 2026, {360000, 0}},
        {123457, "2025-02-28", 7, 2025, {14844, 17636, 17637, 17637, 17637, 17636, 17637, 2793}},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> got;
        for (std::size_t i = 0; i < c.shares.size(); ++i)
            got.push_back(accounting::depreciation_for_year(c.cost, c.acquired, c.years,
                                                            c.first_year + static_cast<std::int32_t>(i)));
        EXPECT_EQ(got, c.shares) << c.acquired << " over " << c.years;
    }
    // Whatever the day, every year's share together is the cost.
    for (const char* day : {"2024-03-17", "2024-02-29", "2024-11-05"}) {
        // The years 2020 to 2039 begin before the purchase and run past the end of the plan, so
        // those outside it must add zero.
        std::int64_t total = 0;
        for (std::int32_t y = 2020; y < 2040; ++y) total += accounting::depreciation_for_year(99999, day, 5, y);
        EXPECT_EQ(total, 99999) << day;
    }
}

TEST(Depreciation, DueDatesKeepTheStartDayAndStopAtTheWindowAndTheEnd) {
    using Dates = std::vector<std::string>;
    struct Case {
        std::string start;
        std::optional<std::string> end;
        std::string frequency, first, last;
        Dates dates;
    };
    // Dates are counted from the start, not from the previous date: 31 January gives 28 February,
    // then 31 March again. "weekly" gives an empty list, not an error. In the last two rows,
    // January 2000 is 2400 months after January 1800 and is not reached, while December 2000 is
    // 2399 months after January 1801 and is.
    const std::vector<Case> cases = {
        {"2025-01-31", std::nullopt, "monthly", "2025-01-01", "2025-04-30",
         {"2025-01-31", "2025-02-28", "2025-03-31", "2025-04-30"}},
        {"2025-01-31", std::nullopt, "monthly", "2028-02-01", "2028-03-31", {"2028-02-29", "2028-03-31"}},
        {"2024-02-29", std::nullopt, "yearly", "2024-01-01", "2028-12-31",
         {"2024-02-29", "2025-02-28", "2026-02-28", "2027-02-28", "2028-02-29"}},
        {"2025-11-30", std::nullopt, "quarterly", "2026-01-01", "2026-12-31",
         {"2026-02-28", "2026-05-30", "2026-08-30", "2026-11-30"}},
        // An end on a due date keeps it; the window's bounds are included.
        {"2026-01-15", "2026-03-15", "monthly", "2026-01-15", "2026-12-31", {"2026-01-15", "2026-02-15", "2026-03-15"}},
        {"2026-01-01", std::nullopt, "monthly", "2026-01-01", "2026-01-01", {"2026-01-01"}},
        {"2027-01-01", std::nullopt, "monthly", "2026-01-01", "2026-12-31", {}},
        {"2020-01-01", "2025-12-31", "monthly", "2026-01-01", "2026-12-31", {}},
        {"2026-01-01", std::nullopt, "weekly", "2026-01-01", "2026-12-31", {}},
        // Beyond 2400 steps the expansion gives up.
        {"1800-01-01", std::nullopt, "monthly", "2000-01-01", "2000-12-31", {}},
        {"1801-01-01", std::nullopt, "monthly", "2000-12-01", "2000-12-31", {"2000-12-01"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(accounting::expand_recurring(c.start, c.end, c.frequency, c.first, c.last), c.dates)
            << c.start << " " << c.frequency << " " << c.first;
}

TEST(Depreciation, DatesSplitWithoutCalendarChecks) {
    struct Case {
        std::string text;
        std::int32_t y;
        std::uint32_t m, d;
    };
    // A part that is not wholly a number becomes 0 for the year and 1 for the month or day, so
    // "15T10" gives day 1. A leading plus is read, a fourth part is ignored, and 30 February comes
    // through unchanged.
    const std::vector<Case> cases = {
        {"2024-03-15", 2024, 3, 15}, {"2024-3-5", 2024, 3, 5},     {"2024-xx-15", 2024, 1, 15},
        {"abcd-03-15", 0, 3, 15},    {"2024--15", 2024, 1, 15},    {"2024-02-30", 2024, 2, 30},
        {"2024-03-15-09", 2024, 3, 15}, {"2024-03-15T10", 2024, 3, 1}, {"+2024-+03-15", 2024, 3, 15},
    };
    for (const auto& c : cases) {
        const auto s = accounting::split_date(c.text);
        EXPECT_EQ(s.year, c.y) << c.text;
        EXPECT_EQ(s.month, c.m) << c.text;
        EXPECT_EQ(s.day, c.d) << c.text;
    }
}
