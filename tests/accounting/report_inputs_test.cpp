// The year report's inputs that no command of the books writes: the official
// CSG statement, the social charges table, the forecast income and the ACRE
// window, stored directly into a real store and read through the real
// dispatcher on 2026-12-17.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounting/report.hpp"
#include "report_desk.hpp"

using namespace zuvi;
using testkit::ReportDesk;
namespace forms = testkit::book_forms;

TEST(ReportInputs, AnOfficialDeductibleCsgReplacesTheEstimateUnlessAboveWhatWasPaid) {
    ReportDesk b;
    b.input("expense_create", forms::expense("2024-03-05", "csg_crds_provision", "97"));
    // 70 € is below the 97 € paid, so it is taken. The CRDS keeps its estimated 5 € and the
    // non-deductible part absorbs the difference: 97 − 70 − 5 = 22 €. The estimate of 68 € stays
    // readable beside it.
    b.setting("compta.csg_official.2024", R"({"deductible_cents":7000,"estimated_cents":6800,"set_on":"2025-04-30"})");
    Json r = b.report(2024);
    EXPECT_TRUE(r["csg_official"].get<bool>());
    EXPECT_EQ(r["csg_deductible_cents"], 7000);
    EXPECT_EQ(r["crds_cents"], 500);
    EXPECT_EQ(r["csg_non_deductible_cents"], 2200);
    EXPECT_EQ(r["csg_deductible_estimated_cents"], 6800);

    // 98 € is more than the 97 € paid and would leave a negative remainder to split, so the
    // statement is ignored as a whole and the estimated parts come back.
    b.setting("compta.csg_official.2024", R"({"deductible_cents":9800,"estimated_cents":6800,"set_on":"2025-04-30"})");
    r = b.report(2024);
    EXPECT_FALSE(r["csg_official"].get<bool>());
    EXPECT_EQ(r["csg_deductible_cents"], 6800);
    EXPECT_EQ(r["csg_non_deductible_cents"], 2400);
}

TEST(ReportInputs, UnderReelTheSocialTableReplacesTheContributionsPaid) {
    ReportDesk b;
    b.input("accounting_params_set", forms::params("reel"));
    b.input("external_receipt_create", forms::receipt("2026-04-01", "40000"));
    b.input("expense_create", forms::expense("2026-05-01", "loyer", "10000"));
    b.input("expense_create", forms::expense("2026-06-01", "cotisations_provision", "5000"));
    b.input("expense_create", forms::expense("2026-06-01", "csg_crds_provision", "970"));

    // Paid contributions stay deducted, except the non-deductible CSG and the CRDS.
    Json r = b.report(2026);
    // 10 000 € of rent, 5 000 € of contributions and 970 € of CSG-CRDS.
    EXPECT_EQ(r["expenses_total_cents"], 1597000);
    // Of the 970 €, 680 € are deductible at 6.8 out of 9.7; the other 290 € are added back, which
    // gives 24 320 €.
    EXPECT_EQ(r["taxable_profit_cents"], 4000000 - 1597000 + (97000 - 68000));
    EXPECT_EQ(r["taxable_source"], "paiements");

    // Writes the table's rows directly, with 0 as the definitive amount of a year not settled yet.
    const auto row = [&](int year, const char* line, std::int64_t provisional, std::int64_t definitive) {
        b.exec("INSERT INTO social_table (practitioner_id, year, line, provisional_cents, definitive_cents) "
               "VALUES (?1, ?2, ?3, ?4, ?5)",
               {Json(ReportDesk::kTitulaire), Json(year), Json(line), Json(provisional), Json(definitive)});
    };
    row(2026, "maladie", 300000, 0);
    row(2026, "csg_crds", 970000, 0);
    row(2025, "maladie", 280000, 300000);
    row(2025, "csg_crds", 900000, 970000);
    r = b.report(2026);
    // The 5 970 € paid are added back and the table's own deduction is taken instead. It holds
    // 2026's provisions, 3 000 € plus the deductible 6 800 € of the CSG-CRDS, then 2025's
    // definitive amounts less its provisions: 200 € of maladie and 490.72 € for the deductible
    // part of 700 €. Together that is 10 490.72 €.
    EXPECT_EQ(r["taxable_profit_cents"], 4000000 - 1597000 + 597000 - 1049072);
    EXPECT_EQ(r["taxable_source"], "tableau");
}

