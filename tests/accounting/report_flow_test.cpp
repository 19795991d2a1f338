// The year report through the real host: the record's keys, the micro-BNC
// allowance with its minimum, the classic estimate on the réel base and its
// scale years, the CSG-CRDS split, the depreciation register over the years,
// the months counted up to today, and the rights and year refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "book_forms.hpp"
#include "replies.hpp"
#include "testkit.hpp"

using namespace zuvi;
using testkit::code_of;
using testkit::HostProcess;
using testkit::message_of;
namespace forms = testkit::book_forms;

namespace {

const std::string kCode = "Bleu-Cobalt-42";
const std::string kNoRights = "Vos droits ne permettent pas cette action.";
const std::string kBadYear = "Champ « Année » : entre 2000 et 2100.";
const std::string kMicroNote = "Micro-BNC avec régime classique";
const std::string kMinimaNote = "Cotisations minimales : votre revenu est sous au moins un plancher officiel";

// dir is declared before h because members are built in declaration order and destroyed in
// reverse: the host needs the directory's path to start, and the directory has to outlive the host
// that keeps its store there.
struct Opened {
    testkit::TempDir dir;
    HostProcess h;

    // The clock is fixed because part of the report stops at today. With the default date, 2024
    // and 2025 are past years, 2026 is the running one counted up to 17 December, and 2027 is
    // still to come. A test that needs another cut passes its own clock.
    explicit Opened(const std::string& clock = "2026-12-17T10:00:00") : h(dir.path(), clock) {
        // Creation takes two calls, and the store is usable only once both have passed. gtest's
        // ASSERT macros cannot be used in a constructor, so a failure here is recorded and the
        // test body still runs; read the first failure of the output first.
        EXPECT_TRUE(h.call("vault_create", {{"code", kCode}})["ok"].is_string());
        EXPECT_EQ(code_of(h.call("vault_confirm_create")), "ok");
    }

    // A refused command is recorded with its arguments and the whole reply, then yields a null
    // Json instead of stopping the test. Failures printed after that one are usually its
    // consequences.
    Json ok(const std::string& cmd, const Json& args) {
        Json r = h.call(cmd, args);
        EXPECT_EQ(code_of(r), "ok") << cmd << " " << args.dump() << ": " << r.dump();
        return r.value("ok", Json());
    }
    Json report(int year) { return ok("accounting_report", {{"year", year}}); }
    // Joins the code and the message so that one comparison pins both, as in "invalid: Champ…". It
    // bypasses ok(), which would record the expected refusal as a failure.
    std::string refused(int year) {
        Json r = h.call("accounting_report", {{"year", year}});
        return code_of(r) + ": " + message_of(r);
    }

    // One form of book_forms through its create command.
    void input(const std::string& cmd, const Json& form) { ok(cmd, {{"input", form}}); }
};

// Takes the leading months only: resize pads the rest with zeros, so months({10000, 10000}) is
// January, February and ten zeros, and months({}) is a whole year of zeros. Past twelve values the
// surplus would be cut off silently.
Json months(std::vector<std::int64_t> first) {
    first.resize(12, 0);
    return Json(first);
}

}  // namespace

