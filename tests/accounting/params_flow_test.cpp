// The accounting parameters through the real host, acting as the titulaire
// on 2026-12-17: the defaults, the form's checks and messages, the regime
// pairs, the period kept when none is given, and the strict form reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replies.hpp"
#include "testkit.hpp"

using namespace zuvi;
using testkit::code_of;
using testkit::HostProcess;
using testkit::message_of;

namespace {

// One message covers every fault in the form's shape; a bad value in a well-shaped form gets a
// message naming its field instead.
const std::string kInvalidForm = "Formulaire invalide : champ manquant, inconnu ou de mauvais type.";
// Has no final full stop, because the cases add it after the field's label and this reason.
const std::string kMalformed = "pourcentage invalide (exemple : 34 ou 23,2)";

// A form that is accepted as it stands, so each case names only what it changes. The merge can
// replace or add a field but not remove one. The fiscal regime, social regime and period are left
// out because they are optional.
Json form(Json changes = Json::object()) {
    Json in = {{"regime", "micro"}, {"abattement", "34"}, {"cotisations", "23,2"}, {"cfp", "0,2"},
               {"plafond", "83 600"}};
    in.update(changes);
    return in;
}

// A host process on a folder of its own, with a vault already created and confirmed. The folder is
// declared before the host, which needs its path at construction, and is therefore removed only
// after the host is destroyed.
struct Opened {
    testkit::TempDir dir;
    HostProcess h{dir.path(), "2026-12-17T10:00:00"};
    Opened() {
        EXPECT_TRUE(h.call("vault_create", {{"code", "Bleu-Cobalt-42"}})["ok"].is_string());
        EXPECT_EQ(code_of(h.call("vault_confirm_create")), "ok");
    }
    // A reply without an ok part gives a null value, so the caller's comparison fails instead of
    // throwing here.
    Json get() {
        Json r = h.call("accounting_params_get");
        EXPECT_EQ(code_of(r), "ok") << r.dump();
        return r.value("ok", Json());
    }
    // "ok" or "code: message".
    std::string set(const Json& input) {
        Json r = h.call("accounting_params_set", {{"input", input}});
        return code_of(r) == "ok" ? "ok" : code_of(r) + ": " + message_of(r);
    }
};

}  // namespace

TEST(ParamsFlow, AFirstReadGivesTheDefaultsInRecordOrder) {
    Opened o;
    const Json expected = Json::parse(
        R"({"regime":"","fiscal_regime":"","social_regime":"","abattement_bp":3400,"cotisations_bp":2320,)"
        R"("cfp_bp":20,"plafond_cents":8360000,"min_abattement_cents":30500,"immo_threshold_cents":50000,)"
        R"("micro_period":"quarterly"})");
    const Json got = o.get();
    EXPECT_EQ(got, expected);
    // Compares the field names as a sequence, so a change in their order is caught as well as a
    // change in their values.
    std::vector<std::string> keys;
    for (const auto& [k, v] : got.items()) keys.push_back(k);
    std::vector<std::string> want;
    for (const auto& [k, v] : expected.items()) want.push_back(k);
    EXPECT_EQ(keys, want);
}

TEST(ParamsFlow, PercentagesReadAsBasisPointsOrAreRefused) {
    Opened o;
    struct Case {
        std::string text;
        std::string outcome;  // basis points, or the reason
    };
    // A percentage is stored times 100, so 7.25 gives 725. Spaces and a final % are dropped, and a
    // comma or a point may separate at most two decimals. There must be a digit before the
    // separator and no sign. 100 is still accepted, 100,01 is too high, and 1000 is refused as
    // malformed rather than as too high.
    const std::vector<Case> cases = {
        {"34", "3400"},      {"23,2", "2320"},   {"0,2", "20"},       {" 34 % ", "3400"},
        {"2 3", "2300"},     {"12,", "1200"},    {"100", "10000"},    {"7.25", "725"},
        {"100,01", "le pourcentage ne peut pas dépasser 100"},
        {"1000", kMalformed}, {",5", kMalformed}, {"+5", kMalformed}, {"3,456", kMalformed},
        {"1.2.3", kMalformed}, {"", kMalformed},  {"-5", kMalformed},
    };
    for (const auto& c : cases) {
        const std::string r = o.set(form({{"abattement", c.text}}));
        // An outcome made only of digits is an accepted value; anything else is the reason for a
        // refusal.
        if (c.outcome.find_first_not_of("0123456789") == std::string::npos) {
            EXPECT_EQ(r, "ok") << c.text;
            // Read back with a separate call, so the value is known to be stored and not merely
            // accepted.
            EXPECT_EQ(o.get()["abattement_bp"], std::stoll(c.outcome)) << c.text;
        } else {
            EXPECT_EQ(r, "invalid: Champ « Abattement » : " + c.outcome + ".") << c.text;
        }
    }
}

