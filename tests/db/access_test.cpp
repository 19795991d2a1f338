// Access context and visibility rules over a real encrypted database: the
// profiles are rows of `practitioners`, the filters run inside real queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>


#include "db/access.hpp"
#include "db/db.hpp"
#include "db/ids.hpp"
#include "store_fixture.hpp"
#include "testkit.hpp"

using namespace zuvi;

namespace {

// SetUp inserts profiles for A, B and C but none for T, so the tests count on the store already
// knowing this id.
const std::string T = db::TITULAIRE_ID;
// Ids are 36 characters long and patient_of replaces the last one with 9, so the practitioner
// ending in 001 owns the patient ending in 009. Two practitioners whose first 35 characters match
// would collide on one patient id.
const std::string A = "aaaaaaaa-0000-4000-8000-000000000001";  // collaborateur, "own", access full
const std::string B = "bbbbbbbb-0000-4000-8000-000000000002";  // collaborateur, "read", access readonly, reads history
const std::string C = "cccccccc-0000-4000-8000-000000000003";  // remplacant, "write", access restricted

// The patient owned by each practitioner; its id is the owner's with one digit changed.
std::string patient_of(const std::string& owner) { return owner.substr(0, 35) + "9"; }

// NotFound is checked by error kind alone. The three values after it share the kind Invalid, so
// only their message tells them apart.
enum class Want { Ok, NotFound, ReadOnlyByOwner, ReadOnlyOthers, DeletionByOther };

// Ok and NotFound are settled inside the switch and return. The other values leave it through
// default and go on to the message comparison below.
void expect(const Result<void, DomainError>& r, Want want, const std::string& what) {
    SCOPED_TRACE(what);
    switch (want) {
        case Want::Ok:
            // The streamed text is evaluated only when the check fails, so error() is not called
            // on a successful result.
            EXPECT_TRUE(r.ok()) << r.error().text;
            return;
        case Want::NotFound:
            // A failed ASSERT returns from this helper only. The caller's loop goes on with its
            // next case, and SCOPED_TRACE tells which case failed.
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, DomainError::Kind::NotFound);
            return;
        default:
            break;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DomainError::Kind::Invalid);
    // Only three values can reach this point, so the last arm stands for DeletionByOther. A new
    // Want value would also land there unless it gets its own arm.
    const char* text = want == Want::ReadOnlyByOwner  ? access::kReadOnlyByOwnerChoice
                       : want == Want::ReadOnlyOthers ? access::kReadOnlyOthersFile
                                                      : access::kDeletionByOther;
    EXPECT_EQ(r.error().text, text);
}

// Each test starts from three profiles that differ in patient scope, in the access left to the
// titulaire and in history flags, plus one patient per practitioner, T included.
class Access : public testkit::FreshStore {
protected:
    void SetUp() override {
        FreshStore::SetUp();
        // A fatal assertion in the base SetUp ends only that function. Without this test the
        // inserts below would still run on a store that failed to open.
        if (HasFatalFailure()) return;

        add_practitioner(A, "collaborateur", "AA", "own", "full", 0, 0);
        add_practitioner(B, "collaborateur", "BB", "read", "readonly", 1, 0);
        add_practitioner(C, "remplacant", "CC", "write", "restricted", 1, 1);
        // Patients come after the practitioners, so that the owner each one names is already in
        // the table.
        for (const auto& owner : {T, A, B, C}) add_patient(patient_of(owner), owner);
    }