TEST(ReportFlow, EveryKeyInRecordOrderAndTheAbsentValuesAsNull) {
    Opened o;
    const Json r = o.report(2026);
    // The order is part of the check, since got is filled in the order of the record and compared
    // as a vector. A key added, dropped or moved in the report fails here, and this list has to
    // change with it.
    const std::vector<std::string> keys = {
        "year", "regime", "receipts_cents", "receipts_count", "receipts_by_month", "expenses_by_month",
        "charges_cents", "recurring_cents", "depreciation_cents", "expenses_total_cents", "by_category",
        "result_cents", "micro", "social_regime", "social_estimate_available", "social_scale_year",
        "social_scale_provisional", "social_estimate_note", "social_gross_cents", "social_assiette_cents",
        "social_assiette_kind", "social_lines", "social_level", "social_warnings", "social_minima_applied",
        "social_forecast_gross_cents", "social_forecast_assiette_cents", "social_forecast_lines",
        "social_forecast_cents", "social_forecast_minima_applied", "social_scheduled_remaining_cents",
        "charges_by_month", "recurring_by_month", "depreciation_by_month", "social_by_month",
        "social_paid_by_month", "cash_flow_by_month", "economic_by_month", "expenses_to_date_cents",
        "social_cents", "social_paid_cents", "csg_total_cents", "csg_deductible_cents", "csg_non_deductible_cents",
        "crds_cents", "csg_deductible_estimated_cents", "csg_official", "taxable_profit_cents", "taxable_source",
        "social_provision_cents", "social_regul_cents", "social_unspecified_cents", "cash_flow_cents",
        "economic_cents", "assets", "by_payment"};
    std::vector<std::string> got;
    for (const auto& [k, v] : r.items()) got.push_back(k);
    EXPECT_EQ(got, keys);

    // No regime chosen yet: computed as micro-BNC with micro-social dues.
    EXPECT_EQ(r["regime"], "");
    // The two regimes are empty strings when nothing is chosen, while the level, the note and the
    // forecast are null. A reader of the record has to tell these two kinds of absence apart.
    EXPECT_EQ(r["social_regime"], "");
    EXPECT_EQ(r["social_assiette_kind"], "");
    EXPECT_TRUE(r["social_level"].is_null());
    EXPECT_TRUE(r["social_estimate_note"].is_null());
    EXPECT_TRUE(r["social_forecast_gross_cents"].is_null());
    EXPECT_EQ(r["social_lines"], Json::array());
    EXPECT_EQ(r["social_warnings"], Json::array());
    EXPECT_EQ(r["by_payment"], Json::array());
    EXPECT_EQ(r["receipts_by_month"], months({}));
    EXPECT_EQ(r["social_scale_year"], 2026);
    // With no receipts each derived amount is zero, but the ceiling is still given: 8360000 cents,
    // that is 83 600 €. The flag stays false since nothing was received.
    const Json micro = Json::parse(
        R"({"abattement_cents":0,"taxable_cents":0,"cotisations_cents":0,"cfp_cents":0,"after_social_cents":0,)"
        R"("plafond_cents":8360000,"over_plafond":false})");
    EXPECT_EQ(r["micro"], micro);
}

TEST(ReportFlow, MicroAllowanceWithItsMinimumAndTheReceiptsByMethod) {
    Opened o;
    o.input("accounting_params_set", forms::params("micro"));
    // Four receipts over three years, so that each year exercises its own branch of the allowance.
    // The receipts without a method given fall under "virement", as the by_payment check below
    // shows.
    o.input("external_receipt_create", forms::receipt("2024-03-10", "12000", "cheque"));
    o.input("external_receipt_create", forms::receipt("2024-11-02", "8000"));
    o.input("external_receipt_create", forms::receipt("2025-06-01", "500"));
    o.input("external_receipt_create", forms::receipt("2026-02-14", "200", "prelevement"));

    struct Case {
        int year;
        std::int64_t receipts, abattement, taxable;
    };
    // The allowance is 34 % of the receipts, at least 305 €, and at most the receipts themselves.
    // 2024: 34 % of 20 000 € is 6 800 €, above the minimum. 2025: 34 % of 500 € is 170 €, so 305 €
    // applies and 195 € stay taxable. 2026: the receipts are only 200 €, so the allowance stops at
    // 200 € and the taxable profit is 0 rather than negative.
    for (const Case& c : {Case{2024, 2000000, 680000, 1320000}, Case{2025, 50000, 30500, 19500},
                          Case{2026, 20000, 20000, 0}}) {
        const Json r = o.report(c.year);
        EXPECT_EQ(r["receipts_cents"], c.receipts) << c.year;
        EXPECT_EQ(r["micro"]["abattement_cents"], c.abattement) << c.year;
        EXPECT_EQ(r["micro"]["taxable_cents"], c.taxable) << c.year;
        EXPECT_EQ(r["taxable_profit_cents"], c.taxable) << c.year;
        EXPECT_EQ(r["taxable_source"], "paiements") << c.year;
    }
    const Json r = o.report(2024);
    // 23.2 % of 20 000 € is 4 640 € and 0.2 % is 40 €. What is left after both is 20 000 − 4 640 −
    // 40 = 15 320 €; the allowance plays no part in it, as it lowers the taxable profit only.
    EXPECT_EQ(r["micro"]["cotisations_cents"], 464000);
    EXPECT_EQ(r["micro"]["cfp_cents"], 4000);
    EXPECT_EQ(r["micro"]["after_social_cents"], 1532000);
    // Micro-social estimate: the two rates on the receipts, month by month too.
    EXPECT_EQ(r["social_cents"], 468000);
    // March is 23.4 % of 12 000 €, or 2 808 €, and November 23.4 % of 8 000 €, or 1 872 €.
    // Together they give the 4 680 € of social_cents, so the months and the year agree to the
    // cent.
    EXPECT_EQ(r["social_by_month"], months({0, 0, 280800, 0, 0, 0, 0, 0, 0, 0, 187200}));
    EXPECT_EQ(r["receipts_by_month"], months({0, 0, 1200000, 0, 0, 0, 0, 0, 0, 0, 800000}));
    EXPECT_EQ(r["by_payment"], Json::parse(R"([{"method":"cheque","label":"Chèque","cents":1200000,"count":1},)"
                                           R"({"method":"virement","label":"Virement","cents":800000,"count":1}])"));
    // A direct debit counts in the receipts but in no payment entry.
    EXPECT_EQ(o.report(2026)["by_payment"], Json::array());
}

