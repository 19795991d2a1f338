// The activity status through the real host on 2026-12-17: the ACRE of a
// classic start-of-activity year with its thresholds, the forfait and the
// called provisions, the payment dates, the save's checks, and the notes
// that follow the clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "social_host.hpp"

using namespace zuvi;
using testkit::SocialHost;

namespace {

// Leaves out acre_start and acre_end on purpose, so the tests that save it also check their
// defaults: the relief begins on the start date and ends the day before its first anniversary,
// 2026-07-01 to 2027-06-30.
const Json kStarted = {{"start", "2026-07-01"}, {"acre_status", "accordee"}};

std::vector<std::string> warnings(const Json& status) { return status["warnings"].get<std::vector<std::string>>(); }

// Searching backwards from position 0 can only match at the very beginning, so a note that merely
// contains the text does not count. An empty prefix matches any note, but an empty list still
// gives false.
bool has_prefix(const std::vector<std::string>& list, const std::string& prefix) {
    for (const auto& w : list)
        if (w.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

TEST(ActivityFlow, AGrantedAcreReducesTheForecastContributionsOverItsDays) {
    SocialHost o("2026-12-17T09:00:00");
    o.regime("reel");
    Json set = o.activity_set(2026, kStarted);
    ASSERT_EQ(SocialHost::outcome(set), "ok");
    ASSERT_EQ(testkit::code_of(o.h.call("accounting_forecast_set", {{"year", 2026}, {"amount", "30000"}})), "ok");

    const Json s = o.activity(2026);
    // Pins the size of the whole status, so adding or dropping a member fails here even when no
    // other expectation names it.
    EXPECT_EQ(s.size(), 32u);
    EXPECT_EQ(s["applicable"], true);
    EXPECT_EQ(s["phase"], "year1");
    EXPECT_EQ(s["acre_start"], "2026-07-01");
    EXPECT_EQ(s["acre_end"], "2027-06-30");
    // Both ends count: 1 July to 31 December 2026 is 31+31+30+31+30+31 = 184 days. The remaining
    // 181 days of the relief fall in 2027 and are checked below.
    EXPECT_EQ(s["acre_covered_days"], 184);
    EXPECT_EQ(s["acre_reduction_cents"], 37400);
    EXPECT_EQ(s["definitive_cents"], 737700);
    // The reduction is already taken off definitive_cents: 775100 before the relief, less 37400,
    // leaves 737700.
    EXPECT_EQ(s["definitive_before_acre_cents"], 737700 + 37400);
    EXPECT_EQ(s["definitive_source"], "previsionnel");
    EXPECT_EQ(s["forfait_cents"], 273000);
    EXPECT_EQ(s["forfait_lines"].size(), 8u);
    EXPECT_EQ(s["provisions_source"], "forfait");
    // The balance is the definitive amount less the provisions, here the forfait: 737700 - 273000
    // = 464700 cents still to pay.
    EXPECT_EQ(s["regularisation_cents"], 737700 - 273000);
    EXPECT_EQ(s["no_payment_until"], "2026-09-28");
    EXPECT_EQ(s["first_payment"], "2026-10-05");
    const auto w = warnings(s);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].rfind("Proratisation de la première année non validée", 0), 0u);
    EXPECT_EQ(w[1],
              "L'ACRE ne couvre que 184 jours sur 365 en 2026 : la réduction est proratisée au nombre de jours, "
              "hypothèse non confirmée par l'URSSAF.");
    EXPECT_EQ(w[2].rfind("ACRE : un quart des cotisations", 0), 0u);
    // The setter answers the same status.
    EXPECT_EQ(o.activity_set(2026, kStarted)["ok"], s);

    // Nothing is saved for 2027: the start and the ACRE entered through 2026 carry over to the
    // next year. The forecast was entered for 2026 only, and the source changes to "constate".
    const Json next = o.activity(2027);
    EXPECT_EQ(next["phase"], "year2");
    EXPECT_EQ(next["acre_covered_days"], 181);
    EXPECT_EQ(next["acre_reduction_cents"], 8200);
    EXPECT_EQ(next["definitive_source"], "constate");
}

// All cases share one host and one saved activity; only the forecast changes, each new amount
// taking the place of the last, so any difference in the status comes from the revenue.
TEST(ActivityFlow, TheRevenueThresholdsDecideWhetherTheAcreIsComputed) {
    SocialHost o("2026-12-17T09:00:00");
    o.regime("reel");
    ASSERT_EQ(SocialHost::outcome(o.activity_set(2026, kStarted)), "ok");
    struct Case {
        std::string forecast;
        std::int64_t reduction;
        std::string warning;  // the start of a note that must be there, or empty
    };
    // The rows sit on the edges. 36 045 € is 75 % of 48 060 € and still earns the reduction, one
    // cent more loses it, and 48 060 € itself already falls under the note for a full PASS.
    // Amounts are text with a decimal comma.
    const std::vector<Case> cases = {
        {"36045", 48900, "L'ACRE ne couvre que 184 jours"},
        {"36045,01", 0, "Revenu entre 75 % et 100 % du PASS (36 045 € à 48 060 €)"},
        {"48060", 0, "Revenu professionnel égal ou supérieur à 1 PASS (48 060 €) : l'ACRE ne s'applique pas."},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(testkit::code_of(o.h.call("accounting_forecast_set", {{"year", 2026}, {"amount", c.forecast}})),
                  "ok");
        const Json s = o.activity(2026);
        EXPECT_EQ(s["acre_reduction_cents"], c.reduction) << c.forecast;
        EXPECT_EQ(s["acre_applied"], c.reduction > 0) << c.forecast;
        // Losing the reduction does not shorten the covered period: the days come from the dates
        // alone and stay at 184 when the amount is 0.
        EXPECT_EQ(s["acre_covered_days"], 184) << c.forecast;
        EXPECT_TRUE(has_prefix(warnings(s), c.warning)) << c.forecast << " " << s["warnings"].dump();
    }
}

TEST(ActivityFlow, CalledProvisionsWinOverTheForfait) {
    SocialHost o("2026-12-17T09:00:00");
    o.regime("reel");
    o.monthly("cotisations_provision", "300", "2026-01-20");
    ASSERT_EQ(SocialHost::outcome(o.activity_set(2026, {{"start", "2026-01-01"}})), "ok");
    const Json s = o.activity(2026);
    EXPECT_EQ(s["provisions_source"], "appelees");
    // The monthly 300 € from 20 January is counted for twelve months: 12 x 30000 = 360000 cents.
    EXPECT_EQ(s["provisions_cents"], 360000);
    EXPECT_EQ(s["definitive_cents"], 84000);
    // A negative balance means the provisions exceed what is due: 84000 - 360000 = -276000. It
    // must stay signed and not be floored at zero.
    EXPECT_EQ(s["regularisation_cents"], -276000);
    // The forfait is still reported when called provisions replace it in the balance, so
    // provisions_source is what tells which of the two was used.
    EXPECT_EQ(s["forfait_cents"], 273000);
}

TEST(ActivityFlow, WithoutAStartTheOfficialScheduleHasNoProvisions) {
    SocialHost o("2026-12-17T09:00:00");
    o.regime("reel");
    ASSERT_EQ(SocialHost::outcome(o.activity_set(2026, {{"schedule_source", "officiel"}})), "ok");
    const Json s = o.activity(2026);
    EXPECT_EQ(s["phase"], "unknown");
    EXPECT_EQ(s["start"], nullptr);
    EXPECT_EQ(s["no_payment_until"], nullptr);
    EXPECT_EQ(s["first_payment"], nullptr);
    EXPECT_EQ(s["provisions_source"], "aucune");
    // With no provisions to compare against, the balance is null and not 0, which would read as
    // nothing left to pay.
    EXPECT_EQ(s["regularisation_cents"], nullptr);
    // Compares the entire list, so the order of the two notes matters and a further note would
    // fail the test.
    EXPECT_EQ(warnings(s), (std::vector<std::string>{
                               "Échéancier officiel annoncé mais aucun appel saisi : saisissez les échéances de votre "
                               "échéancier URSSAF dans « Appels réguliers » ou « Paiements ». Tant qu'il est vide, le "
                               "forfait n'est pas utilisé.",
                               "Date de création non renseignée : la situation (année 1, année 2, établie) est "
                               "inconnue."}));
}

TEST(ActivityFlow, FirstPaymentsCountFromTheEndOfThePeriodWithoutPayment) {
    SocialHost o("2026-12-17T09:00:00");
    o.regime("reel");
    struct Case {
        Json input;
        std::string until, first;
    };
    // The period without payment is 90 days with the start included: 2026-01-01 plus 89 days is
    // 2026-03-31. The first payment is the next due day strictly after it. The row of 5 February
    // shows this: its period ends on 5 May, itself a quarterly due day, so payment waits until 5
    // August.
    const std::vector<Case> cases = {
        {{{"start", "2026-01-01"}}, "2026-03-31", "2026-04-05"},
        {{{"start", "2026-01-01"}, {"payday", 20}}, "2026-03-31", "2026-04-20"},
        {{{"start", "2026-01-01"}, {"quarterly", true}}, "2026-03-31", "2026-05-05"},
        {{{"start", "2026-02-05"}, {"quarterly", true}}, "2026-05-05", "2026-08-05"},
        {{{"start", "2026-01-22"}, {"payday", 20}}, "2026-04-21", "2026-05-20"},
        {{{"start", "2025-11-15"}}, "2026-02-12", "2026-03-05"},
    };
    // Every save replaces the whole form, so nothing leaks from one row to the next. The last row
    // reaches 5 March only because the payday of 20 from the row before is gone.
    for (const auto& c : cases) {
        ASSERT_EQ(SocialHost::outcome(o.activity_set(2026, c.input)), "ok") << c.input.dump();
        const Json s = o.activity(2026);
        EXPECT_EQ(s["no_payment_until"], c.until) << c.input.dump();
        EXPECT_EQ(s["first_payment"], c.first) << c.input.dump();
    }
}

TEST(ActivityFlow, ARefusedSaveKeepsTheOldSettings) {
    SocialHost o("2026-12-17T09:00:00");
    o.regime("reel");
    // The spaces around the start date are deliberate: dates are trimmed before being stored, as
    // the read below shows, whereas a status with a leading space is refused in the cases.
    ASSERT_EQ(SocialHost::outcome(o.activity_set(2026, {{"start", " 2026-07-01 "}, {"acre_status", "deposee"},
                                                         {"payday", 20}, {"acre_end", "2027-01-31"}})),
              "ok");
    // The full status serves as the reference: each refusal must leave it identical, derived
    // amounts and notes included.
    const Json before = o.activity(2026);
    EXPECT_EQ(before["start"], "2026-07-01");
    EXPECT_EQ(before["acre_end_set"], "2027-01-31");
    // The first row pairs valid changes with one bad member, so a save that wrote members as it
    // checked them would be caught. The second has two faults and expects the date to be reported
    // first. 2101-01-01 is a real date but out of range, and an end one day before the start is
    // refused.
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"start", "2026-07-01"}, {"acre_status", "accordee"}, {"schedule_source", "urssaf"}},
         "Champ « Échéancier » : valeur inconnue."},
        {{{"start", "2026-02-29"}, {"acre_status", "x"}}, "Champ « Date de création » : date attendue au format AAAA-MM-JJ."},
        {{{"acre_status", " accordee"}}, "Champ « Statut de l'ACRE » : valeur inconnue."},
        {{{"phase", "year3"}}, "Champ « Situation » : valeur inconnue."},
        {{{"payday", 7}}, "Champ « Échéance de paiement » : 5 ou 20."},
        {{{"acre_start", "2026-7-01"}}, "Champ « Début de l'ACRE » : date attendue au format AAAA-MM-JJ."},
        {{{"acre_end", "2101-01-01"}}, "Champ « Fin de l'ACRE » : date attendue au format AAAA-MM-JJ."},
        {{{"acre_start", "2026-08-01"}, {"acre_end", "2026-07-31"}}, "Champ « Fin de l'ACRE » : antérieure au début."},
    };
    for (const auto& [input, message] : cases) {
        EXPECT_EQ(SocialHost::outcome(o.activity_set(2026, input)), "invalid: " + message) << input.dump();
        EXPECT_EQ(o.activity(2026), before) << input.dump();
    }
    // The form itself is read with the arguments: a repeated or mistyped
    // member is the channel's own refusal.
    for (const std::string raw : {R"({"start":"2026-07-01","start":"2026-07-02"})", R"({"payday":"5"})",
                                  R"({"quarterly":1})", R"({"phase":null})"}) {
        // Sent as raw text because a Json object cannot hold the same key twice, so the repeated
        // start would be lost before reaching the host.
        o.h.send_line(R"({"id":9000,"cmd":"accounting_activity_set","args":{"year":2026,"input":)" + raw + "}}");
        Json r = o.h.read_line();
        while (!r.is_null() && r.value("id", Json()) != 9000) r = o.h.read_line();
        EXPECT_EQ(testkit::code_of(r), "plain") << raw << " " << r.dump();
    }
    EXPECT_EQ(o.activity(2026), before);
    // Unknown members are ignored; 0 stores the 5th.
    ASSERT_EQ(SocialHost::outcome(o.activity_set(2026, {{"note", 1}, {"payday", 0}})), "ok");
    // A save without a start clears the earlier one, since omitted members are not kept from the
    // previous settings.
    EXPECT_EQ(o.activity(2026)["payday"], 5);
    EXPECT_EQ(o.activity(2026)["start"], nullptr);
}

