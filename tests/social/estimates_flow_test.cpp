// The figures the practitioner types in for a year, through the real host on
// 2026-12-17: the forecast and its scale estimate, the official CSG
// statement, the social charges table with the taxable profit it gives the
// year report, and the regime comparison with its what-if and marginal rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "social_host.hpp"

using namespace zuvi;
using testkit::SocialHost;

namespace {

// Builds one table line in the keyed form, with all three fields present: a line lacking
// "definitive" is refused as an invalid form further down. The default "" therefore means a blank
// amount, not an absent field.
Json line(const std::string& key, const std::string& provisional, const std::string& definitive = "") {
    return {{"key", key}, {"provisional", provisional}, {"definitive", definitive}};
}

// Keeps the order of the scenarios, so a comparison with a fixed list checks their positions as
// well as their amounts. The regime test then relies on those positions by index.
std::vector<std::int64_t> nets(const Json& set) {
    std::vector<std::int64_t> out;
    for (const auto& s : set["scenarios"]) out.push_back(s["net_cents"]);
    return out;
}

}  // namespace

// Each accepted amount replaces the one before it in the same host. The last case is therefore
// what the report must still show once a later amount has been refused.
TEST(EstimatesFlow, AForecastIsEstimatedOnTheScale) {
    SocialHost o("2026-12-17T09:00:00");
    o.regime("reel");
    struct Case {
        std::string typed;
        std::int64_t gross, contributions;
    };
    // The contributions come from the scale on 74 % of the gross, rounded to the cent: 6494595 x
    // 0.74 = 4806000.3, so the base is 4806000 and the total 1843200, as in the scale tests. The
    // next two land on bases 6000000 and 3000000. The last case is about reading the text, with
    // outer spaces and a space between thousands; its -1 means that no total is compared.
    const std::vector<Case> cases = {
        {"64945,95", 6494595, 1843200},
        {"81081,08", 8108108, 2447100},
        {"40540,54", 4054054, 1098600},
        {" 45 000,50 ", 4500050, -1},
    };
    for (const auto& c : cases) {
        const Json r = o.ok_value("accounting_forecast_set", {{"year", 2026}, {"amount", c.typed}});
        EXPECT_EQ(r["social_forecast_gross_cents"], c.gross) << c.typed;
        if (c.contributions >= 0) {
            EXPECT_EQ(r["social_forecast_cents"], c.contributions) << c.typed;
        }
        EXPECT_EQ(r["social_forecast_lines"].size(), 8u);
    }
    // The amount is refused before anything is stored: the report read next still holds 4500050
    // from the last accepted case.
    EXPECT_EQ(SocialHost::outcome(o.h.call("accounting_forecast_set", {{"year", 2026}, {"amount", "100000,01"}})),
              "invalid: Champ « Revenu annuel prévisionnel » : montant trop élevé.");
    EXPECT_EQ(o.ok_value("accounting_report", {{"year", 2026}})["social_forecast_gross_cents"], 4500050);
    // A blank text clears the forecast instead of failing as an invalid amount. The gross turns
    // null, which tells "no forecast" apart from a forecast of zero, while the contributions fall
    // to 0.
    const Json cleared = o.ok_value("accounting_forecast_set", {{"year", 2026}, {"amount", "  "}});
    EXPECT_EQ(cleared["social_forecast_gross_cents"], nullptr);
    EXPECT_EQ(cleared["social_forecast_cents"], 0);
    EXPECT_EQ(SocialHost::outcome(o.h.call("accounting_forecast_set", {{"year", 2101}, {"amount", "1"}})),
              "invalid: Champ « Année » : entre 2000 et 2100.");
}

