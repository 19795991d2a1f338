// The pure rules: the contribution scale on bases around its floors and
// brackets, and the calendar of the activity status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "social/activity.hpp"
#include "social/csg.hpp"
#include "social/scale.hpp"

using namespace zuvi;

namespace {

// Reduces an estimate to its amounts in line order, so one comparison covers both the values and
// their positions.
std::vector<std::int64_t> amounts(const social_scale::ScaleEstimate& e) {
    std::vector<std::int64_t> out;
    for (const auto& l : e.lines) out.push_back(l.cents);
    return out;
}

}  // namespace

// Zero and negative bases give the same result: the floors alone, 573 + 89 + 58 + 120 = 840 euros.
// Amounts are rounded to the whole euro: 9.7 % of 48060 is 4661.82, and the last line holds 4662.
TEST(SocialScale, LinesAndTotalsOnKnownBases) {
    struct Case {
        std::int64_t base;
        std::vector<std::int64_t> cents;
        std::int64_t total;
    };
    const std::vector<Case> cases = {
        {0, {57300, 0, 8900, 5800, 12000, 0, 0, 0}, 84000},
        {-500, {57300, 0, 8900, 5800, 12000, 0, 0, 0}, 84000},
        {4806000, {509500, 528700, 24000, 14400, 12000, 288400, 0, 466200}, 1843200},
        {20000000, {793600, 3556500, 44500, 43300, 12000, 1588400, 620000, 1940000}, 8598300},
    };
    for (const auto& c : cases) {
        auto a = social_scale::contribution_lines(2026, c.base);
        // An estimate can be absent, so it is checked before being dereferenced.
        ASSERT_TRUE(a.estimate) << c.base;
        EXPECT_EQ(amounts(*a.estimate), c.cents) << c.base;
        EXPECT_EQ(a.estimate->total_cents, c.total) << c.base;
        // The CSG-CRDS is the last line of the estimate and is also given apart, so the two must
        // agree.
        EXPECT_EQ(a.estimate->csg_crds_cents, c.cents.back()) << c.base;
        EXPECT_EQ(a.estimate->level, social_scale::ScaleLevel::regulatory);
        EXPECT_EQ(a.estimate->warnings.size(), 3u);
    }
    auto big = social_scale::contribution_lines(2040, 20000000);
    std::vector<std::int64_t> bases;
    for (const auto& l : big.estimate->lines) bases.push_back(l.base_cents);
    EXPECT_EQ(bases, (std::vector<std::int64_t>{20000000, 19224000, 8891100, 14418000, 4806000, 20000000, 20000000,
                                                20000000}));
}

// Lines are addressed by index, so a change in their order in the scale breaks these cases even if
// the amounts are right.
TEST(SocialScale, BracketsAndFloorsAtTheirEdges) {
    struct Case {
        std::int64_t base;
        std::size_t line;
        std::int64_t cents;
        bool minimum;
    };
    const std::vector<Case> cases = {
        {3000000, 5, 123600, false},  {6000000, 5, 401900, false}, {6000000, 6, 92000, false},
        {961200, 5, 0, false},        {961201, 5, 0, false},       {1000000, 5, 600, false},
        {5286599, 6, 0, false},       {6728400, 6, 208600, false}, {540899, 0, 57300, true},
        {540900, 0, 57300, false},    {1778199, 2, 8900, true},    {1778200, 2, 8900, false},
        {1922399, 3, 5800, true},     {1922400, 3, 5800, false},
    };
    for (const auto& c : cases) {
        auto a = social_scale::contribution_lines(2026, c.base);
        ASSERT_TRUE(a.estimate);
        const auto& l = a.estimate->lines.at(c.line);
        EXPECT_EQ(l.cents, c.cents) << c.base << " " << l.key;
        EXPECT_EQ(l.minimum_applied, c.minimum) << c.base << " " << l.key;
    }
    EXPECT_EQ(social_scale::contribution_lines(2026, 3000000).estimate->total_cents, 1098600);
    EXPECT_EQ(social_scale::contribution_lines(2026, 6000000).estimate->total_cents, 2447100);
    // A year without a scale yields no estimate rather than zeros, and the answer still carries
    // the year asked for.
    const auto none = social_scale::contribution_lines(2025, 4806000);
    EXPECT_FALSE(none.estimate);
    EXPECT_EQ(none.year, 2025);
}

