// A collaborator without accounting rights, in process behind the real
// dispatcher: every command of the social estimates is refused, whatever its
// arguments, and nothing is stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desk.hpp"

using namespace zuvi;
using testkit::Desk;

// The rights check has to come before the validation of arguments. Otherwise a collaborator would
// get a different message for a bad year than for a good one.
TEST(SocialRights, NoAccountingRightsRefusesEveryCommandAndStoresNothing) {
    Desk d("2026-12-17");
    d.add("CB", "own", "Vert-Olive-77");
    // Removes the accounting scope from everyone but the titulaire, before the collaborator's
    // session is opened.
    d.on_db([&](db::Db& db) {
        EXPECT_TRUE(db::execute(db, "UPDATE practitioners SET compta_scope = 'none' WHERE role <> 'titulaire'", {}).ok());
    });
    d.open_as("Vert-Olive-77");
    const Json line = {{"key", "maladie"}, {"provisional", "10"}, {"definitive", ""}};
    // Valid calls are mixed with ones that would fail by themselves, such as the years 1999 and
    // 2101. All must give the same rights message. Clearing calls with a null are included too,
    // since they also change stored data.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"accounting_activity_get", {{"year", 2026}}},
        {"accounting_activity_set", {{"year", 2026}, {"input", {{"start", "2026-07-01"}, {"acre_status", "accordee"}}}}},
        {"accounting_activity_set", {{"year", 1999}, {"input", {{"payday", 7}}}}},
        {"accounting_micro_dues", Json::object()},
        {"accounting_csg_official_set", {{"year", 2026}, {"amount", nullptr}}},
        {"accounting_forecast_set", {{"year", 2026}, {"amount", "30000"}}},
        {"accounting_forecast_set", {{"year", 1999}, {"amount", "x"}}},
        {"accounting_comparison", {{"year", 2026}}},
        {"accounting_hypothesis_set", {{"year", 2026}, {"receipts", "1"}, {"expenses", "1"}}},
        {"accounting_tmi_set", {{"percent", 30}}},
        {"accounting_tmi_set", {{"percent", nullptr}}},
        {"social_table_get", {{"year", 2101}}},
        {"social_table_set", {{"year", 2026}, {"lines", Json::array({line})}}},
    };
    for (const auto& [cmd, args] : calls) {
        const auto r = d.call(cmd, args);
        EXPECT_EQ(Desk::code_of(r), "invalid") << cmd;
        EXPECT_EQ(Desk::message_of(r), "Vos droits ne permettent pas cette action.") << cmd;
    }
    // Settings and table lines are stored in two places, so both are read directly in the database
    // rather than through the refused commands.
    EXPECT_TRUE(d.rows("SELECT key FROM settings WHERE key LIKE 'compta.%'").empty());
    EXPECT_TRUE(d.rows("SELECT line FROM social_table").empty());
}