// The paid CSG-CRDS is both the condition for entering an official amount and its upper limit, so
// the steps go from nothing paid to a payment of 97 euros.
TEST(EstimatesFlow, AnOfficialCsgIsCheckedAgainstThePaidCsgAndThenRetained) {
    SocialHost o("2026-12-17T09:00:00");
    o.regime("reel");
    // Takes Json rather than a string so that null can be sent as well as text.
    const auto set = [&](const Json& amount) {
        return SocialHost::outcome(o.h.call("accounting_csg_official_set", {{"year", 2026}, {"amount", amount}}));
    };
    const std::string none_paid =
        "invalid: Champ « CSG déductible » : aucune CSG-CRDS payée cette année : saisissez d'abord vos paiements.";
    // With nothing paid, even an unreadable amount gets the "none paid" message: that check comes
    // before the parsing. Null still passes, since clearing needs no payment.
    EXPECT_EQ(set("abc"), none_paid);
    EXPECT_EQ(set(nullptr), "ok");
    o.expense("2026-05-10", "csg_crds_provision", "97");
    EXPECT_EQ(set("abc"), "invalid: Champ « CSG déductible » : montant invalide (exemple : 60 ou 60,50).");
    // One cent above the 97 euros paid is enough for a refusal. The report that follows shows that
    // neither refused amount was retained.
    EXPECT_EQ(set("97,01"), "invalid: Champ « CSG déductible » : ne peut pas dépasser la CSG-CRDS payée.");
    EXPECT_EQ(o.ok_value("accounting_report", {{"year", 2026}})["csg_official"], false);

    // The estimate for 97 euros paid is 68 deductible, and it stays visible beside the official
    // 70. The CRDS keeps its 5 euros, so the non-deductible CSG absorbs the difference: 97 - 70 -
    // 5 = 22.
    const Json r = o.ok_value("accounting_csg_official_set", {{"year", 2026}, {"amount", "70"}});
    EXPECT_EQ(r["csg_official"], true);
    EXPECT_EQ(r["csg_deductible_cents"], 7000);
    EXPECT_EQ(r["csg_deductible_estimated_cents"], 6800);
    EXPECT_EQ(r["csg_non_deductible_cents"], 2200);
    EXPECT_EQ(r["crds_cents"], 500);
    EXPECT_EQ(o.ok_value("accounting_report", {{"year", 2026}}), r);

    // Clearing brings back the estimated 6800 as the deductible amount; the payment itself is
    // untouched.
    const Json cleared = o.ok_value("accounting_csg_official_set", {{"year", 2026}, {"amount", ""}});
    EXPECT_EQ(cleared["csg_official"], false);
    EXPECT_EQ(cleared["csg_deductible_cents"], 6800);
}