    // The last four scopes are literals in the SQL, the same for each added profile.
    // LoadContextCopiesTheProfile relies on them: agenda 'read', contacts 'none', templates
    // 'write', compta 'none'.
    void add_practitioner(const std::string& id, const std::string& role, const std::string& initials,
                          const std::string& scope, const std::string& access, int shared, int write) {
        exec("INSERT INTO practitioners (id, display_name, role, initials, patients_scope, titulaire_access, "
             "history_shared, history_write, agenda_scope, contacts_scope, templates_scope, compta_scope) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'read', 'none', 'write', 'none')",
             {id, "Profil " + initials, role, initials, scope, access, shared, write});
    }
    void add_patient(const std::string& id, const std::string& owner) {
        exec("INSERT INTO patients (id, first_name, last_name, owner_practitioner_id) VALUES (?1, 'Claire', ?2, ?3)",
             {id, "Patient " + owner.substr(0, 4), owner});
    }
    // The author is separate from the patient's owner, which lets a test file a consultation by
    // one practitioner on another's patient.
    void add_consultation(const std::string& id, const std::string& patient, const std::string& author) {
        exec("INSERT INTO consultations (id, patient_id, consultation_date, practitioner_id) "
             "VALUES (?1, ?2, '2024-05-02', ?3)",
             {id, patient, author});
    }

    // Sets the actor on the shared connection and leaves it set after returning, so later calls on
    // conn run as this practitioner. If loading fails, the failure is recorded and a default
    // context is returned, so value() is not read from a failed result.
    access::AccessContext context_of(const std::string& actor) {
        conn->set_acting_practitioner(actor);
        auto ctx = access::load_context(*conn);
        EXPECT_TRUE(ctx.ok()) << (ctx.ok() ? "" : ctx.error().text);
        return ctx.ok() ? ctx.value() : access::AccessContext{};
    }

    // The query must return a column named id. Collecting into a set makes row order and repeated
    // rows irrelevant to the comparison; a failed query is reported with its SQL and yields an
    // empty set.
    std::set<std::string> ids_where(const std::string& sql) {
        auto r = db::query(*conn, sql, {});
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : db::error_message(r.error())) << " in " << sql;
        std::set<std::string> out;
        if (r.ok())
            for (auto& row : r.value()) out.insert(row.at("id").get<std::string>());
        return out;
    }

};

}  // namespace

TEST_F(Access, LoadContextCopiesTheProfile) {
    const auto a = context_of(A);
    EXPECT_EQ(a.practitioner_id, A);
    EXPECT_FALSE(a.is_titulaire);
    EXPECT_EQ(a.patients_scope, "own");
    // The profile helper writes this scope and the three below as fixed values. They differ enough
    // that most mix-ups between columns would show.
    EXPECT_EQ(a.agenda_scope, "read");
    EXPECT_EQ(a.compta_scope, "none");
    EXPECT_EQ(a.contacts_scope, "none");
    EXPECT_EQ(a.templates_scope, "write");
    EXPECT_FALSE(a.history_shared);
    EXPECT_FALSE(a.history_write);
    // Only the titulaire carries the lists, whatever the rows hold.
    EXPECT_TRUE(a.restricted_ids.empty());
    EXPECT_TRUE(a.readonly_ids.empty());

    const auto b = context_of(B);
    EXPECT_TRUE(b.history_shared);
    EXPECT_FALSE(b.history_write);

    const auto c = context_of(C);
    EXPECT_TRUE(c.history_shared);
    EXPECT_TRUE(c.history_write);
    EXPECT_EQ(c.patients_scope, "write");

    const auto t = context_of(T);
    EXPECT_TRUE(t.is_titulaire);
    EXPECT_EQ(t.practitioner_id, T);
    EXPECT_EQ(t.patients_scope, "write");
    // C is the one "restricted" profile and B the one "readonly" profile. A, with "full", must
    // appear in neither list.
    EXPECT_EQ(t.restricted_ids, std::vector<std::string>{C});
    EXPECT_EQ(t.readonly_ids, std::vector<std::string>{B});
}

TEST_F(Access, LoadContextRefusesAVanishedOrMalformedActor) {
    conn->set_acting_practitioner(ids::new_id());  // no such profile
    auto gone = access::load_context(*conn);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().kind, DomainError::Kind::NotFound);

    // This is A's id in upper case. A's row exists, so the expected NotFound shows that another
    // spelling of a known id does not reach it.
    conn->set_acting_practitioner("AAAAAAAA-0000-4000-8000-000000000001");
    auto malformed = access::load_context(*conn);
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error().kind, DomainError::Kind::NotFound);
}