TEST(ReportFlow, ClassicEstimateOnTheReelBaseAndTheScaleYears) {
    Opened o;
    o.input("accounting_params_set", forms::params("reel"));
    // Nothing recorded: the floors alone in 2026, no scale for 2025, the
    // 2026 scale standing in for a later year.
    const Json empty = o.report(2026);
    EXPECT_EQ(empty["social_regime"], "classique");
    // 840 € are due on no income at all: they come from the floors, which is why
    // social_minima_applied is true. The eight lines are present even then.
    EXPECT_EQ(empty["social_cents"], 84000);
    EXPECT_EQ(empty["social_lines"].size(), 8u);
    EXPECT_EQ(empty["social_level"], "regulatory");
    EXPECT_TRUE(empty["social_minima_applied"].get<bool>());
    EXPECT_EQ(empty["social_scale_year"], 2026);
    EXPECT_FALSE(empty["social_scale_provisional"].get<bool>());

    // A year without a scale is no error: the report still answers, with social_estimate_available
    // false, a note for the user, a zero amount and empty lists. The regime's base is still named,
    // and social_scale_year repeats the year asked for.
    const Json old = o.report(2025);
    EXPECT_FALSE(old["social_estimate_available"].get<bool>());
    EXPECT_EQ(old["social_estimate_note"],
              "Le barème des cotisations n'est pas disponible pour 2025 : le logiciel n'estime pas, plutôt que "
              "d'utiliser des taux périmés. Saisissez vos montants dans l'onglet Cotisations.");
    EXPECT_EQ(old["social_cents"], 0);
    EXPECT_TRUE(old["social_level"].is_null());
    EXPECT_EQ(old["social_lines"], Json::array());
    EXPECT_EQ(old["social_warnings"], Json::array());
    EXPECT_EQ(old["social_scale_year"], 2025);
    EXPECT_FALSE(old["social_scale_provisional"].get<bool>());
    EXPECT_EQ(old["social_assiette_kind"], "reel_26");

    // For 2027 the figures are those of 2026, and two fields say so together: social_scale_year
    // keeps the year of the scale really used, and social_scale_provisional turns true.
    const Json later = o.report(2027);
    EXPECT_EQ(later["social_cents"], 84000);
    EXPECT_EQ(later["social_scale_year"], 2026);
    EXPECT_TRUE(later["social_scale_provisional"].get<bool>());

    o.input("external_receipt_create", forms::receipt("2026-04-01", "40000"));
    o.input("expense_create", forms::expense("2026-05-01", "loyer", "15000"));
    // The gross is 40 000 − 15 000 = 25 000 €. The réel base takes 26 % off it, which leaves 18
    // 500 €; the taxable profit keeps the full 25 000 €.
    const Json r = o.report(2026);
    EXPECT_EQ(r["expenses_to_date_cents"], 1500000);
    EXPECT_EQ(r["social_gross_cents"], 2500000);
    EXPECT_EQ(r["social_assiette_cents"], 1850000);
    EXPECT_EQ(r["social_assiette_kind"], "reel_26");
    // The total is checked against the sum of its own lines and not against a fixed amount, so
    // this holds when a rate of the scale changes but fails if a line is left out of the total or
    // rounded apart from it.
    std::int64_t lines = 0;
    for (const Json& l : r["social_lines"]) lines += l["cents"].get<std::int64_t>();
    EXPECT_EQ(r["social_cents"], lines);
    EXPECT_EQ(r["economic_cents"], 4000000 - 1500000 - lines);
    // Below the daily-allowance floor: the minimum note first, then the
    // scale's own three notes; never the micro-BNC note under réel.
    ASSERT_EQ(r["social_warnings"].size(), 4u);
    EXPECT_EQ(r["social_warnings"][0].get<std::string>().rfind(kMinimaNote, 0), 0u);
    for (const Json& w : r["social_warnings"]) EXPECT_EQ(w.get<std::string>().find(kMicroNote), std::string::npos);
    EXPECT_EQ(r["taxable_profit_cents"], 2500000);
    EXPECT_EQ(r["taxable_source"], "paiements");
    // Under the classic regime the estimate is known for the year only: it is not spread over the
    // months, even though social_cents is not zero.
    EXPECT_EQ(r["social_by_month"], months({}));
}