// Two years are needed because a year deducts its own provisional amounts plus the adjustment of
// the year before. The 2025 table is therefore saved first.
TEST(EstimatesFlow, TheTableGivesTheDeductibleAmountAndTheTaxableProfit) {
    SocialHost o("2026-12-17T09:00:00");
    o.regime("reel");
    o.receipt("2026-03-02", "40000");
    o.expense("2026-03-03", "fournitures", "1000");
    o.expense("2026-03-04", "cotisations_sociales", "2500");
    // The adjustment is definitive minus provisional: 200 for maladie and 700 for csg_crds, so 900
    // euros. Only 6.8/9.7 of the CSG-CRDS is deductible, which leaves 200 + 490.72 = 690.72 for
    // 2026 to deduct.
    const Json previous = o.ok_value(
        "social_table_set",
        {{"year", 2025}, {"lines", Json::array({line("maladie", "2800", "3000"), line("csg_crds", "9000", "9700")})}});
    EXPECT_EQ(previous["filled"], true);
    EXPECT_EQ(previous["total_regularisation_cents"], 90000);

    // Mixes keyed and positional lines, out of order and with blanks. The answer lists all nine
    // lines in its own fixed order, whatever was sent.
    const Json t = o.ok_value("social_table_set",
                              {{"year", 2026},
                               {"lines", Json::array({line("csg_crds", "9700"), Json::array({"maladie", "3000", " "}),
                                                      line("ij", "", "")})}});
    std::vector<std::string> keys;
    for (const auto& l : t["lines"]) keys.push_back(l["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"maladie", "ij", "af", "retraite_base_1", "retraite_base_2",
                                              "retraite_comp", "invalidite_deces", "cfp", "csg_crds"}));
    // A blank definitive amount counts as zero, hence 0 - 3000. This negative adjustment does not
    // enter the 2026 deduction.
    EXPECT_EQ(t["lines"][0]["regularisation_cents"], -300000);
    // 3000 for maladie plus 6800 out of the 9700 of csg_crds. Adding the 690.72 from 2025 gives
    // 10490.72, and the rest of the 12700 + 900 is the non-deductible 3109.28.
    EXPECT_EQ(t["deductible_provisional_cents"], 980000);
    EXPECT_EQ(t["previous_regularisation_cents"], 90000);
    EXPECT_EQ(t["previous_regularisation_deductible_cents"], 69072);
    EXPECT_EQ(t["previous_table_present"], true);
    EXPECT_EQ(t["deductible_year_cents"], 1049072);
    EXPECT_EQ(t["non_deductible_cents"], 310928);
    EXPECT_EQ(t["receipts_cents"], 4000000);
    // The 2500 euros of contributions paid are kept out of the expenses and shown apart. Otherwise
    // they would be deducted twice, once as paid and once through the table.
    EXPECT_EQ(t["expenses_cents"], 100000);
    EXPECT_EQ(t["paid_entries_cents"], 250000);
    EXPECT_EQ(t["taxable_cents"], 3900000 - 1049072);
    EXPECT_EQ(o.ok_value("social_table_get", {{"year", 2026}}), t);

    const Json report = o.ok_value("accounting_report", {{"year", 2026}});
    EXPECT_EQ(report["taxable_source"], "tableau");
    // The report starts from all 3500 euros of expenses, adds the 2500 paid back and deducts the
    // table's amount, so it reaches the same 28509.28 as the table.
    EXPECT_EQ(report["taxable_profit_cents"], 4000000 - 350000 + 250000 - 1049072);

    // A refused save writes nothing.
    const std::vector<std::pair<Json, std::string>> refused = {
        {Json::array({line("maladie", "1"), line("Maladie", "1")}), "Champ « Ligne » : cotisation inconnue."},
        {Json::array({line("ij", "1"), line(" ij", "1")}), "Champ « Ligne » : cotisation inconnue."},
        {Json::array({line("ij", ""), line("ij", "")}), "Champ « Ligne » : présente deux fois."},
        {Json::array({line("af", "12x")}), "Champ « Provisionnelles » : montant invalide (exemple : 60 ou 60,50)."},
        {Json::array({line("af", "1", "100000,01")}), "Champ « Définitives » : montant trop élevé."},
        {Json::array({{{"key", "af"}, {"provisional", "1"}}}), "Formulaire invalide : champ manquant, inconnu ou de "
                                                              "mauvais type."},
        {Json::array({Json::array({"af", "1", 2})}), "Formulaire invalide : champ manquant, inconnu ou de mauvais "
                                                     "type."},
        {Json::object(), "Formulaire invalide : champ manquant, inconnu ou de mauvais type."},
    };
    // Keys are matched exactly, without trimming or case folding, and a repeated key is refused
    // even when its amounts are blank. Several cases put a good line before the bad one, so a save
    // that wrote line by line would show up in the comparison with t.
    for (const auto& [lines, message] : refused) {
        EXPECT_EQ(SocialHost::outcome(o.h.call("social_table_set", {{"year", 2026}, {"lines", lines}})),
                  "invalid: " + message)
            << lines.dump();
        EXPECT_EQ(o.ok_value("social_table_get", {{"year", 2026}}), t) << lines.dump();
    }

    // An empty list is a valid save that clears the year. The 690.72 carried over from 2025 still
    // counts, because it belongs to the other year's table.
    const Json emptied = o.ok_value("social_table_set", {{"year", 2026}, {"lines", Json::array()}});
    EXPECT_EQ(emptied["filled"], false);
    EXPECT_EQ(emptied["deductible_provisional_cents"], 0);
    EXPECT_EQ(emptied["deductible_year_cents"], 69072);
    EXPECT_EQ(SocialHost::outcome(o.h.call("social_table_get", {{"year", 1999}})),
              "invalid: Champ « Année » : entre 2000 et 2100.");
}