// A pinned context is answered for its practitioner while the pin lives,
// whatever the profile rows say meanwhile; another practitioner acting, or
// the pin's end, reads the rows again.
TEST_F(Access, APinnedContextIsAnsweredForItsPractitionerUntilItsEnd) {
    // The actor must be set before the pin is built, because the pin holds the context of whoever
    // is acting at that moment.
    conn->set_acting_practitioner(A);
    {
        access::PinnedContext pin(*conn);
        // The row changes while the pin lives. A's context must still show "own" and no shared
        // history, the values from before this update.
        exec("UPDATE practitioners SET patients_scope = 'write', history_shared = 1 WHERE id = ?1", {A});
        const auto pinned = context_of(A);
        EXPECT_EQ(pinned.patients_scope, "own");
        EXPECT_FALSE(pinned.history_shared);
        // context_of switches the actor to B, whose row is read as usual. The next line switches
        // back to A and shows that the detour did not drop the pin.
        EXPECT_EQ(context_of(B).patients_scope, "read");
        EXPECT_EQ(context_of(A).patients_scope, "own");  // A acts again: still the pin's
    }
    // The closing brace destroyed the pin, so the same call now sees the updated row.
    const auto after = context_of(A);
    EXPECT_EQ(after.patients_scope, "write");
    EXPECT_TRUE(after.history_shared);

    // A pin whose first read fails pins nothing.
    conn->set_acting_practitioner(ids::new_id());
    // This pin stays alive until the test ends, so the load below runs under it and must still
    // report the unknown actor.
    access::PinnedContext none(*conn);
    auto gone = access::load_context(*conn);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().kind, DomainError::Kind::NotFound);
}

// Two more "restricted" profiles join C. Only the one with the lower-case id may be added to the
// list, so the expected result is C and e.
TEST_F(Access, TitulaireListsSkipMalformedIdsAndOnlyTheTitulaireQueries) {
    // The schema only checks the length: an upper-case id can sit in the table.
    add_practitioner("DDDDDDDD-0000-4000-8000-000000000004", "collaborateur", "DD", "read", "restricted", 0, 0);
    const std::string e = "eeeeeeee-0000-4000-8000-000000000005";
    add_practitioner(e, "collaborateur", "EE", "read", "restricted", 0, 0);
    auto ids = access::titulaire_access_ids(*conn, true, "restricted");
    ASSERT_TRUE(ids.ok());
    std::vector<std::string> got = ids.value();
    // The order of the returned ids is not part of what is tested, so they are sorted before
    // comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{C, e}));

    // With false for the titulaire flag the call succeeds with an empty list, although matching
    // rows exist. It is not an error.
    auto none = access::titulaire_access_ids(*conn, false, "restricted");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().empty());

    // The titulaire's own row never counts, whatever it holds.
    exec("UPDATE practitioners SET titulaire_access = 'readonly' WHERE id = ?1", {T});
    EXPECT_EQ(context_of(T).readonly_ids, std::vector<std::string>{B});
}

