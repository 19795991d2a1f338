// Record identifiers and the activity journal, the latter on a real
// encrypted database.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>


#include "db/activity.hpp"
#include "db/db.hpp"
#include "db/ids.hpp"
#include "store_fixture.hpp"
#include "testkit.hpp"

using namespace zuvi;

// Draws 2000 ids and checks each one on its own, while two sets collect what only shows across the
// whole run: repeated ids and the spread of the variant digit.
TEST(NewId, IsAWellFormedVersion4UuidAndNeverRepeats) {
    std::set<std::string> seen;
    std::set<char> variants;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = ids::new_id();
        // Fatal, unlike the checks below it, because they index up to position 23 and a shorter
        // string would be read out of bounds.
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t pos : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[pos], '-') << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        for (char c : id) EXPECT_FALSE(c >= 'A' && c <= 'Z') << id;
        EXPECT_TRUE(ids::is_well_formed(id)) << id;
        // Position 19 holds the variant digit, one of 8, 9, a or b. With 2000 draws, a random
        // generator practically cannot miss one of the four, so a smaller set means those bits are
        // stuck.
        variants.insert(id[19]);
        EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
    // The two variant bits leave the other two random.
    EXPECT_EQ(variants.size(), 4u);
}

TEST(IsWellFormed, Table) {
    struct Case {
        std::string id;
        bool ok;
    };
    // Apart from the 35-character, 37-character and empty rows, the rejected ids keep the full 36
    // characters, so a length check alone cannot pass this table. A new bad row should likewise
    // differ from a valid id in one respect.
    const std::vector<Case> cases = {
        {"00000000-0000-4000-a000-000000000001", true},
        {"0123abcd-ef01-4234-8678-9abcdef01234", true},
        {"0123ABCD-ef01-4234-8678-9abcdef01234", false},  // upper case
        {"0123abcd-ef01-4234-8678-9abcdef0123", false},   // 35 characters
        {"0123abcd-ef01-4234-8678-9abcdef012345", false}, // 37 characters
        {"0123abcdeef01-4234-8678-9abcdef01234", false},  // hyphen missing
        {"0123abc-def01-4234-8678-9abcdef01234", false},  // hyphen moved
        {"0123abcg-ef01-4234-8678-9abcdef01234", false},  // not hexadecimal
        {"0123abcd-ef01-4234-8678-9abcdef0123'", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ids::is_well_formed(c.id), c.ok) << c.id;
}

namespace {

class ActivityLog : public testkit::FreshStore {
protected:
    // Reads the first column of the first row, so the query should select a single integer column.
    // An aggregate such as min(id) gives NULL on an empty table, which the integer conversion
    // rejects.
    std::int64_t scalar(const std::string& sql) { return rows(sql).at(0).begin()->second.get<std::int64_t>(); }
    // n journal rows written straight into the table (ids continue the sequence).
    void prefill(int n) {
        // Bypasses activity::log, so nothing is pruned here and the table can start above 5000
        // rows. The label stays NULL, which lets a test tell these rows from logged ones. The seed
        // row is emitted before the limit is tested, so n below 1 still inserts one row.
        exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
             ") INSERT INTO activity_log (practitioner_id, action, entity) "
             "SELECT '00000000-0000-4000-a000-000000000001', 'créé', 'patient' FROM k");
    }

};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST_F(ActivityLog, WritesOneRowWithTheActingPractitionerAndTheDatabaseTime) {
    const std::string pid = ids::new_id();
    activity::log(*conn, "créé", "patient", pid, "Claire Martin");
    auto r = rows("SELECT * FROM activity_log");
    ASSERT_EQ(r.size(), 1u);
    // No practitioner was set in this test, so the row carries the default one.
    EXPECT_EQ(r[0]["practitioner_id"], db::TITULAIRE_ID);
    EXPECT_EQ(r[0]["action"], "créé");
    EXPECT_EQ(r[0]["entity"], "patient");
    EXPECT_EQ(r[0]["entity_id"], pid);
    EXPECT_EQ(r[0]["label"], "Claire Martin");
    const std::string at = r[0]["at"].get<std::string>();
    EXPECT_EQ(at.size(), 19u) << at;  // "AAAA-MM-JJ HH:MM:SS"
    EXPECT_EQ(at[10], ' ');
}

// The limit is 200 characters whatever their width: 205 four-byte characters, 820 bytes, are
// stored as 200 characters, 800 bytes.
TEST_F(ActivityLog, LabelIsCutByCharactersNotBytes) {
    struct Case {
        // Optional so that an absent label, stored as NULL, stays distinct from an empty one,
        // stored as an empty string.
        std::optional<std::string> label;
        Json stored;
    };
    const std::vector<Case> cases = {
        {repeat("a", 250), repeat("a", 200)},
        {repeat("é", 200), repeat("é", 200)},            // 400 bytes, whole
        {repeat("é", 201), repeat("é", 200)},            // cut between characters
        {repeat("😀", 205), repeat("😀", 200)},          // 4-byte characters
        {"  espaces  ", "  espaces  "},                  // not trimmed
        {"", ""},
        {std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> label;
        if (c.label) label = *c.label;
        activity::log(*conn, "modifié", "patient", std::nullopt, label);
        // Rows pile up from case to case, so only the highest id belongs to the current one.
        auto r = rows("SELECT label, entity_id FROM activity_log ORDER BY id DESC LIMIT 1");
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0]["label"], c.stored) << (c.label ? c.label->substr(0, 20) : "<absent>");
        EXPECT_TRUE(r[0]["entity_id"].is_null());
    }
}