TEST(ReportFlow, MicroBncUnderTheClassicRegimeLeadsWithItsNoteThenTheMinimum) {
    Opened o;
    o.input("accounting_params_set", forms::params("micro", "classique"));
    o.input("external_receipt_create", forms::receipt("2026-02-14", "200"));
    const Json r = o.report(2026);
    EXPECT_EQ(r["social_assiette_kind"], "micro_bnc_34");
    // The gross is the 200 € received. A plain 34 % off would leave a base of 132 €; the base is 0
    // because the allowance's minimum applies here too, capped at the receipts. The dues then fall
    // back on the same 840 € of floors as an empty year.
    EXPECT_EQ(r["social_gross_cents"], 20000);
    EXPECT_EQ(r["social_assiette_cents"], 0);
    EXPECT_EQ(r["social_cents"], 84000);
    // Five notes: the micro-BNC one, the minimum one, then the scale's three. The order is checked
    // by prefixes, since rfind(text, 0) equals 0 only when the note starts with that text; the
    // rest of each sentence is free to change.
    ASSERT_EQ(r["social_warnings"].size(), 5u);
    EXPECT_EQ(r["social_warnings"][0].get<std::string>().rfind(kMicroNote, 0), 0u);
    EXPECT_EQ(r["social_warnings"][1].get<std::string>().rfind(kMinimaNote, 0), 0u);
    EXPECT_EQ(r["social_warnings"][2].get<std::string>().rfind("Maladie-maternité", 0), 0u);
}

TEST(ReportFlow, CsgCrdsPaidSplitsByTheRatesOfItsYear) {
    Opened o;
    o.input("expense_create", forms::expense("2024-03-05", "csg_crds_provision", "97"));
    o.input("expense_create", forms::expense("2017-03-05", "csg_crds_regul", "80"));
    o.input("expense_create", forms::expense("2019-03-05", "csg_crds_provision", "100"));
    o.input("expense_create", forms::expense("2019-04-05", "cotisations_provision", "300"));
    o.input("expense_create", forms::expense("2019-05-05", "cotisations_sociales", "40"));
    o.input("expense_create", forms::expense("2019-06-05", "fournitures", "25"));

    struct Case {
        int year;
        std::int64_t paid, deductible, non_deductible, crds;
    };
    // The payment is split in proportion to its year's rates. 2024 uses 6.8, 2.4 and 0.5 out of
    // 9.7, so 97 € give 68, 24 and 5 €. 2017 uses 5.1, 2.4 and 0.5 out of 8.0. In 2019, 100 € do
    // not divide evenly: 7010 and 2474 cents are rounded, and the CRDS takes the remaining 516,
    // where rounding it alone would give 515. The three parts thus add up to what was paid.
    for (const Case& c : {Case{2024, 9700, 6800, 2400, 500}, Case{2017, 8000, 5100, 2400, 500},
                          Case{2019, 10000, 7010, 2474, 516}}) {
        const Json r = o.report(c.year);
        EXPECT_EQ(r["csg_total_cents"], c.paid) << c.year;
        EXPECT_EQ(r["csg_deductible_cents"], c.deductible) << c.year;
        EXPECT_EQ(r["csg_deductible_estimated_cents"], c.deductible) << c.year;
        EXPECT_EQ(r["csg_non_deductible_cents"], c.non_deductible) << c.year;
        EXPECT_EQ(r["crds_cents"], c.crds) << c.year;
        EXPECT_FALSE(r["csg_official"].get<bool>()) << c.year;
    }
    // Social payments are charges by category but never expenses to date.
    const Json r = o.report(2019);
    // The CSG-CRDS provision counts among the provisions: 100 + 300 = 400 €. The older category
    // without a kind goes to social_unspecified_cents, 40 €. Both make the 440 € paid, and the 25
    // € of supplies bring the charges to 465 €.
    EXPECT_EQ(r["social_provision_cents"], 40000);
    EXPECT_EQ(r["social_unspecified_cents"], 4000);
    EXPECT_EQ(r["social_paid_cents"], 44000);
    EXPECT_EQ(r["charges_cents"], 46500);
    EXPECT_EQ(r["expenses_to_date_cents"], 2500);
    EXPECT_EQ(r["social_paid_by_month"], months({0, 0, 10000, 30000, 4000}));
    EXPECT_EQ(r["cash_flow_cents"], -46500);
    // A CSG-CRDS regularisation goes to the regularisations, not to the provisions.
    EXPECT_EQ(o.report(2017)["social_regul_cents"], 8000);
    // The categories come with the largest amount first, 300, 100, 40 and 25 €, and not in the
    // order of entry or of the codes.
    std::vector<std::string> codes;
    for (const Json& c : r["by_category"]) codes.push_back(c["code"]);
    EXPECT_EQ(codes, (std::vector<std::string>{"cotisations_provision", "csg_crds_provision",
                                               "cotisations_sociales", "fournitures"}));
}

