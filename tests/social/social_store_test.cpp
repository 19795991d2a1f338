// The social table and the activity settings over an open store: a write
// that a trigger aborts half-way leaves the year's old table, or the old
// settings, whole; and the deductible amount read back from stored rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "social/activity.hpp"
#include "social/table.hpp"
#include "store_fixture.hpp"

using namespace zuvi;

namespace {

class SocialStore : public testkit::FreshStore {
protected:
    std::vector<std::pair<std::string, std::int64_t>> table(std::int32_t year) {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const Row& r : rows("SELECT line, provisional_cents FROM social_table WHERE year = ?1 ORDER BY line",
                                 {Json(year)}))
            out.emplace_back(r.at("line").get<std::string>(), r.at("provisional_cents").get<std::int64_t>());
        return out;
    }
    std::vector<std::pair<std::string, std::string>> settings() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Row& r : rows("SELECT key, value FROM settings WHERE key LIKE 'compta.activity.%' ORDER BY key"))
            out.emplace_back(r.at("key").get<std::string>(), r.at("value").get<std::string>());
        return out;
    }
};

}  // namespace

TEST_F(SocialStore, AnAbortedLineInsertLeavesTheOldTable) {
    auto first = social_table::deductible_for_year(*conn, 2026);
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(first.value().has_value());
    exec("INSERT INTO social_table (practitioner_id, year, line, provisional_cents, definitive_cents) "
         "VALUES (?1, 2026, 'maladie', 300000, 0), (?1, 2026, 'csg_crds', 970000, 0)",
         {Json(db::TITULAIRE_ID)});
    const auto before = table(2026);
    exec("CREATE TEMP TRIGGER no_cfp BEFORE INSERT ON social_table WHEN NEW.line = 'cfp' "
         "BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    // "set" answers with the year report, which needs a session's practitioner
    // rows; the write itself is what is checked here.
    auto r = social_table::set(*conn, 2026, {{"ij", "10", ""}, {"cfp", "5", ""}}, "2026-12-17");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DomainError::Kind::Database);
    EXPECT_EQ(table(2026), before);
    auto deductible = social_table::deductible_for_year(*conn, 2026);
    ASSERT_TRUE(deductible.ok());
    EXPECT_EQ(deductible.value(), std::optional<std::int64_t>(980000));
}

TEST_F(SocialStore, AnAbortedSettingWriteLeavesTheOldSettings) {
    activity::ActivityInput first;
    first.start = "2026-07-01";
    first.acre_status = "accordee";
    first.acre_end = "2027-03-31";
    first.payday = 20;
    ASSERT_TRUE(activity::save(*conn, first).ok());
    const auto before = settings();
    ASSERT_EQ(before.size(), 6u);  // no phase, no ACRE start

    exec("CREATE TEMP TRIGGER no_quarterly BEFORE UPDATE ON settings WHEN NEW.key LIKE 'compta.activity.quarterly.%' "
         "BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    activity::ActivityInput second;
    second.acre_status = "refusee";
    second.phase = "year2";
    second.quarterly = true;
    auto r = activity::save(*conn, second);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DomainError::Kind::Database);
    EXPECT_EQ(settings(), before);

    auto window = activity::acre_period(*conn);
    ASSERT_TRUE(window.ok());
    ASSERT_TRUE(window.value().has_value());
    EXPECT_EQ(window.value()->start, "2026-07-01");
    EXPECT_EQ(window.value()->end, "2027-03-31");
}
