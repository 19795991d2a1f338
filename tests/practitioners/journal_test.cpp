// The activity journal read back over a real encrypted database: rows written
// by the profile operations and by activity::log, newest first, with the
// current names, the filter, the limit bounds and the titulaire-only rule.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>


#include "db/activity.hpp"
#include "db/db.hpp"
#include "db/ids.hpp"
#include "practitioners/journal.hpp"
#include "practitioners/practitioners.hpp"
#include "store_fixture.hpp"
#include "testkit.hpp"

using namespace zuvi;

namespace {

// Exercises the reading side of the activity journal: rows go in through the practitioners::
// operations, through activity::log and through direct inserts, then come back through
// journal::list. The acting practitioner set on the connection is the state that matters, since it
// decides both whose name a logged row carries and whether the list may be read. A test that
// switches it to write a row therefore has to switch it back before reading. The last test needs
// no database and hands rows straight to journal::map_row.
const std::string T = db::TITULAIRE_ID;

// Name, role and initials are what tell the profiles of these tests apart; the scopes stay fixed
// because no assertion here depends on them.
PractitionerInput form(const std::string& name, const std::string& role, const std::string& initials) {
    PractitionerInput in;
    in.display_name = name;
    in.role = role;
    in.initials = initials;
    in.patients_scope = "read";
    in.agenda_scope = "none";
    in.compta_scope = "own";
    return in;
}

class Journal : public testkit::FreshStore {
protected:
    void SetUp() override {
        FreshStore::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the next line would use a connection that may not exist.
        if (HasFatalFailure()) return;
        titulaire_name = practitioners::get(*conn, T).value().display_name;
    }

    // A helper that returns a value cannot use ASSERT_*, so a failed creation is recorded and an
    // empty Practitioner is returned to let the test run on.
    Practitioner make(const std::string& name, const std::string& role, const std::string& initials) {
        auto r = practitioners::create(*conn, form(name, role, initials));
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
        return r.ok() ? r.value() : Practitioner{};
    }
    // nullopt for `who` means no filter. On an error the failure is recorded and an empty list
    // returned, so callers check the size before indexing.
    std::vector<JournalEntry> read(const std::optional<std::string>& who, std::int64_t limit) {
        auto r = journal::list(*conn, who, limit);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
        return r.ok() ? r.value() : std::vector<JournalEntry>{};
    }
    // Writes `n` rows in one statement, all in the same second.
    void fill(int n, const std::string& who) {
        // The recursive query counts from 1 to ?1 and labels the rows n1, n2 and so on, so the
        // highest number is the newest row. The starting row does not depend on ?1, so even n = 0
        // would insert one.
        exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) "
             "INSERT INTO activity_log (practitioner_id, action, entity, label) "
             "SELECT ?2, 'créé', 'patient', 'n' || i FROM k",
             {n, who});
    }

    // Read from the profile rather than written out here, because the expected lines are built
    // with whatever name the store gave it.
    std::string titulaire_name;
};

TEST_F(Journal, ListsTheProfileActionsNewestFirstWithTheActorsName) {
    const Practitioner lr = make("Léa Roux", "remplacant", "LR");
    ASSERT_TRUE(practitioners::confirm_rights(*conn, lr.id).ok());
    ASSERT_TRUE(practitioners::set_active(*conn, lr.id, false).ok());
    // A row written while the replacement acts carries its own name.
    conn->set_acting_practitioner(lr.id);
    // Neither an entity id nor a label is given, which is what later shows absent fields in the
    // entry and nulls in its JSON.
    activity::log(*conn, "créé", "patient", std::nullopt, std::nullopt);
    // Needed before reading: journal::list refuses an acting practitioner who is not the
    // titulaire.
    conn->set_acting_practitioner(T);

    auto all = read(std::nullopt, journal::kDefaultLimit);
    ASSERT_EQ(all.size(), 4u);
    std::vector<std::string> got;
    for (const auto& e : all) got.push_back(e.practitioner_name + " " + e.action + " " + e.entity);
    // Exact reverse of the writing order: created, rights confirmed, deactivated, then the
    // replacement's own row.
    EXPECT_EQ(got, (std::vector<std::string>{"Léa Roux créé patient", titulaire_name + " désactivé profil",
                                             titulaire_name + " droits relus profil", titulaire_name + " créé profil"}));
    EXPECT_GT(all[0].id, all[1].id);
    EXPECT_EQ(all[1].entity_id, lr.id);
    EXPECT_EQ(all[1].label, "Léa Roux");
    EXPECT_EQ(all[1].practitioner_id, T);
    EXPECT_FALSE(all[1].at.empty());
    EXPECT_FALSE(all[0].entity_id.has_value());
    EXPECT_FALSE(all[0].label.has_value());

    // The JSON form: 8 keys in order, absent fields as null.
    Json j = journal::to_json(all[0]);
    std::vector<std::string> keys;
    // The expected order is not alphabetical, so this also relies on Json keeping its keys in
    // insertion order.
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "at", "practitioner_id", "practitioner_name", "action", "entity",
                                              "entity_id", "label"}));
    EXPECT_TRUE(j["entity_id"].is_null());
    EXPECT_TRUE(j["label"].is_null());
    EXPECT_EQ(j["practitioner_name"], "Léa Roux");

    // The name shown is the profile's name now, not the one it had.
    PractitionerInput renamed = form("Léa Roux-Martin", "remplacant", "LR");
    ASSERT_TRUE(practitioners::update(*conn, lr.id, renamed).ok());
    // The filter is on who acted, not on whom the row is about: the titulaire's rows concerning
    // this profile stay out, which leaves one.
    auto after = read(lr.id, journal::kDefaultLimit);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].practitioner_name, "Léa Roux-Martin");
}

