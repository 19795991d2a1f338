// What the parameters read from the settings rows, in process behind the
// real dispatcher: unusable stored values fall back to their defaults, the
// legacy regime word still counts, each practitioner has its own rows, and
// a practitioner without accounting rights reads and writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desk.hpp"

using namespace zuvi;
using testkit::Desk;

namespace {

// The practitioner a new desk acts as; its id is the suffix of the settings keys read for it.
const std::string kTitulaire = "00000000-0000-4000-a000-000000000001";

// Clears the accounting rows of all practitioners first, so no case inherits a value from the one
// before. Writing straight to the table bypasses the form's checks, which is how unusable values
// get in.
void store(Desk& d, const std::vector<std::pair<std::string, std::string>>& settings) {
    d.on_db([&](db::Db& db) {
        EXPECT_TRUE(db::execute(db, "DELETE FROM settings WHERE key LIKE 'compta.%'", {}).ok());
        for (const auto& [key, value] : settings)
            EXPECT_TRUE(
                db::execute(db, "INSERT INTO settings (key, value) VALUES (?1, ?2)", {Json(key), Json(value)}).ok());
    });
}

Json params(Desk& d) {
    auto r = d.call("accounting_params_get");
    EXPECT_EQ(Desk::code_of(r), "ok") << Desk::message_of(r);
    return r.value;
}

}  // namespace

TEST(ParamsStored, UnusableValuesReadAsTheirDefaults) {
    Desk d("2026-12-17");
    const std::string me = "." + kTitulaire;
    // A case may store several rows but looks at a single field, since one stored value can decide
    // another field.
    struct Case {
        std::vector<std::pair<std::string, std::string>> settings;
        std::string field;
        Json expected;
    };
    // An unknown fiscal regime is ignored and the old regime word used instead. Under reel a
    // stored micro_social reads as classique, and with no fiscal regime it reads as empty. A
    // number must be a whole integer with an optional sign: a leading space, a comma, a lone + or
    // a value beyond 64 bits gives the default. Reading sets no lower bound at zero, so -5 stays
    // -5. The period must match in case.
    const std::vector<Case> cases = {
        {{{"compta.regime" + me, "micro"}}, "fiscal_regime", "micro_bnc"},
        {{{"compta.regime" + me, "micro"}}, "social_regime", "micro_social"},
        {{{"compta.regime" + me, "micro"}}, "regime", "micro"},
        {{{"compta.regime" + me, "reel"}}, "social_regime", "classique"},
        {{{"compta.fiscal_regime" + me, "bnc"}, {"compta.regime" + me, "reel"}}, "fiscal_regime", "reel"},
        {{{"compta.fiscal_regime" + me, "reel"}, {"compta.social_regime" + me, "micro_social"}}, "social_regime",
         "classique"},
        {{{"compta.fiscal_regime" + me, "micro_bnc"}, {"compta.social_regime" + me, "classique"}}, "social_regime",
         "classique"},
        {{{"compta.fiscal_regime" + me, ""}, {"compta.regime" + me, ""}, {"compta.social_regime" + me, "micro_social"}},
         "social_regime", ""},
        {{{"compta.abattement_bp" + me, "abc"}}, "abattement_bp", 3400},
        {{{"compta.abattement_bp" + me, ""}}, "abattement_bp", 3400},
        {{{"compta.abattement_bp" + me, " 5"}}, "abattement_bp", 3400},
        {{{"compta.abattement_bp" + me, "5,5"}}, "abattement_bp", 3400},
        {{{"compta.abattement_bp" + me, "+"}}, "abattement_bp", 3400},
        {{{"compta.abattement_bp" + me, "99999999999999999999"}}, "abattement_bp", 3400},
        {{{"compta.abattement_bp" + me, "-5"}}, "abattement_bp", -5},
        {{{"compta.abattement_bp" + me, "+7"}}, "abattement_bp", 7},
        {{{"compta.cfp_bp" + me, "15"}}, "cfp_bp", 15},
        {{{"compta.micro_period" + me, "Monthly"}}, "micro_period", "quarterly"},
        {{{"compta.micro_period" + me, "monthly"}}, "micro_period", "monthly"},
        // Rows without the practitioner's suffix are never read.
        {{{"compta.regime", "reel"}, {"compta.cotisations_bp", "1"}}, "regime", ""},
        {{{"compta.cotisations_bp", "1"}}, "cotisations_bp", 2320},
    };
    for (const auto& c : cases) {
        store(d, c.settings);
        EXPECT_EQ(params(d)[c.field], c.expected) << c.field << " " << Json(c.settings).dump();
    }
}