// The last day of the relief still counts as covered, so the note is absent on 30 June 2027 and
// appears at midnight on 1 July.
TEST(ActivityFlow, TheEndedAcreNoteComesTheDayAfterItsEnd) {
    SocialHost o("2027-06-30T09:00:00");
    o.regime("reel");
    ASSERT_EQ(SocialHost::outcome(o.activity_set(2027, kStarted)), "ok");
    const std::string ended =
        "L'ACRE s'est terminée le 30/06/2027 : les cotisations des mois suivants sont sans exonération.";
    EXPECT_FALSE(has_prefix(warnings(o.activity(2027)), ended));
    // Only the clock moves, with no new save, which shows that the notes are worked out at each
    // read and not stored with the settings.
    o.h.set_clock("2027-07-01T00:00:00");
    const auto w = warnings(o.activity(2027));
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back(), ended);
}

TEST(ActivityFlow, MicroSocialHasOnlyItsOwnAcreNotes) {
    SocialHost o("2026-12-17T09:00:00");
    o.regime("micro");
    o.receipt("2026-11-03", "1000");
    struct Case {
        Json input;
        std::vector<std::string> warnings;
        std::int64_t reduction;
        std::string acre_end;
    };
    // The first two rows lie on either side of 1 July 2026: a start on 30 June gets no reduction
    // even when granted. In the first row the reduced rate stops on 30/06/2027 although acre_end
    // is 2027-08-14, so the two dates must not be confused. The third keeps its end date while the
    // relief is not granted.
    const std::vector<Case> cases = {
        {{{"start", "2026-08-15"}, {"acre_status", "accordee"}},
         {"ACRE du micro-entrepreneur : taux minoré à 75 % du taux normal du 15/08/2026 au 30/06/2027 (la "
          "formation professionnelle n'est pas réduite)."},
         5800,
         "2027-08-14"},
        {{{"start", "2026-06-30"}, {"acre_status", "accordee"}},
         {"ACRE du micro-entrepreneur avant le 01/07/2026 : la règle applicable à cette période n'est pas vérifiée, "
          "aucune réduction n'est calculée."},
         0,
         "2027-06-29"},
        {{{"start", "2026-08-15"}, {"acre_status", "a_verifier"}},
         {"L'ACRE n'est appliquée que lorsqu'elle est accordée."},
         0,
         "2027-08-14"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(SocialHost::outcome(o.activity_set(2026, c.input)), "ok");
        const Json s = o.activity(2026);
        EXPECT_EQ(s["applicable"], false);
        EXPECT_EQ(s["micro"], true);
        // The exact list is compared so that notes meant for the other regime, such as the one on
        // a first year's proration, cannot slip in.
        EXPECT_EQ(warnings(s), c.warnings) << c.input.dump();
        EXPECT_EQ(s["micro_acre_reduction_cents"], c.reduction) << c.input.dump();
        EXPECT_EQ(s["micro_acre_applied"], c.reduction > 0);
        EXPECT_EQ(s["acre_end"], c.acre_end);
        EXPECT_EQ(s["provisions_source"], "aucune");
        EXPECT_EQ(s["forfait_lines"], Json::array());
    }
}