TEST_F(Access, DecisionTableForOnePatientFile) {
    struct Case {
        // The actor selects the context and the owner selects the patient. The three outcomes are
        // for reading, changing and deleting that patient.
        std::string actor, owner;
        Want read, change, remove;
    };
    // A file the actor may not see gives NotFound for all three operations, so the answer does not
    // reveal that it exists. For a visible one the reason depends on the actor: C, with scope
    // "write", may change T's patient but not delete it, while B, with "read", gets a different
    // message for each refusal.
    const std::vector<Case> cases = {
        {T, T, Want::Ok, Want::Ok, Want::Ok},
        {T, A, Want::Ok, Want::Ok, Want::Ok},  // access "full"
        {T, B, Want::Ok, Want::ReadOnlyByOwner, Want::ReadOnlyByOwner},
        {T, C, Want::NotFound, Want::NotFound, Want::NotFound},
        {A, A, Want::Ok, Want::Ok, Want::Ok},  // "own"
        {A, T, Want::NotFound, Want::NotFound, Want::NotFound},
        {A, B, Want::NotFound, Want::NotFound, Want::NotFound},
        {B, B, Want::Ok, Want::Ok, Want::Ok},  // "read"
        {B, T, Want::Ok, Want::ReadOnlyOthers, Want::DeletionByOther},
        {B, C, Want::Ok, Want::ReadOnlyOthers, Want::DeletionByOther},
        {C, C, Want::Ok, Want::Ok, Want::Ok},  // "write"
        {C, T, Want::Ok, Want::Ok, Want::DeletionByOther},
        {C, A, Want::Ok, Want::Ok, Want::DeletionByOther},
    };
    for (const auto& c : cases) {
        const auto ctx = context_of(c.actor);
        const std::string pid = patient_of(c.owner);
        const std::string what = c.actor.substr(0, 4) + " on the file of " + c.owner.substr(0, 4);
        // patient_owner takes no context, so it answers even for a hidden file: with T acting, C's
        // patient still reports C as its owner.
        auto owner = access::patient_owner(*conn, pid);
        ASSERT_TRUE(owner.ok());
        EXPECT_EQ(owner.value(), c.owner);
        expect(access::ensure_patient_visible(ctx, *conn, pid), c.read, what + " / read");
        expect(access::ensure_patient_writable(ctx, *conn, pid), c.change, what + " / change");
        expect(access::ensure_patient_deletable(ctx, *conn, pid), c.remove, what + " / delete");

        // The list filter shows exactly the files the read check allows.
        const auto listed = ids_where("SELECT p.id FROM patients p WHERE " + access::patient_filter(ctx));
        // Comparing two booleans catches both mistakes, a hidden patient listed and a visible one
        // left out. For T on C's patient the count is 0 and the read outcome is NotFound, so both
        // sides are false.
        EXPECT_EQ(listed.count(pid) == 1, c.read == Want::Ok) << what << " / list";
    }
}

TEST_F(Access, UnknownAndMalformedPatientIdsAreNotFound) {
    // The existing patients tried below belong to T, so no ownership rule would hide them from
    // this context. NotFound can only come from the id itself.
    const auto ctx = context_of(T);
    const std::string upper = "00000000-0000-4000-A000-000000000009";
    add_patient(upper, T);  // exists, but an upper-case id is never looked up
    // The four ids are a well-formed one that no row uses, one that exists with an upper-case
    // letter, one cut to 35 characters, and a piece of SQL.
    for (const std::string& id : {ids::new_id(), upper, patient_of(T).substr(0, 35), std::string("' OR 1 = 1 --")}) {
        SCOPED_TRACE(id);
        auto owner = access::patient_owner(*conn, id);
        ASSERT_FALSE(owner.ok());
        EXPECT_EQ(owner.error().kind, DomainError::Kind::NotFound);
        expect(access::ensure_patient_visible(ctx, *conn, id), Want::NotFound, "visible");
        expect(access::ensure_patient_writable(ctx, *conn, id), Want::NotFound, "writable");
        expect(access::ensure_patient_deletable(ctx, *conn, id), Want::NotFound, "deletable");
    }
}

TEST_F(Access, AFailedQueryIsADatabaseError) {
    // The context is loaded before the column is renamed, so the failure can come only from the
    // patient check.
    const auto ctx = context_of(T);
    exec("ALTER TABLE patients RENAME COLUMN owner_practitioner_id TO owner");
    auto r = access::ensure_patient_visible(ctx, *conn, patient_of(T));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DomainError::Kind::Database);
    // rfind with position 0 can match only at the start of the text, which makes this a prefix
    // test. What follows the prefix is left open.
    EXPECT_EQ(r.error().text.rfind("Erreur de base de données : ", 0), 0u) << r.error().text;
}