TEST(ParamsFlow, EachFieldIsCheckedUnderItsOwnLabelAndNothingIsWrittenOnARefusal) {
    Opened o;
    // Stores 30, which differs from both the default and the form's usual 34, so a refused form
    // that wrote anything of its rate would show in the comparison.
    ASSERT_EQ(o.set(form({{"abattement", "30"}})), "ok");
    const Json before = o.get();
    const std::string social_msg =
        "invalid: Champ « Régime social » : le micro-social n'est possible qu'avec le micro-BNC : en déclaration "
        "contrôlée, le régime social est celui des travailleurs indépendants.";
    // Most cases spoil a single field, so the label in the message must be that field's. Regime
    // reel alone implies the fiscal regime reel, hence the same refusal of micro_social as when
    // the fiscal regime is given. A ceiling of blanks counts as empty.
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"regime", "bnc"}}, "invalid: Champ « Régime » : valeur non permise."},
        {{{"fiscal_regime", "micro"}}, "invalid: Champ « Régime fiscal » : valeur non permise."},
        {{{"social_regime", "tns"}}, "invalid: Champ « Régime social » : valeur non permise."},
        {{{"fiscal_regime", "reel"}, {"social_regime", "micro_social"}}, social_msg},
        {{{"regime", "reel"}, {"social_regime", "micro_social"}}, social_msg},
        {{{"cotisations", "abc"}}, "invalid: Champ « Taux de cotisations » : " + kMalformed + "."},
        {{{"cfp", "101"}}, "invalid: Champ « Contribution à la formation » : le pourcentage ne peut pas dépasser 100."},
        {{{"plafond", " "}}, "invalid: Champ « Plafond de recettes » : obligatoire."},
        {{{"plafond", "12x"}}, "invalid: Champ « Plafond de recettes » : montant invalide (exemple : 60 ou 60,50)."},
        {{{"plafond", "100000,01"}}, "invalid: Champ « Plafond de recettes » : montant trop élevé."},
        {{{"micro_period", "weekly"}}, "invalid: Champ « Périodicité des cotisations » : valeur non permise."},
        // The first failing check wins: the regime before the rates.
        {{{"regime", "x"}, {"abattement", "x"}}, "invalid: Champ « Régime » : valeur non permise."},
        {{{"abattement", "x"}, {"plafond", "x"}}, "invalid: Champ « Abattement » : " + kMalformed + "."},
    };
    for (const auto& [changes, expected] : cases) {
        EXPECT_EQ(o.set(form(changes)), expected) << changes.dump();
        EXPECT_EQ(o.get(), before) << changes.dump();
    }
}

TEST(ParamsFlow, RegimesAreDerivedAndReadBackAsStored) {
    Opened o;
    struct Case {
        Json changes;
        std::string regime, fiscal, social;
    };
    // An explicit fiscal regime wins over the old regime word, which is then rewritten to match:
    // micro with reel reads as reel. Without a social regime, micro_bnc brings micro_social and
    // reel brings classique. The cases share one store, so the last one also shows that empty
    // regimes replace those saved before.
    const std::vector<Case> cases = {
        {{{"regime", "micro"}}, "micro", "micro_bnc", "micro_social"},
        {{{"regime", "reel"}}, "reel", "reel", "classique"},
        {{{"regime", "micro"}, {"fiscal_regime", "reel"}}, "reel", "reel", "classique"},
        {{{"regime", ""}, {"fiscal_regime", " micro_bnc "}, {"social_regime", "classique"}},
         "micro", "micro_bnc", "classique"},
        // No fiscal regime: a social regime is kept but reads as none.
        {{{"regime", ""}, {"social_regime", "micro_social"}}, "", "", ""},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(o.set(form(c.changes)), "ok") << c.changes.dump();
        const Json p = o.get();
        EXPECT_EQ(p["regime"], c.regime) << c.changes.dump();
        EXPECT_EQ(p["fiscal_regime"], c.fiscal) << c.changes.dump();
        EXPECT_EQ(p["social_regime"], c.social) << c.changes.dump();
    }
}