TEST(EstimatesFlow, TheComparisonRanksTheThreeRegimesOnAStoredHypothesis) {
    SocialHost o("2026-12-17T09:00:00");
    o.regime("micro");
    const Json r = o.ok_value("accounting_hypothesis_set", {{"year", 2026}, {"receipts", "60000"}, {"expenses", "1200,50"}});
    EXPECT_EQ(r["hypothesis_input"], Json::parse(R"({"receipts_cents":6000000,"expenses_cents":120050})"));
    // Net is receipts less expenses less contributions. In the first scenario 60000 x 23.4 % =
    // 14040, and 60000 - 1200.50 - 14040 = 44759.50.
    EXPECT_EQ(nets(r["hypothesis"]), (std::vector<std::int64_t>{4475950, 4394050, 4230550}));
    const Json& reel = r["hypothesis"]["scenarios"][2];
    // The taxable figure deducts only 15232.05 of contributions from 58799.50, whereas the net
    // deducts the full 16494.
    EXPECT_EQ(reel["taxable_cents"], 4356745);
    EXPECT_EQ(reel["abattement_cents"], nullptr);
    EXPECT_EQ(r["hypothesis"]["scenarios"][0]["current"], true);
    EXPECT_EQ(r["hypothesis"]["scenarios"][0]["abattement_cents"], 2040000);
    EXPECT_EQ(r["tmi_percent"], nullptr);
    // The hypothesis stays apart from the real entries: none was recorded, so the figures to date
    // remain at zero.
    EXPECT_EQ(r["to_date"]["receipts_cents"], 0);

    EXPECT_EQ(o.ok_value("accounting_tmi_set", {{"percent", 30}}), 30);
    EXPECT_EQ(o.ok_value("accounting_comparison", {{"year", 2026}})["tmi_percent"], 30);
    for (const Json& bad : {Json(12), Json(-11)})
        EXPECT_EQ(SocialHost::outcome(o.h.call("accounting_tmi_set", {{"percent", bad}})),
                  "invalid: Champ « Tranche d'imposition » : 0, 11, 30, 41 ou 45 %.");
    // Zero is a real rate and must not be confused with "not set", which is null and comes from
    // leaving the field out.
    EXPECT_EQ(o.ok_value("accounting_tmi_set", {{"percent", 0}}), 0);
    EXPECT_EQ(o.ok_value("accounting_tmi_set", Json::object()), nullptr);

    // Above the micro ceiling the two micro scenarios stay in the list, marked as not applicable
    // with a note, so the index of the third one does not move.
    const Json over = o.ok_value("accounting_hypothesis_set", {{"year", 2026}, {"receipts", "83600,01"}, {"expenses", "0"}});
    for (int i : {0, 1}) {
        EXPECT_EQ(over["hypothesis"]["scenarios"][i]["applicable"], false);
        EXPECT_EQ(over["hypothesis"]["scenarios"][i]["note"],
                  "Recettes au-dessus du plafond du micro-BNC : ce statut n'est pas possible.");
    }
    EXPECT_EQ(over["hypothesis"]["scenarios"][2]["applicable"], true);

    EXPECT_EQ(SocialHost::outcome(o.h.call("accounting_hypothesis_set", {{"year", 2026}, {"receipts", "100"}})),
              "invalid: Champ « Hypothèse » : les recettes et les frais vont ensemble : renseignez les deux, ou aucun.");
    // Receipts are checked before expenses: the unreadable "x" is not the error reported. The
    // stored hypothesis is still the 83600.01 of the last accepted call.
    EXPECT_EQ(SocialHost::outcome(o.h.call("accounting_hypothesis_set",
                                           {{"year", 2026}, {"receipts", "100000,01"}, {"expenses", "x"}})),
              "invalid: Champ « Recettes de l'année » : montant trop élevé.");
    EXPECT_EQ(o.ok_value("accounting_comparison", {{"year", 2026}})["hypothesis_input"]["receipts_cents"], 8360001);

    // There is no contribution scale for 2025, so the two scenarios that need it report zero
    // contributions and flag them as unavailable. The taxable profit is then simply receipts less
    // expenses, and must not be read as a final figure.
    const Json old = o.ok_value("accounting_hypothesis_set", {{"year", 2025}, {"receipts", "60000"}, {"expenses", "1200,50"}});
    for (int i : {1, 2}) {
        EXPECT_EQ(old["hypothesis"]["scenarios"][i]["social_available"], false);
        EXPECT_EQ(old["hypothesis"]["scenarios"][i]["social_cents"], 0);
    }
    EXPECT_EQ(old["hypothesis"]["scenarios"][2]["taxable_cents"], 6000000 - 120050);
    EXPECT_EQ(old["hypothesis"]["scenarios"][0]["social_available"], true);

    // A blank and a null both count as empty, so this is "none of the two" and clears the
    // hypothesis instead of failing as a half-filled pair.
    const Json cleared = o.ok_value("accounting_hypothesis_set", {{"year", 2026}, {"receipts", " "}, {"expenses", nullptr}});
    EXPECT_EQ(cleared["hypothesis_input"], nullptr);
    EXPECT_EQ(cleared["hypothesis"], nullptr);
}