TEST_F(Access, PatientFilterText) {
    // Every profile "full": the titulaire sees everything.
    exec("UPDATE practitioners SET titulaire_access = 'full'");
    auto t = context_of(T);
    EXPECT_TRUE(t.restricted_ids.empty());
    EXPECT_TRUE(t.readonly_ids.empty());
    EXPECT_EQ(access::patient_filter(t), "1 = 1");
    EXPECT_EQ(access::consultation_filter(t), "1 = 1");

    // Two restricted practitioners, in any order.
    exec("UPDATE practitioners SET titulaire_access = 'restricted' WHERE id IN (?1, ?2)", {A, C});
    t = context_of(T);
    const std::string f = access::patient_filter(t);
    EXPECT_TRUE(f == "p.owner_practitioner_id NOT IN ('" + A + "', '" + C + "')" ||
                f == "p.owner_practitioner_id NOT IN ('" + C + "', '" + A + "')")
        << f;
    // The consultation filter can reuse this text because the query it serves joins patients under
    // the alias p.
    EXPECT_EQ(access::consultation_filter(t), f);
    EXPECT_EQ(ids_where("SELECT p.id FROM patients p WHERE " + f),
              (std::set<std::string>{patient_of(T), patient_of(B)}));

    // The titulaire_access values changed above do not affect these three, which follow
    // patients_scope. "read" and "write" give the same filter, since the difference between them
    // concerns changes, not listing.
    EXPECT_EQ(access::patient_filter(context_of(A)), "p.owner_practitioner_id = '" + A + "'");
    EXPECT_EQ(access::patient_filter(context_of(B)), "1 = 1");
    EXPECT_EQ(access::patient_filter(context_of(C)), "1 = 1");
    EXPECT_EQ(access::quoted_id_list({A, B}), "'" + A + "', '" + B + "'");
    // An empty list gives empty text, which SQL could not use as a list of values everywhere. The
    // titulaire's filter with no restricted ids is therefore "1 = 1", as checked above.
    EXPECT_EQ(access::quoted_id_list({}), "");
}

TEST_F(Access, ConsultationFilterFollowsThePatientsOwnerAndTheAuthor) {
    // The names read author first, then patient's owner: by_t_on_c was written by T on C's
    // patient.
    const std::string by_t_on_c = ids::new_id(), by_c_on_t = ids::new_id(), by_t_on_a = ids::new_id(),
                      by_a_on_t = ids::new_id(), by_t_on_t = ids::new_id(), by_b_on_b = ids::new_id();
    add_consultation(by_t_on_c, patient_of(C), T);
    add_consultation(by_c_on_t, patient_of(T), C);
    add_consultation(by_t_on_a, patient_of(A), T);
    add_consultation(by_a_on_t, patient_of(T), A);
    add_consultation(by_t_on_t, patient_of(T), T);
    add_consultation(by_b_on_b, patient_of(B), B);
    const std::set<std::string> all = {by_t_on_c, by_c_on_t, by_t_on_a, by_a_on_t, by_t_on_t, by_b_on_b};
    // The filter text names both c and p, so the query must use exactly these aliases and include
    // the join.
    auto listed = [&](const std::string& actor) {
        return ids_where("SELECT c.id FROM consultations c JOIN patients p ON p.id = c.patient_id WHERE " +
                         access::consultation_filter(context_of(actor)));
    };
    struct Case {
        std::string actor;
        std::set<std::string> want;
    };
    const std::vector<Case> cases = {
        // Hidden by the patient's owner (restricted C), not by the author.
        {T, {by_c_on_t, by_t_on_a, by_a_on_t, by_t_on_t, by_b_on_b}},
        // No shared history: what it wrote, and everything on its own patients.
        {A, {by_t_on_a, by_a_on_t}},
        {B, all},  // shared history, read only
        {C, all},  // shared history, may change it
    };
    for (const auto& c : cases) EXPECT_EQ(listed(c.actor), c.want) << c.actor;
    // The parentheses are part of the expected text. AND binds tighter than OR in SQL, so without
    // them an added condition would apply to the second half only.
    EXPECT_EQ(access::consultation_filter(context_of(A)),
              "(c.practitioner_id = '" + A + "' OR p.owner_practitioner_id = '" + A + "')");
}