TEST(ReportInputs, AForecastIsEstimatedOnItsOwnBaseUnderTheClassicRegimeOnly) {
    ReportDesk b;
    b.input("accounting_params_set", forms::params("micro", "classique"));
    // No receipt is recorded, so these figures can come from the stored forecast alone. 34 % off
    // 50 000 € leaves 33 000 €, the same allowance as for real receipts.
    b.setting("compta.forecast.2026", "5000000");
    Json r = b.report(2026);
    EXPECT_EQ(r["social_forecast_gross_cents"], 5000000);
    EXPECT_EQ(r["social_forecast_assiette_cents"], 3300000);
    ASSERT_EQ(r["social_forecast_lines"].size(), 8u);
    std::int64_t total = 0;
    for (const Json& l : r["social_forecast_lines"]) total += l["cents"].get<std::int64_t>();
    EXPECT_EQ(r["social_forecast_cents"], total);
    // Above the 840 € of floors, so the lines follow the forecast's base and not the minimum.
    EXPECT_GT(total, 84000);
    EXPECT_FALSE(r["social_forecast_minima_applied"].get<bool>());

    // The micro-social estimate reads no forecast.
    b.input("accounting_params_set", forms::params("micro", "micro_social"));
    r = b.report(2026);
    EXPECT_TRUE(r["social_forecast_gross_cents"].is_null());
    EXPECT_EQ(r["social_forecast_lines"], Json::array());
    EXPECT_EQ(r["social_forecast_cents"], 0);
}

TEST(ReportInputs, OnlyANonNegativeWholeNumberIsAForecast) {
    ReportDesk b;
    struct Case {
        std::string stored;
        Json cents;
    };
    // The whole text has to be the number: one leading sign is allowed, but no space, no comma and
    // no second sign. "-0" passes because its value is zero. The last one is past the range of 64
    // bits and gives no forecast instead of a wrapped number.
    const std::vector<Case> cases = {
        {"5000000", 5000000}, {"+42", 42},          {"0", 0},           {"-0", 0},
        {"-1", nullptr},      {"12,5", nullptr},    {" 5", nullptr},    {"5 ", nullptr},
        {"", nullptr},        {"+-5", nullptr},     {"-", nullptr},     {"99999999999999999999", nullptr},
    };
    for (const Case& c : cases) {
        b.setting("compta.forecast.2026", c.stored);
        const Json got = b.d.on_db([](db::Db& db) {
            auto f = accounting::load_forecast(db, 2026);
            // A text that cannot be read is not an error: the load succeeds with an empty value,
            // so a bad setting does not block the report.
            EXPECT_TRUE(f.ok());
            return f.ok() && f.value() ? Json(*f.value()) : Json(nullptr);
        });
        EXPECT_EQ(got, c.cents) << "\"" << c.stored << "\"";
    }
}

TEST(ReportInputs, TheAcreWindowLowersTheMicroSocialDuesOfItsMonths) {
    ReportDesk b;
    b.setting("compta.activity.acre", "accordee");
    b.setting("compta.activity.start", "2026-07-01");
    // One receipt before the activity's start and one after it, equal in amount, so that the
    // difference between May and August is the reduction alone.
    b.input("external_receipt_create", forms::receipt("2026-05-10", "1000"));
    b.input("external_receipt_create", forms::receipt("2026-08-10", "1000"));
    const Json r = b.report(2026);
    // 232 € and 2 € on each 1 000 €; a quarter of the 232 € off in August.
    EXPECT_EQ(r["social_cents"], 46400 + 400 - 5800);
    // Months are counted from 0 in these arrays: 4 is May, 7 is August. The reduced dues also flow
    // into August's economic result, 1 000 − 176 €.
    EXPECT_EQ(r["social_by_month"][4], 23400);
    EXPECT_EQ(r["social_by_month"][7], 23400 - 5800);
    EXPECT_EQ(r["economic_by_month"][7], 100000 - 17600);
}