TEST(ReportFlow, AnAssetIsDepreciatedOnThirtyDayMonthsYearAfterYear) {
    Opened o;
    o.input("expense_create", forms::expense("2024-07-01", "materiel", "1000", "immobilisation", 3));
    o.input("expense_create", forms::expense("2024-07-01", "fournitures", "80"));

    // By month: past years whole, this year up to 17 December, later none.
    struct Case {
        int year;
        std::int64_t depreciation, cumulated, by_month;
    };
    // A month counts 30 days, so three years are 1080 days. The cumulated amount is computed from
    // the start and cut to the cent, and a year is the difference of two cumulated amounts: 180
    // days give 16666, 540 give 50000, hence 33334 for 2025. The cents lost one year come back
    // later and the total ends at exactly 100000. By month, 17 December 2026 is day 887, or 82129
    // cumulated, less 50000: 32129.
    for (const Case& c : {Case{2024, 16666, 16666, 16666}, Case{2025, 33334, 50000, 33334},
                          Case{2026, 33333, 83333, 32129}, Case{2027, 16667, 100000, 0},
                          Case{2028, 0, 100000, 0}}) {
        const Json r = o.report(c.year);
        // The asset stays in the register in 2028, when it is fully depreciated and its net value
        // is 0. ASSERT is needed because the next line reads the first entry.
        ASSERT_EQ(r["assets"].size(), 1u) << c.year;
        const Json& a = r["assets"][0];
        EXPECT_EQ(a["date"], "2024-07-01");
        EXPECT_EQ(a["years"], 3);
        EXPECT_EQ(a["cost_cents"], 100000);
        EXPECT_EQ(a["depreciation_cents"], c.depreciation) << c.year;
        EXPECT_EQ(a["cumulated_cents"], c.cumulated) << c.year;
        EXPECT_EQ(a["net_cents"], 100000 - c.cumulated) << c.year;
        EXPECT_EQ(r["depreciation_cents"], c.depreciation) << c.year;
        std::int64_t by_month = 0;
        for (const Json& m : r["depreciation_by_month"]) by_month += m.get<std::int64_t>();
        EXPECT_EQ(by_month, c.by_month) << c.year;
    }
    // The months follow the same rule of cumulated amounts: July ends at 2777, August at 5555, so
    // August gets 2778. Rounding each month alone would not add up to 16666.
    EXPECT_EQ(o.report(2024)["depreciation_by_month"], months({0, 0, 0, 0, 0, 0, 2777, 2778, 2778, 2778, 2777, 2778}));
    EXPECT_EQ(o.report(2023)["assets"], Json::array());
    // The year's depreciation is a category of its own; the cost itself is
    // no charge.
    const Json r = o.report(2024);
    EXPECT_EQ(r["by_category"],
              Json::parse(R"j([{"code":"materiel","label":"Matériel durable (amorti)","cents":16666},)j"
                          R"j({"code":"fournitures","label":"Fournitures et petit matériel","cents":8000}])j"));
    // The 80 € of supplies are the only charge. The total adds the year's 166.66 € of
    // depreciation, and with no receipts the result is that total with its sign turned.
    EXPECT_EQ(r["charges_cents"], 8000);
    EXPECT_EQ(r["expenses_total_cents"], 24666);
    EXPECT_EQ(r["result_cents"], -24666);
}