TEST(ParamsStored, TheSaveWritesUnderTheActingPractitionersKeysOnly) {
    Desk d("2026-12-17");
    const std::string other = d.add("CB", "own", "Vert-Olive-77");
    // The switch comes before the save, because the acting practitioner decides which keys are
    // written.
    d.open_as("Vert-Olive-77");
    auto saved = d.call("accounting_params_set",
                        {{"input", {{"regime", "micro"}, {"abattement", "34"}, {"cotisations", "22"}, {"cfp", "0,1"},
                                    {"plafond", "50000"}}}});
    ASSERT_EQ(Desk::code_of(saved), "ok") << Desk::message_of(saved);
    std::vector<std::string> keys;
    // Selects the accounting rows of everyone, so a row written under another suffix, or under
    // none, would make the list differ.
    for (const Row& r : d.rows("SELECT key, value FROM settings WHERE key LIKE 'compta.%' ORDER BY key"))
        keys.push_back(r.at("key").get<std::string>() + "=" + r.at("value").get<std::string>());
    const std::string me = "." + other + "=";
    // In key order, as the query sorts them. The derived fiscal and social regimes are stored too,
    // though the form gave neither. No period was given, so no micro_period row is written. Rates
    // are in basis points and the ceiling in cents: 0,1 gives 10 and 50000 gives 5000000.
    const std::vector<std::string> expected = {
        "compta.abattement_bp" + me + "3400", "compta.cfp_bp" + me + "10",
        "compta.cotisations_bp" + me + "2200", "compta.fiscal_regime" + me + "micro_bnc",
        "compta.plafond_cents" + me + "5000000", "compta.regime" + me + "micro",
        "compta.social_regime" + me + "micro_social",
    };
    EXPECT_EQ(keys, expected);

    // Back as the first practitioner, the defaults must still read, untouched by the other's save:
    // 2320 and not 2200.
    d.open_as(testkit::Practice::kOpening);
    EXPECT_EQ(params(d)["regime"], "");
    EXPECT_EQ(params(d)["cotisations_bp"], 2320);
}

TEST(ParamsStored, NoAccountingRightsReadsAndWritesNothing) {
    Desk d("2026-12-17");
    const std::string other = d.add("CB", "own", "Vert-Olive-77");
    // The scope is taken away directly in the table, before this practitioner opens the desk.
    d.on_db([&](db::Db& db) {
        EXPECT_TRUE(db::execute(db, "UPDATE practitioners SET compta_scope = 'none' WHERE id = ?1", {Json(other)}).ok());
    });
    d.open_as("Vert-Olive-77");
    const std::string refused = "invalid: Vos droits ne permettent pas cette action.";
    auto get = d.call("accounting_params_get");
    EXPECT_EQ(Desk::code_of(get) + ": " + Desk::message_of(get), refused);
    // The rights come before the form's own checks.
    auto set = d.call("accounting_params_set",
                      {{"input", {{"regime", "x"}, {"abattement", "x"}, {"cotisations", "x"}, {"cfp", "x"},
                                  {"plafond", "x"}}}});
    EXPECT_EQ(Desk::code_of(set) + ": " + Desk::message_of(set), refused);
    // Looks for accounting rows under any suffix, so the refused save left nothing behind and the
    // refused read created no defaults.
    EXPECT_TRUE(d.rows("SELECT key FROM settings WHERE key LIKE 'compta.%'").empty());
}