TEST(ActivityCalendar, DatesOfTheStatus) {
    using namespace activity;
    // The waiting period is 90 days with the start included: 31 + 28 + 31 from 1 January ends on
    // 31 March. The first payment falls on the next payday strictly after it, in February, May,
    // August or November when quarterly. The default ACRE end is the day before the anniversary,
    // and a start on 29 February counts as 28 February a year later. The micro end closes the
    // third full quarter after the one containing the start.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {no_payment_until("2026-01-01"), "2026-03-31"},
        {no_payment_until("2025-11-15"), "2026-02-12"},
        {no_payment_until("2026-07-01"), "2026-09-28"},
        {first_payment("2026-03-31", 5, true), "2026-05-05"},
        {first_payment("2026-03-31", 5, false), "2026-04-05"},
        {first_payment("2026-03-31", 20, false), "2026-04-20"},
        {first_payment("2026-03-05", 5, false), "2026-04-05"},
        {first_payment("2026-09-28", 5, false), "2026-10-05"},
        {first_payment("2026-12-20", 20, false), "2027-01-20"},
        {first_payment("2026-05-05", 5, true), "2026-08-05"},
        {first_payment("2026-11-30", 5, true), "2027-02-05"},
        {default_acre_end("2026-07-15"), "2027-07-14"},
        {default_acre_end("2028-02-29"), "2029-02-27"},
        {default_acre_end("2026-01-01"), "2026-12-31"},
        {micro_acre_end("2026-07-01"), "2027-06-30"},
        {micro_acre_end("2026-09-30"), "2027-06-30"},
        {micro_acre_end("2026-10-15"), "2027-09-30"},
        {micro_acre_end("2027-01-10"), "2027-12-31"},
        {micro_acre_end("2027-04-01"), "2028-03-31"},
        {display_date("2026-07-01"), "01/07/2026"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
    using Days = std::pair<std::int64_t, std::int64_t>;
    // The pair is the number of days of the period inside the year, both ends included, and the
    // length of that year. July to December gives 184 days; a period ending before it starts gives
    // 0, not a negative count.
    EXPECT_EQ(acre_days("2026-07-01", "2027-06-30", 2026), Days(184, 365));
    EXPECT_EQ(acre_days("2026-07-01", "2027-06-30", 2027), Days(181, 365));
    EXPECT_EQ(acre_days("2026-09-01", "2026-08-01", 2026), Days(0, 365));
    EXPECT_EQ(acre_days("2027-06-01", "2028-05-31", 2028), Days(152, 366));
}

// Years run from 2000 to 2100, both included. The two century years differ: 2000 is a leap year
// and 2100 is not, so 29 February is valid only in the first.
TEST(ActivityCalendar, DatesAreCheckedWithoutTrimming) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"2028-02-29", true},  {"2026-02-29", false}, {"1999-12-31", false}, {"2101-01-01", false},
        {"2026-7-01", false},  {" 2026-07-01", false}, {"2026-04-31", false}, {"2100-12-31", true},
        {"2026-07-01x", false}, {"2000-02-29", true},  {"2100-02-29", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(activity::is_valid_date(text), valid) << text;
}

// The reader accepts fields in any order, an unknown field, outer spaces and a positional array. A
// missing or repeated field, a number given as text or with decimals, and trailing text each make
// the whole statement count as none; no partial value is kept.
TEST(CsgStatement, StoredTextsThatReadAndThoseThatCountAsNone) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"deductible_cents":7000,"estimated_cents":6800,"set_on":"2025-04-30"})", true},
        {R"(  {"set_on":"2025-04-30","note":1,"estimated_cents":6800,"deductible_cents":7000} )", true},
        {R"([7000,6800,"2025-04-30"])", true},
        {R"({"deductible_cents":7000,"estimated_cents":6800})", false},
        {R"({"deductible_cents":7000,"deductible_cents":7000,"estimated_cents":6800,"set_on":"2025-04-30"})", false},
        {R"({"deductible_cents":"7000","estimated_cents":6800,"set_on":"2025-04-30"})", false},
        {R"({"deductible_cents":7000.5,"estimated_cents":6800,"set_on":"2025-04-30"})", false},
        {R"({"deductible_cents":7000,"estimated_cents":6800,"set_on":"2025-04-30"} x)", false},
        {R"([7000,6800])", false},
        {"{", false},
    };
    for (const auto& [text, reads] : cases) {
        const auto c = accounting::parse_csg_json(text);
        ASSERT_EQ(c.has_value(), reads) << text;
        if (!reads) continue;
        EXPECT_EQ(c->deductible_cents, 7000) << text;
        EXPECT_EQ(c->estimated_cents, 6800) << text;
        EXPECT_EQ(c->set_on, "2025-04-30") << text;
    }
    // The writer uses a fixed field order without spaces, and its output is exactly the first text
    // read above, so a written statement can be read back.
    EXPECT_EQ(accounting::write_csg_json({7000, 6800, "2025-04-30"}),
              R"({"deductible_cents":7000,"estimated_cents":6800,"set_on":"2025-04-30"})");
}