TEST(ReportFlow, MonthsAreCountedUpToToday) {
    Opened o("2026-03-15T10:00:00");
    o.input("expense_create", forms::expense("2026-01-01", "materiel", "3600", "immobilisation", 1));
    o.input("recurring_create", forms::monthly("loyer", "600", "2026-01-05"));
    o.input("recurring_create", forms::monthly("cotisations_provision", "100", "2026-01-20"));
    o.input("external_receipt_create", forms::receipt("2026-02-10", "1000"));

    const Json r = o.report(2026);
    // 3 600 € over one year is 300 € a month, and 15 March closes half of a 30-day month, hence
    // 150 €. The register below still shows the whole year's 3 600 €: only the monthly figures
    // stop at today.
    EXPECT_EQ(r["depreciation_by_month"], months({30000, 30000, 15000}));
    EXPECT_EQ(r["assets"][0]["depreciation_cents"], 360000);
    EXPECT_EQ(r["assets"][0]["cumulated_cents"], 360000);
    EXPECT_EQ(r["assets"][0]["net_cents"], 0);
    // The rent falls on the 5th, so March's is already counted; the contribution falls on the
    // 20th, so March's is not. That gives three rents and two contributions, 2 000 € in
    // recurring_cents.
    EXPECT_EQ(r["recurring_by_month"], months({60000, 60000, 60000}));
    EXPECT_EQ(r["social_paid_by_month"], months({10000, 10000}));
    EXPECT_EQ(r["recurring_cents"], 200000);
    EXPECT_EQ(r["expenses_by_month"], months({70000, 70000, 60000}));
    // Three rents and 750 € of depreciation. The contributions are left out here and counted apart
    // as paid.
    EXPECT_EQ(r["expenses_to_date_cents"], 180000 + 75000);
    // Ten contributions of 100 € are still to come, from 20 March to 20 December.
    EXPECT_EQ(r["social_scheduled_remaining_cents"], 100000);
    // Depreciation weighs on this flow as well: January is 600 + 100 + 300 €, and February's 1 000
    // € received cancel out the same amount. The months add up to the year's −1 750 €.
    EXPECT_EQ(r["cash_flow_by_month"], months({-100000, 100000 - 100000, -75000}));
    EXPECT_EQ(r["cash_flow_cents"], 100000 - 255000 - 20000);
    // Micro-social dues on February's receipts, compared without the paid ones.
    EXPECT_EQ(r["economic_by_month"], months({-90000, 100000 - 90000 - 23400, -75000}));

    EXPECT_EQ(o.report(2025)["assets"], Json::array());
    const Json next = o.report(2027);
    ASSERT_EQ(next["assets"].size(), 1u);
    // A year still to come counts no recurring payment, although the rent has no end here, and the
    // one-year asset remains listed with nothing left to depreciate.
    EXPECT_EQ(next["assets"][0]["depreciation_cents"], 0);
    EXPECT_EQ(next["depreciation_by_month"], months({}));
    EXPECT_EQ(next["recurring_cents"], 0);
}

TEST(ReportFlow, RightsAreRefusedBeforeTheYearAndALockedStoreAnswersLocked) {
    Opened o;
    // The owner's session comes first, so the year itself is what gets refused. 2000 and 2100 are
    // accepted: both bounds belong to the range.
    EXPECT_EQ(o.refused(1999), "invalid: " + kBadYear);
    EXPECT_EQ(o.refused(2101), "invalid: " + kBadYear);
    EXPECT_EQ(code_of(o.h.call("accounting_report", {{"year", 2000}})), "ok");
    EXPECT_EQ(code_of(o.h.call("accounting_report", {{"year", 2100}})), "ok");

    const Json form = {{"display_name", "Praticien CB"}, {"role", "collaborateur"}, {"initials", "CB"},
                       {"patients_scope", "own"},        {"agenda_scope", "none"},   {"compta_scope", "none"},
                       {"contacts_scope", "none"},       {"templates_scope", "none"}};
    const Json made = o.ok("practitioner_create", {{"input", form}, {"pin", "Vert-Olive-77"}});
    o.ok("practitioner_confirm_rights", {{"id", made["id"]}});
    o.h.call("vault_lock");
    EXPECT_EQ(code_of(o.h.call("accounting_report", {{"year", 2026}})), "locked");
    // Unlocking with the new practitioner's own code opens the store under their rights, whose
    // compta_scope is "none". The year 1999 then gets the refusal about rights and not the one
    // about the year, which proves the order of the two checks.
    o.ok("vault_unlock", {{"code", "Vert-Olive-77"}});
    EXPECT_EQ(o.refused(2026), "invalid: " + kNoRights);
    EXPECT_EQ(o.refused(1999), "invalid: " + kNoRights);
}