TEST_F(ActivityLog, RowIsAttributedToThePractitionerActingAtTheTimeOfTheCall) {
    const std::string other = ids::new_id();
    conn->set_acting_practitioner(other);
    activity::log(*conn, "ouvert", "profil", other, "Léa Roux");
    conn->set_acting_practitioner(db::TITULAIRE_ID);
    activity::log(*conn, "modifié", "réglages de TVA", std::nullopt, std::nullopt);
    auto r = rows("SELECT practitioner_id, entity FROM activity_log ORDER BY id");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["practitioner_id"], other);
    EXPECT_EQ(r[1]["practitioner_id"], db::TITULAIRE_ID);
    EXPECT_EQ(r[1]["entity"], "réglages de TVA");
}

// Ids run from 1 to 5000, the logged row takes 5001, and id 1 goes.
TEST_F(ActivityLog, KeepsOnlyTheNewest5000Rows) {
    prefill(5000);
    activity::log(*conn, "émise", "facture", std::nullopt, "2024-000001");
    EXPECT_EQ(scalar("SELECT count(*) FROM activity_log"), 5000);
    EXPECT_EQ(scalar("SELECT min(id) FROM activity_log"), 2);
    EXPECT_EQ(scalar("SELECT max(id) FROM activity_log"), 5001);
    EXPECT_EQ(rows("SELECT label FROM activity_log WHERE id = 5001").at(0)["label"], "2024-000001");

    // Ids are never reused: after a gap the newest ids still decide.
    exec("DELETE FROM activity_log WHERE id > 4000");
    // Rows 2 to 4000 remain, and the new one gets 5002. Retention follows the id, not the row
    // count: id 2 is now 5000 behind the newest and is removed although the table holds only 4000
    // rows. That leaves 3 to 4000 plus 5002, or 3999 rows.
    activity::log(*conn, "annulée", "facture", std::nullopt, std::nullopt);
    EXPECT_EQ(scalar("SELECT max(id) FROM activity_log"), 5002);
    EXPECT_EQ(scalar("SELECT min(id) FROM activity_log"), 3);
    EXPECT_EQ(scalar("SELECT count(*) FROM activity_log"), 3999);
}

// Deferred, the pruning leaves the rows of the scope in place and its end
// keeps the same newest rows as pruning each time would.
TEST_F(ActivityLog, DeferredPruningKeepsTheSameNewestRowsAtTheEnd) {
    prefill(4990);
    {
        // Needs a name and its own block: pruning resumes when the object is destroyed, which must
        // happen before the counts below. Here 4990 + 25 gives 5015 rows, and the end of the scope
        // removes ids 1 to 15.
        activity::DeferredPruning once(*conn);
        for (int i = 0; i < 25; ++i) activity::log(*conn, "créé", "patient", std::nullopt, std::to_string(i));
        EXPECT_EQ(scalar("SELECT count(*) FROM activity_log"), 5015);
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM activity_log"), 5000);
    EXPECT_EQ(scalar("SELECT min(id) FROM activity_log"), 16);
    EXPECT_EQ(scalar("SELECT max(id) FROM activity_log"), 5015);
    // Pruned again at each row once the scope has ended.
    activity::log(*conn, "créé", "patient", std::nullopt, "after");
    EXPECT_EQ(scalar("SELECT count(*) FROM activity_log"), 5000);
    EXPECT_EQ(scalar("SELECT min(id) FROM activity_log"), 17);
}

TEST_F(ActivityLog, AFailedInsertIsDroppedAndThePruningStillRuns) {
    // Must come before the trigger, which would abort these inserts too. Pruning then removes ids
    // 1 to 3 of the 5003, even though no row was added.
    prefill(5003);
    // Stands for any failure of the insert, such as a full disk.
    exec("CREATE TEMP TRIGGER refuse_log BEFORE INSERT ON activity_log BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
    activity::log(*conn, "supprimé", "patient", ids::new_id(), "Martin");  // returns normally
    // Prefilled rows have no label, so a non-null one could only come from the refused insert.
    EXPECT_EQ(scalar("SELECT count(*) FROM activity_log WHERE label IS NOT NULL"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM activity_log"), 5000);
    EXPECT_EQ(scalar("SELECT min(id) FROM activity_log"), 4);
    EXPECT_EQ(scalar("SELECT max(id) FROM activity_log"), 5003);
}

TEST_F(ActivityLog, NeverFailsEvenWithoutItsTable) {
    exec("DROP TABLE activity_log");
    activity::log(*conn, "créé", "patient", std::nullopt, "x");  // must simply return
    // With the table gone, the insert and the pruning both have nothing to work on; this checks
    // that the connection still answers queries afterwards.
    EXPECT_TRUE(db::query(*conn, "SELECT 1", {}).ok());
}