TEST(ParamsFlow, TheSaveAnswersWhatIsStoredAndAnEmptyPeriodKeepsTheStoredOne) {
    Opened o;
    // Amounts go to cents and rates to basis points: 77 700,50 becomes 7770050 and 35,5 becomes
    // 3550.
    Json r = o.h.call("accounting_params_set",
                      {{"input", form({{"abattement", "35,5"}, {"plafond", "77 700,50"}, {"micro_period", "monthly"}})}});
    ASSERT_EQ(code_of(r), "ok") << r.dump();
    EXPECT_EQ(r["ok"]["abattement_bp"], 3550);
    EXPECT_EQ(r["ok"]["cotisations_bp"], 2320);
    EXPECT_EQ(r["ok"]["cfp_bp"], 20);
    EXPECT_EQ(r["ok"]["plafond_cents"], 7770050);
    EXPECT_EQ(r["ok"]["micro_period"], "monthly");
    EXPECT_EQ(r["ok"], o.get());

    // Empty means unchanged here, not the default: had the default been applied, quarterly would
    // come back.
    ASSERT_EQ(o.set(form({{"micro_period", ""}})), "ok");
    EXPECT_EQ(o.get()["micro_period"], "monthly");
    ASSERT_EQ(o.set(form({{"micro_period", "quarterly"}})), "ok");
    EXPECT_EQ(o.get()["micro_period"], "quarterly");
}

TEST(ParamsFlow, OnlyTheEightTextFieldsOrAnArrayOfFiveToEightAreRead) {
    Opened o;
    Json extra = form();
    extra["note"] = "x";
    Json no_ceiling = form();
    no_ceiling.erase("plafond");
    Json null_period = form();
    null_period["micro_period"] = nullptr;
    // Besides an unknown and a missing field, a number or null in place of text is refused, even
    // for the optional period. Arrays fail with four or nine items, or with a number among the
    // texts.
    const std::vector<Json> refused = {
        extra, no_ceiling, form({{"cfp", 20}}), null_period, Json::array({"micro", "34", "23,2", "0,2"}),
        Json::array({"micro", "34", "23,2", "0,2", "83600", "", "", "", ""}), Json("micro"), Json(nullptr),
        Json::array({"micro", "34", "23,2", "0,2", 83600}),
    };
    for (const Json& in : refused) EXPECT_EQ(o.set(in), "invalid: " + kInvalidForm) << in.dump();
    ASSERT_EQ(o.set(Json::array({"reel", "34", "23,2", "0,2", "60000"})), "ok");
    EXPECT_EQ(o.get()["plafond_cents"], 6000000);
    // The array is read by position: regime, three rates, ceiling, then period, fiscal regime and
    // social regime. The period comes before the two regimes.
    ASSERT_EQ(o.set(Json::array({"", "34", "23,2", "0,2", "60000", "monthly", "micro_bnc", "classique"})), "ok");
    const Json p = o.get();
    EXPECT_EQ(p["fiscal_regime"], "micro_bnc");
    EXPECT_EQ(p["social_regime"], "classique");
    EXPECT_EQ(p["micro_period"], "monthly");
}

TEST(ParamsFlow, ALockedStoreAnswersLockedWhateverTheInput) {
    Opened o;
    ASSERT_EQ(code_of(o.h.call("vault_lock")), "ok");
    EXPECT_EQ(code_of(o.h.call("accounting_params_get")), "locked");
    // This input would be an invalid form on an open store, so the lock is checked before the form
    // is read.
    EXPECT_EQ(code_of(o.h.call("accounting_params_set", {{"input", "nonsense"}})), "locked");
    EXPECT_EQ(code_of(o.h.call("accounting_params_set", {{"input", form()}})), "locked");
}