TEST_F(Journal, FiltersByTheExactPractitionerId) {
    const Practitioner md = make("Marc Dufour", "collaborateur", "MD");
    fill(3, md.id);
    // An id that no profile has, so its rows look like those of a deleted practitioner.
    const std::string gone = ids::new_id();
    fill(2, gone);

    auto mine = read(md.id, 100);
    ASSERT_EQ(mine.size(), 3u);
    for (const auto& e : mine) EXPECT_EQ(e.practitioner_id, md.id);
    // Rows of the same second: the one written later comes first.
    EXPECT_EQ(mine[0].label, "n3");
    EXPECT_EQ(mine[2].label, "n1");

    auto orphans = read(gone, 100);
    ASSERT_EQ(orphans.size(), 2u);
    EXPECT_EQ(orphans[0].practitioner_name, "(profil supprimé)");

    std::string upper = md.id;
    // The cast matters because std::toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An empty string is a filter that matches nothing, unlike nullopt, and the quoted text is
    // compared as a plain id instead of changing the query.
    for (const std::string& who : {upper, std::string(), ids::new_id(), std::string("' OR 1 = 1 --")})
        EXPECT_TRUE(read(who, 100).empty()) << who;

    // 3 rows for the collaborator, 2 for the unknown id and 1 written by the creation.
    EXPECT_EQ(read(std::nullopt, 100).size(), 6u);  // with the profile's "créé"
}

TEST_F(Journal, ClampsTheLimitToOneAndOneThousand) {
    // More rows than the upper bound, so that a missing cap would show.
    fill(1005, T);
    struct Case {
        std::int64_t limit;
        std::size_t rows;
    };
    // Anything below 1 becomes 1 and anything above 1000 becomes 1000, so 0 means neither "no
    // rows" nor "no limit".
    for (const Case& c : std::vector<Case>{{0, 1}, {-5, 1}, {INT64_MIN, 1}, {1, 1}, {3, 3}, {200, 200},
                                           {1000, 1000}, {1001, 1000}, {INT64_MAX, 1000}}) {
        auto rows = read(std::nullopt, c.limit);
        EXPECT_EQ(rows.size(), c.rows) << c.limit;
        if (!rows.empty()) {
            EXPECT_EQ(rows[0].label, "n1005") << c.limit;  // always the newest first
        }
    }
    // The lower bound holds with a filter too.
    EXPECT_EQ(read(T, 0).size(), 1u);
}

TEST_F(Journal, OnlyTheTitulaireReadsIt) {
    const Practitioner md = make("Marc Dufour", "collaborateur", "MD");
    conn->set_acting_practitioner(md.id);
    // Asking for one's own rows is refused just like asking for everything.
    for (const auto& who : {std::optional<std::string>(), std::optional<std::string>(md.id)}) {
        auto r = journal::list(*conn, who, 10);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, DomainError::Kind::Invalid);
        EXPECT_EQ(r.error().text, "Réservé au titulaire du cabinet.");
    }
    // The answer becomes NotFound instead of Invalid, because there is no profile whose role could
    // be checked.
    conn->set_acting_practitioner(ids::new_id());  // a profile that is gone
    auto r = journal::list(*conn, std::nullopt, 10);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DomainError::Kind::NotFound);
}

TEST(JournalRows, MapRowNeverFails) {
    // Several columns have the wrong type. Each falls back to its empty value instead of being
    // converted: the text "7" gives id 0, and the number 12 gives no entity_id.
    Row odd{{"id", Json("7")},          {"at", Json(nullptr)},        {"practitioner_id", Json(3)},
            {"practitioner_name", Json("Zoé")}, {"action", Json("créé")}, {"entity", Json("patient")},
            {"entity_id", Json(12)},    {"label", Json("")}};
    JournalEntry e = journal::map_row(odd);
    EXPECT_EQ(e.id, 0);
    EXPECT_EQ(e.at, "");
    EXPECT_EQ(e.practitioner_id, "");
    EXPECT_EQ(e.practitioner_name, "Zoé");
    EXPECT_FALSE(e.entity_id.has_value());
    EXPECT_EQ(e.label, "");  // an empty label stays an empty text

    // Columns missing from the row are treated like unusable ones, so a row with just an id is
    // enough.
    e = journal::map_row(Row{{"id", Json(std::int64_t{42})}});
    EXPECT_EQ(e.id, 42);
    EXPECT_FALSE(e.label.has_value());
}

}  // namespace