TEST_F(Access, ScopeFilterTable) {
    struct Case {
        std::string actor, scope, want;
    };
    // The scope is an argument, not read from the context, so one profile can be tried with
    // several values. For T even "none" lifts the limit.
    const std::vector<Case> cases = {
        {T, "none", "1 = 1"},
        {T, "read", "1 = 1"},
        {A, "none", "practitioner_id = '" + A + "'"},
        {A, "read", "1 = 1"},
        {A, "write", "1 = 1"},
        {C, "none", "practitioner_id = '" + C + "'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(access::scope_filter(context_of(c.actor), c.scope), c.want) << c.actor << " " << c.scope;

    // The condition works on a real table with a practitioner_id column.
    exec("INSERT INTO text_templates (id, category, shortcut, content, practitioner_id) VALUES "
         "(?1, 'advice', 'a', 'x', ?2), (?3, 'advice', 'b', 'y', ?4)",
         {ids::new_id(), A, ids::new_id(), B});
    // The condition names practitioner_id without an alias, so a query using it must expose just
    // one such column. Of the two templates inserted above, only A's may be counted.
    auto mine = db::query(*conn,
                          "SELECT count(*) AS n FROM text_templates WHERE " +
                              access::scope_filter(context_of(A), "none"),
                          {});
    ASSERT_TRUE(mine.ok());
    EXPECT_EQ(mine.value().at(0).at("n"), 1);
}

TEST_F(Access, AMalformedActingIdNeverWidensAccess) {
    // The context is filled in by hand because load_context refuses a malformed actor and could
    // not produce this one.
    access::AccessContext ctx;
    ctx.practitioner_id = "x' OR '1' = '1";
    ctx.patients_scope = "own";
    // "1 = 0" matches no row. The id would have to be written into the SQL text here, so a
    // malformed one closes the filter instead of being quoted.
    EXPECT_EQ(access::patient_filter(ctx), "1 = 0");
    EXPECT_EQ(access::consultation_filter(ctx), "1 = 0");
    EXPECT_EQ(access::scope_filter(ctx, "none"), "1 = 0");
    // For "read" the filter does not contain the id, so its form has no effect on the result.
    EXPECT_EQ(access::scope_filter(ctx, "read"), "1 = 1");
}

TEST_F(Access, EnsureOwnerWritableTable) {
    const auto t = context_of(T);  // B is read-only for the titulaire
    auto b = context_of(B);
    b.readonly_ids = {B};  // a non-titulaire context is never refused, whatever it holds
    struct Case {
        // The table points at t and b rather than copying them. Both are declared before it and
        // outlive it.
        const access::AccessContext* ctx;
        std::string owner;
        std::optional<std::string> second;
        Want want;
    };
    // B appears both as first and as second owner, because one read-only owner in either place is
    // enough to refuse. T with A passes, as neither is in T's read-only list.
    const std::vector<Case> cases = {
        {&t, T, std::nullopt, Want::Ok},
        {&t, A, std::nullopt, Want::Ok},
        {&t, B, std::nullopt, Want::ReadOnlyByOwner},
        {&t, T, B, Want::ReadOnlyByOwner},
        {&t, B, T, Want::ReadOnlyByOwner},
        {&t, T, A, Want::Ok},
        {&b, B, B, Want::Ok},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> second;
        // The view points into the string held by the table's case, which outlives the call.
        if (c.second) second = *c.second;
        expect(access::ensure_owner_writable(*c.ctx, c.owner, second), c.want,
               c.owner.substr(0, 4) + " / " + (c.second ? c.second->substr(0, 4) : "-"));
    }
}
