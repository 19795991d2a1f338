// Practitioners' codes and the titulaire's administration, in process over a
// real key file and encrypted database: provisional and personal codes, the
// reset, the change under the lock-out, the creation with its first code, the
// codes in use refused to everyone, and the count of a practitioner's own
// choices and changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>

#include "practitioners/admin.hpp"
#include "practitioners/codes.hpp"
#include "base/fsio.hpp"
#include "db/settings.hpp"
#include "vault/lockout.hpp"
#include "practitioners/practitioners.hpp"
#include "vault/store.hpp"
#include "testkit.hpp"
#include "vault/vault.hpp"

using namespace zuvi;
using Kind = core::CoreError::Kind;

namespace {

// Drives the core:: operations on codes and profiles against a CoreState in a temporary directory,
// then reads the outcome back from the key file, the database and the lock-out file. A typical
// path has the titulaire create a profile with a first code and confirm its rights, after which
// the practitioner opens the session with that code and replaces it. The code given to reopen()
// decides who is acting, so changing roles means locking and unlocking again. Time comes from a
// counter the tests move by hand, which lets waits of an hour or a day pass at once.
const std::string kOpening = "Bleu-Cobalt-42";
// Given by the titulaire at creation, hence provisional: it opens the session but is meant to be
// replaced.
const std::string kFirst = "Gris-Perle-351";
// The code the practitioner picks in place of the provisional one.
const std::string kPersonal = "Vert-Olive-2208";
// The answer expected wherever an operation is reserved to the titulaire.
const char* kGate = "Réservé au titulaire du cabinet.";

// The scopes are fixed at values one test later departs from: moving patients_scope from "write"
// to "own" is its change of rights.
PractitionerInput form(const std::string& name, const std::string& role, const std::string& initials) {
    PractitionerInput in;
    in.display_name = name;
    in.role = role;
    in.initials = initials;
    in.patients_scope = "write";
    in.agenda_scope = "read";
    in.compta_scope = "own";
    return in;
}

// The four columns are held as plain text, so this suits rows in which none of them is null.
struct JournalRow {
    std::string practitioner_id, action, entity_id, label;
};

class Codes : public ::testing::Test {
protected:
    void SetUp() override {
        // The local date and time are constant, while the epoch is read again at each call, so
        // moving `epoch` takes effect at once.
        st = std::make_shared<CoreState>(
            dir.path(), core::Clock{[] { return LocalStamp{"2026-12-17", "090000"}; }, [this] { return epoch.load(); }});
        // Has to be set before create_vault, which puts the opening code in use.
        st->vault.kdf = KdfParams{1024, 1, 1};  // fast derivations for the test
        ASSERT_TRUE(core::create_vault(*st, kOpening).ok());
        // Creation takes two steps. After this one the session is open for the titulaire, which is
        // why tests can create profiles without unlocking first.
        ASSERT_TRUE(core::confirm_create(*st).ok());
    }

    // The counter is signed so that a test can move it back; the core calls take an unsigned time.
    std::uint64_t now() const { return static_cast<std::uint64_t>(epoch.load()); }

    // A collaborator created by the titulaire with its first code, rights confirmed.
    Practitioner collaborator(const std::string& name = "Camille Martin", const std::string& initials = "CM") {
        // Needs the titulaire's session. The profile comes back active and reviewed, with kFirst
        // still provisional.
        auto p = core::create_practitioner(*st, form(name, "collaborateur", initials), kFirst);
        EXPECT_TRUE(p.ok()) << (p.ok() ? "" : core::error_message(p.error()));
        if (!p.ok()) return {};
        // Without this confirmation, unlocking with kFirst would be refused.
        EXPECT_TRUE(core::confirm_practitioner_rights(*st, p->id).ok());
        return p.value();
    }
    // Locks and opens again with `code`.
    Result<void, core::CoreError> reopen(const std::string& code) {
        // Locking first means a refused code leaves no session at all; unlock by itself keeps the
        // one already open when the code is wrong.
        core::lock(*st);
        return core::unlock(*st, code, now());
    }
    // Gives an empty string when the store is locked, so it can be called in either state.
    std::string acting() {
        auto guard = core::lock_session(*st);
        return guard.session() ? guard.session()->db->acting_practitioner() : std::string();
    }
    // Requires an open session, whoever is acting. It reads the database again, so it shows what
    // an operation stored and not what it returned.
    Practitioner profile(const std::string& id) {
        auto guard = core::lock_session(*st);
        auto p = practitioners::get(*guard.session()->db, id);
        EXPECT_TRUE(p.ok());
        return p.ok() ? p.value() : Practitioner{};
    }
    // Meant to be paired with last_journal_id(), taken just before the operation under test. It
    // queries the table directly because core::read_journal refuses a practitioner, and it returns
    // the oldest row first.
    std::vector<JournalRow> journal_since(std::int64_t after) {
        auto guard = core::lock_session(*st);
        auto rows = db::query(*guard.session()->db,
                              "SELECT practitioner_id, action, entity_id, label FROM activity_log WHERE id > ?1 "
                              "ORDER BY id",
                              {Json(after)});
        EXPECT_TRUE(rows.ok());
        std::vector<JournalRow> out;
        for (auto& r : rows.value())
            out.push_back({r["practitioner_id"], r["action"], r["entity_id"], r["label"]});
        return out;
    }
    std::int64_t last_journal_id() {
        auto guard = core::lock_session(*st);
        // MAX over an empty table is null; COALESCE turns that into 0, from which journal_since()
        // returns every row.
        auto rows = db::query(*guard.session()->db, "SELECT COALESCE(MAX(id), 0) AS m FROM activity_log", {});
        return rows.value()[0]["m"].get<std::int64_t>();
    }
    // Reads the key file itself, so no session is needed. The titulaire has no entry in this list,
    // which is why it is empty before the first collaborator.
    std::vector<std::string> slot_ids() {
        std::vector<std::string> ids;
        auto v = keys::read_vault(st->vault);
        EXPECT_TRUE(v.ok());
        if (v.ok())
            for (const auto& s : v->profiles) ids.push_back(s.id);
        return ids;
    }
    // Which profile slot a code opens ("" when none).
    std::string opens_slot(const std::string& code) {
        // Tries the code on the profile slots without going through core::unlock, so the session
        // and the failure count are left alone. kOpening gives "" here although it opens the vault
        // as the titulaire.
        auto r = keys::unlock_with_profile_code(st->vault, code);
        return r.ok() ? r->id : std::string();
    }
    // Taken from the lock-out file on each call, so it also works while the store is locked.
    std::uint32_t failures() { return core::read_lockout(dir.path()).failures; }
    // The practitioner's own choices and changes counted in the store.
    std::uint32_t own_count(const std::string& id) {
        auto guard = core::lock_session(*st);
        // Each practitioner has a record under the key followed by its id, in the same format as
        // the lock-out file, which is why parse_lockout can read it.
        auto v = settings::read(*guard.session()->db, std::string(core::kOwnCodesKey) + id);
        EXPECT_TRUE(v.ok());
        // A successful read without a value means nothing has been counted yet.
        if (!v.ok() || !v->has_value()) return 0;
        return core::parse_lockout(**v).value_or(core::LockoutState{}).failures;
    }

    // Declared before `st` so that it is destroyed after it: the state is released while its
    // directory still exists.
    testkit::TempDir dir;
    std::atomic<std::int64_t> epoch{1'800'000'000};
    std::shared_ptr<CoreState> st;
};

// `what` names the case in table-driven tests. The fatal assertion leaves this helper and not the
// test, so the following cases still run.
void expect_error(const Result<void, core::CoreError>& r, Kind kind, const std::string& message,
                  const std::string& what = {}) {
    ASSERT_FALSE(r.ok()) << what;
    EXPECT_EQ(r.error().kind, kind) << what;
    EXPECT_EQ(core::error_message(r.error()), message) << what;
}

}  // namespace

TEST_F(Codes, CreationGivesAProvisionalSlotAndOnlyTheCreationIsJournalled) {
    // Taken after the vault's creation, so rows written by SetUp are not mistaken for the new
    // profile's.
    const auto before = last_journal_id();
    auto p = core::create_practitioner(*st, form("Camille Martin", "collaborateur", "cm"), kFirst);
    ASSERT_TRUE(p.ok()) << core::error_message(p.error());
    EXPECT_TRUE(p->active);
    EXPECT_FALSE(p->rights_reviewed);
    EXPECT_TRUE(p->has_pin);
    EXPECT_TRUE(p->must_change_code);
    // Entered as "cm": initials are stored in capitals.
    EXPECT_EQ(p->initials, "CM");
    EXPECT_EQ(slot_ids(), std::vector<std::string>{p->id});
    EXPECT_EQ(opens_slot(kFirst), p->id);
    const auto rows = journal_since(before);
    // Writing the slot adds no row of its own; setting a first code is part of the creation.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].action, "créé");
    EXPECT_EQ(rows[0].entity_id, p->id);
    EXPECT_EQ(rows[0].label, "Camille Martin");
    EXPECT_EQ(rows[0].practitioner_id, db::TITULAIRE_ID);

    // Unusable until the titulaire confirms the rights.
    expect_error(reopen(kFirst), Kind::Invalid,
                 "Ce profil n'est pas utilisable aujourd'hui : fermé, désactivé ou droits à relire par le titulaire.");
}

TEST_F(Codes, CreationRefusalsWriteNothing) {
    // Kind and message are both compared because several refusals share the same kind.
    struct Case {
        const char* what;
        PractitionerInput in;
        std::string code;
        Kind kind;
        std::string message;
    };
    const Case cases[] = {
        // The policy runs before the form is looked at.
        {"weak code, refused form", form("Autre", "titulaire", ""), "abc", Kind::WeakCode,
         "Le code doit comporter au moins 8 caractères."},
        {"the opening code", form("Camille Martin", "collaborateur", "CM"), kOpening, Kind::WeakCode,
         keys::weakness_message(keys::CodeWeakness::InUse)},
        {"second titulaire", form("Autre", "titulaire", ""), kFirst, Kind::Invalid,
         "Champ « Rôle » : il n'y a qu'un titulaire."},
        {"no initials", form("Camille Martin", "remplacant", " "), kFirst, Kind::Invalid,
         "Champ « Initiales » : 2 à 4 lettres sans accent (elles forment la série de factures AAAA-XX-NNNNNN)."},
    };
    // The whole text of the key file is kept, so even a rewrite that left the number of slots
    // unchanged would show.
    const std::string vault_before = testkit::read_file(dir.path() / "vault.json");
    const auto journal_before = last_journal_id();
    for (const auto& c : cases) {
        auto r = core::create_practitioner(*st, c.in, c.code);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().kind, c.kind) << c.what;
        EXPECT_EQ(core::error_message(r.error()), c.message) << c.what;
    }
    EXPECT_EQ(testkit::read_file(dir.path() / "vault.json"), vault_before);
    EXPECT_EQ(last_journal_id(), journal_before);
    // The one profile left is the titulaire's.
    EXPECT_EQ(core::list_practitioners(*st).value().size(), 1u);
}

TEST_F(Codes, ACreationWhoseSlotCannotBeWrittenLeavesAProfileWithoutCodeThatAResetCompletes) {
    fsio::FaultyFileSystem faulty;
    // The fault is tied to the temporary file through which the key file is written. Database
    // writes still succeed, which is how a profile can exist without a slot.
    faulty.fail(fsio::FaultyFileSystem::Op::Write, keys::kVaultTempFile, ENOSPC);
    std::string id;
    {
        // The fault lasts until the end of this block, so the reset further down can write
        // normally.
        fsio::ScopedFileSystem scoped(faulty);
        auto r = core::create_practitioner(*st, form("Camille Martin", "collaborateur", "CM"), kFirst);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(core::error_code(r.error()), std::string("internal"));
        // rfind from position 0 tests the prefix; what follows is the system's own text and may
        // vary.
        EXPECT_EQ(core::error_message(r.error()).rfind("Erreur d'écriture : ", 0), 0u);
    }
    auto all = core::list_practitioners(*st).value();
    ASSERT_EQ(all.size(), 2u);
    // The titulaire is listed first, so the new profile is at index 1. This is a reference into
    // `all`, which has to outlive it.
    const Practitioner& p = all[1];
    EXPECT_FALSE(p.has_pin);
    EXPECT_FALSE(p.must_change_code);
    EXPECT_TRUE(slot_ids().empty());

    // Creating the profile again is no way out, since the half-made one already holds the
    // initials. The reset below supplies the missing slot.
    auto again = core::create_practitioner(*st, form("Camille Martin", "collaborateur", "CM"), kFirst);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(core::error_message(again.error()), "Champ « Initiales » : déjà prises par un autre profil.");

    ASSERT_TRUE(core::reset_code(*st, p.id, kFirst).ok());
    EXPECT_EQ(opens_slot(kFirst), p.id);
    const Practitioner after = profile(p.id);
    EXPECT_TRUE(after.has_pin);
    EXPECT_TRUE(after.must_change_code);
}

TEST_F(Codes, AProvisionalCodeIsReplacedOnceByAPersonalOne) {
    const Practitioner p = collaborator();
    // From here on the practitioner is acting, and choose_code works on the acting profile.
    ASSERT_TRUE(reopen(kFirst).ok());
    ASSERT_EQ(acting(), p.id);

    // Weak: nothing changes.
    const std::string vault_before = testkit::read_file(dir.path() / "vault.json");
    // Eight characters satisfy the length rule, so it is the repetition that gets this one
    // refused.
    expect_error(core::choose_code(*st, "aaaaaaaa"), Kind::WeakCode,
                 "Ce code est trop répétitif : utilisez des caractères variés ou une phrase de plusieurs mots.");
    EXPECT_EQ(testkit::read_file(dir.path() / "vault.json"), vault_before);
    EXPECT_TRUE(profile(p.id).must_change_code);
    // A weak new code is not a wrong code and does not bring the lock-out closer.
    EXPECT_EQ(failures(), 0u);

    const auto before = last_journal_id();
    // No old code is asked for, which is acceptable just because the current one is provisional.
    ASSERT_TRUE(core::choose_code(*st, kPersonal).ok());
    EXPECT_FALSE(profile(p.id).must_change_code);
    // The slot is replaced and not added to: the old code stops opening as soon as the new one
    // works.
    EXPECT_EQ(opens_slot(kFirst), "");
    EXPECT_EQ(opens_slot(kPersonal), p.id);
    EXPECT_EQ(slot_ids().size(), 1u);
    const auto rows = journal_since(before);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].action, "code modifié");
    // The practitioner is both the author and the subject of this row, unlike a reset, which is
    // written under the titulaire.
    EXPECT_EQ(rows[0].practitioner_id, p.id);
    EXPECT_EQ(rows[0].entity_id, p.id);
    EXPECT_EQ(rows[0].label, "Camille Martin");

    // The code is personal now, so replacing it goes through change_my_code, which asks for the
    // current one.
    expect_error(core::choose_code(*st, "Rose-Tendre-77"), Kind::Invalid, core::kCodeAlreadyPersonal);
    EXPECT_EQ(opens_slot(kPersonal), p.id);
}

TEST_F(Codes, TheTitulaireHasNoPractitionerCodeHere) {
    const Practitioner p = collaborator();
    // Starting from 3 shows both effects that must not happen: a counted failure would give 4, and
    // a successful change would remove the file.
    testkit::write_file(dir.path() / core::kLockoutFile, R"({"failures":3,"last_failure_epoch":1})");
    expect_error(core::choose_code(*st, kPersonal), Kind::Invalid, core::kTitulaireCodeHere);
    expect_error(core::change_my_code(*st, "Faux-Code-1", kPersonal, now()), Kind::Invalid, core::kTitulaireCodeHere);
    // Refused before the code policy.
    expect_error(core::reset_code(*st, db::TITULAIRE_ID, "abc"), Kind::Invalid, core::kTitulaireCodeHere);
    EXPECT_EQ(failures(), 3u);
    EXPECT_EQ(profile(p.id).must_change_code, true);
}

TEST_F(Codes, TheTitulaireResetsAnotherPractitionersCode) {
    const Practitioner p = collaborator();
    ASSERT_TRUE(reopen(kFirst).ok());
    // The code is made personal first, so that the reset can be seen making it provisional again.
    ASSERT_TRUE(core::choose_code(*st, kPersonal).ok());
    // A practitioner cannot reset, not even its own code.
    expect_error(core::reset_code(*st, p.id, "Rose-Tendre-77"), Kind::Invalid, kGate);
    EXPECT_EQ(opens_slot(kPersonal), p.id);

    // Back to the titulaire for the rest of the test.
    ASSERT_TRUE(reopen(kOpening).ok());
    // The policy comes before the target is read.
    expect_error(core::reset_code(*st, "00000000-0000-4000-a000-00000000dead", "abc"), Kind::WeakCode,
                 "Le code doit comporter au moins 8 caractères.");
    // Same unknown id as above, now with an acceptable code: the policy lets it through and the
    // missing profile is found out.
    expect_error(core::reset_code(*st, "00000000-0000-4000-a000-00000000dead", "Rose-Tendre-77"), Kind::NotFound,
                 "Introuvable.");
    // An inactive target may be reset.
    ASSERT_TRUE(core::set_practitioner_active(*st, p.id, false).ok());
    // Taken after the deactivation, which writes a row of its own.
    const auto before = last_journal_id();
    ASSERT_TRUE(core::reset_code(*st, p.id, "Rose-Tendre-77").ok());
    const auto rows = journal_since(before);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].action, "code réinitialisé par le titulaire");
    EXPECT_EQ(rows[0].practitioner_id, db::TITULAIRE_ID);
    EXPECT_EQ(rows[0].entity_id, p.id);
    EXPECT_EQ(rows[0].label, "Camille Martin");
    // A code picked by the titulaire is provisional again, whatever the practitioner had before.
    EXPECT_TRUE(profile(p.id).must_change_code);
    EXPECT_EQ(opens_slot(kPersonal), "");
    EXPECT_EQ(opens_slot("Rose-Tendre-77"), p.id);
    EXPECT_EQ(slot_ids().size(), 1u);
}

TEST_F(Codes, ChangingOnesOwnCodeUnderTheLockOut) {
    const Practitioner p = collaborator();
    ASSERT_TRUE(reopen(kFirst).ok());
    // A wrong code at the unlock screen counts in the same file; the open
    // session stays.
    expect_error(core::unlock(*st, "Faux-Code-1", now()), Kind::BadCode, "Code incorrect.");
    // The failed unlock has not replaced or closed the practitioner's session.
    ASSERT_EQ(acting(), p.id);

    // Starts at 2 because the failed unlock above was the first failure; after this loop the count
    // is 4.
    for (int i = 2; i <= 4; ++i)
        expect_error(core::change_my_code(*st, "Faux-Code-" + std::to_string(i), kPersonal, now()), Kind::BadCode,
                     "Code incorrect.", std::to_string(i));
    auto fifth = core::change_my_code(*st, "Faux-Code-5", kPersonal, now());
    ASSERT_FALSE(fifth.ok());
    EXPECT_EQ(fifth.error().kind, Kind::LockedOut);
    // The fifth failure itself answers with the wait instead of "Code incorrect."
    EXPECT_EQ(fifth.error().seconds, 30u);
    // During the wait even the right old code is not tried.
    epoch += 10;
    auto during = core::change_my_code(*st, kFirst, kPersonal, now());
    ASSERT_FALSE(during.ok());
    // 10 of the 30 seconds have passed.
    EXPECT_EQ(during.error().seconds, 20u);
    // An attempt made during the wait is not counted, so it does not lengthen it either.
    EXPECT_EQ(failures(), 5u);
    EXPECT_EQ(opens_slot(kFirst), p.id);

    // 40 seconds after the fifth failure, which is past the 30-second wait.
    epoch += 30;
    // Right old code, weak new one: nothing counted, the file stays.
    expect_error(core::change_my_code(*st, kFirst, "12345678", now()), Kind::WeakCode,
                 "Ce code est trop courant : choisissez-en un autre.");
    // The right old code alone does not clear the count; the change has to go through.
    EXPECT_EQ(failures(), 5u);
    ASSERT_TRUE(core::change_my_code(*st, kFirst, kPersonal, now()).ok());
    // Success removes the file instead of writing a zero count.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / core::kLockoutFile));
    EXPECT_FALSE(profile(p.id).must_change_code);
    EXPECT_EQ(opens_slot(kPersonal), p.id);
    EXPECT_EQ(opens_slot(kFirst), "");
    // Personal to personal, with the current code.
    ASSERT_TRUE(core::change_my_code(*st, kPersonal, "Rose-Tendre-77", now()).ok());
    EXPECT_EQ(opens_slot("Rose-Tendre-77"), p.id);
}

TEST_F(Codes, AChangeWithoutSlotIsAWrongCode) {
    // A profile whose slot was never written acts through a session whose
    // acting practitioner is set by hand.
    fsio::FaultyFileSystem faulty;
    // Fails the slot and not the profile, as in the creation test above.
    faulty.fail(fsio::FaultyFileSystem::Op::Write, keys::kVaultTempFile, ENOSPC);
    {
        fsio::ScopedFileSystem scoped(faulty);
        ASSERT_FALSE(core::create_practitioner(*st, form("Camille Martin", "collaborateur", "CM"), kFirst).ok());
    }
    const std::string id = core::list_practitioners(*st).value()[1].id;
    {
        auto guard = core::lock_session(*st);
        // Set directly because a profile without a slot has no code that could unlock the session.
        ASSERT_TRUE(db::set_acting_practitioner(*guard.session()->db, id));
    }
    // kFirst is the code asked for at creation, but no slot holds it, so it gets the same answer
    // and the same count as a wrong one.
    expect_error(core::change_my_code(*st, kFirst, kPersonal, now()), Kind::BadCode, "Code incorrect.");
    EXPECT_EQ(failures(), 1u);
}

TEST_F(Codes, ACodeInUseIsRefusedToEveryoneAndCountedOnlyForThePractitionerItself) {
    const Practitioner p = collaborator();
    // Unlocking takes a code and no name, so a code shared by two people could not tell whose
    // session to open.
    const std::string in_use = keys::weakness_message(keys::CodeWeakness::InUse);
    // By the titulaire: refused, counted nowhere.
    expect_error(core::reset_code(*st, p.id, kOpening), Kind::WeakCode, in_use);
    EXPECT_EQ(failures(), 0u);
    // Trying codes on behalf of someone else does not use up that practitioner's own allowance.
    EXPECT_EQ(own_count(p.id), 0u);
    EXPECT_EQ(opens_slot(kFirst), p.id);

    // By the practitioner itself: refused as well, and counted on its own
    // record, not on the lock screen's.
    ASSERT_TRUE(reopen(kFirst).ok());
    expect_error(core::choose_code(*st, kOpening), Kind::WeakCode, in_use);
    EXPECT_TRUE(profile(p.id).must_change_code);
    EXPECT_EQ(opens_slot(kFirst), p.id);
    ASSERT_TRUE(core::choose_code(*st, kPersonal).ok());
    expect_error(core::change_my_code(*st, kPersonal, kOpening, now()), Kind::WeakCode, in_use);
    EXPECT_EQ(opens_slot(kPersonal), p.id);
    // The refused code has not reached any profile slot.
    EXPECT_EQ(opens_slot(kOpening), "");
    EXPECT_EQ(failures(), 0u);
    // The refused choice, the accepted choice and the refused change: accepted or not, each one
    // counts.
    EXPECT_EQ(own_count(p.id), 3u);
    // The opening code still leads to the titulaire, so the refusals have not disturbed it.
    ASSERT_TRUE(reopen(kOpening).ok());
    EXPECT_EQ(acting(), db::TITULAIRE_ID);

    // A choice checks no code: the lock screen's running wait neither stops
    // it nor is cleared by it.
    ASSERT_TRUE(core::reset_code(*st, p.id, kFirst).ok());
    ASSERT_TRUE(reopen(kFirst).ok());
    ASSERT_EQ(acting(), p.id);
    // Five failures dated now, which is enough for a 30-second wait. The file is written after
    // reopen(), since that wait concerns unlocking.
    testkit::write_file(dir.path() / core::kLockoutFile,
                        R"({"failures":5,"last_failure_epoch":)" + std::to_string(now()) + "}");
    ASSERT_TRUE(core::choose_code(*st, "Rose-Tendre-77").ok());
    EXPECT_EQ(opens_slot("Rose-Tendre-77"), p.id);
    EXPECT_EQ(failures(), 5u);
    // One more than before: the titulaire's reset in between neither added to the count nor
    // cleared it.
    EXPECT_EQ(own_count(p.id), 4u);
}

TEST_F(Codes, OwnChangesWaitOnTheLockScreensScheduleUpToAnHour) {
    const Practitioner p = collaborator();
    ASSERT_TRUE(reopen(kFirst).ok());
    // The code valid at this moment; change() keeps it up to date.
    std::string mine = kFirst;
    int turn = 0;
    // Alternates between two codes so that the new one differs from the current one. `mine` and
    // `turn` move on success only, so a change refused for a wait can be tried again as it was.
    auto change = [&] {
        const std::string next = turn % 2 ? "Rose-Tendre-77" : kPersonal;
        auto r = core::change_my_code(*st, mine, next, now());
        if (r.ok()) {
            mine = next;
            ++turn;
        }
        return r;
    };
    auto expect_wait = [&](const Result<void, core::CoreError>& r, std::uint64_t seconds, const std::string& what) {
        ASSERT_FALSE(r.ok()) << what;
        EXPECT_EQ(r.error().kind, Kind::LockedOut) << what;
        EXPECT_EQ(r.error().seconds, seconds) << what;
    };

    // The first five go through without a wait; the fifth starts the first one.
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(change().ok()) << i;
    // The wait doubles after each further change: 1920 would be followed by 3840, which is cut to
    // 3600 and stays there.
    for (const std::uint64_t wait : {30, 60, 120, 240, 480, 960, 1920, 3600, 3600}) {
        expect_wait(change(), wait, "after the wait of " + std::to_string(wait));
        // Stops one second short, so the next refusal has exactly 1 second left.
        epoch += static_cast<std::int64_t>(wait) - 1;
        expect_wait(change(), 1, "a second before the end of " + std::to_string(wait));
        epoch += 1;
        // This success is counted in turn and starts the next, longer wait.
        ASSERT_TRUE(change().ok()) << wait;
    }
    // 5 changes before the first wait and 9 in the loop. The refused attempts in between are not
    // included.
    EXPECT_EQ(own_count(p.id), 14u);
    // The wait answers before the old code is tried: a wrong one is not
    // counted at the lock screen.
    expect_wait(core::change_my_code(*st, "Faux-Code-1", "Cyan-Glacier-19", now()), 3600, "wrong old code");
    EXPECT_EQ(failures(), 0u);

    // A clock set back: the wait lasts its delay from then on.
    epoch -= 7200;
    // The last change now lies 7200 seconds ahead, yet the answer is 3600 and not 10800.
    expect_wait(change(), 3600, "clock set back");
    epoch += 3600;
    // Accepted although the clock is still 3600 seconds behind the time of the last counted
    // change, so the wait really ran from the moment the setback was noticed.
    ASSERT_TRUE(change().ok());

    // A day after the last, the count starts again.
    epoch += 24 * 3600 - 1;
    // One second short of a day keeps the old count: this is the sixteenth change, and the full
    // hour follows it.
    ASSERT_TRUE(change().ok());
    expect_wait(change(), 3600, "a day less a second");
    epoch += 24 * 3600;
    // A full day has passed, so five changes are free again and the schedule restarts at 30
    // seconds.
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(change().ok()) << "a day later, " << i;
    expect_wait(change(), 30, "a day later");
    // Without the restart this would be 21.
    EXPECT_EQ(own_count(p.id), 5u);
    // After all these turns the slot still holds the last accepted code.
    EXPECT_EQ(opens_slot(mine), p.id);
}

TEST_F(Codes, EveryEntryAnswersLockedWithoutAStore) {
    const Practitioner p = collaborator();
    // Has to come before the table below, whose calls run while it is being built.
    core::lock(*st);
    struct Case {
        const char* what;
        Result<void, core::CoreError> r;
    };
    // The table holds a single result type, so values are dropped and just success or the error is
    // kept.
    auto as_void = [](auto r) -> Result<void, core::CoreError> {
        if (!r.ok()) return err(std::move(r.error()));
        return {};
    };
    const Case cases[] = {
        {"choose", core::choose_code(*st, kPersonal)},
        {"reset", core::reset_code(*st, p.id, kPersonal)},
        {"change", core::change_my_code(*st, kFirst, kPersonal, now())},
        {"session key", as_void(core::session_key(*st))},
        {"mark", core::mark_code_personal(*st, p.id)},
        {"create", as_void(core::create_practitioner(*st, form("Lou Bernard", "remplacant", "LB"), kPersonal))},
        {"list", as_void(core::list_practitioners(*st))},
        {"update", as_void(core::update_practitioner(*st, p.id, form("Camille Martin", "collaborateur", "CM")))},
        {"set active", as_void(core::set_practitioner_active(*st, p.id, false))},
        {"confirm", as_void(core::confirm_practitioner_rights(*st, p.id))},
        {"journal", as_void(core::read_journal(*st, std::nullopt, std::nullopt))},
    };
    for (const auto& c : cases) expect_error(c.r, Kind::Locked, "Talvero Zuvi est verrouillé.", c.what);
    // The change was given an old code to check, but a closed store answers before any code is
    // tried.
    EXPECT_EQ(failures(), 0u);
}

TEST_F(Codes, AdministrationIsTheTitulairesOnly) {
    const Practitioner p = collaborator();
    // The titulaire is still acting here, so this refusal is about the target and not about who
    // asks. The lambda, called on the spot, drops the profile from the result to suit
    // expect_error.
    expect_error(
        [&]() -> Result<void, core::CoreError> {
            auto r = core::set_practitioner_active(*st, db::TITULAIRE_ID, false);
            if (!r.ok()) return err(std::move(r.error()));
            return {};
        }(),
        Kind::Invalid, "Champ « Profil » : le titulaire ne se désactive pas.");
    ASSERT_TRUE(reopen(kFirst).ok());
    // Generic because the calls return results of different types; what they share is the error.
    auto check = [&](const char* what, auto r) {
        ASSERT_FALSE(r.ok()) << what;
        EXPECT_EQ(core::error_message(r.error()), kGate) << what;
    };
    check("list", core::list_practitioners(*st));
    // The gate comes before the code policy.
    check("create", core::create_practitioner(*st, form("Lou Bernard", "remplacant", "LB"), "abc"));
    check("update", core::update_practitioner(*st, p.id, form("Camille Martin", "collaborateur", "CM")));
    check("set active", core::set_practitioner_active(*st, p.id, true));
    check("confirm", core::confirm_practitioner_rights(*st, p.id));
    // Even a request limited to the practitioner's own rows is refused.
    check("journal", core::read_journal(*st, p.id, std::nullopt));
    EXPECT_EQ(slot_ids().size(), 1u);
}

TEST_F(Codes, TheNextStateRequestEndsTheSessionOfADeactivatedOrReReviewedProfile) {
    // One installation holds one session, so the titulaire's change is made
    // on the practitioner's own connection, as it would be found there.
    struct Case {
        const char* what;
        // Works on the database and bypasses the core:: functions, which would refuse these
        // changes while the practitioner is acting.
        std::function<DomainResult<Practitioner>(const db::Db&, const std::string&)> change;
    };
    const Case cases[] = {
        {"deactivated", [](const db::Db& db, const std::string& id) { return practitioners::set_active(db, id, false); }},
        {"rights changed",
         [](const db::Db& db, const std::string& id) {
             // Same name, role and initials as at creation, so the scope set on the next line is
             // what differs.
             PractitionerInput in = form("Camille Martin", "collaborateur", "CM");
             in.patients_scope = "own";
             return practitioners::update(db, id, in);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // CA, then CB: the first profile still exists in the second round, and initials cannot be
        // shared.
        const std::string initials = std::string("C") + static_cast<char>('A' + n++);
        const Practitioner p = collaborator("Camille Martin", initials);
        ASSERT_TRUE(reopen(kFirst).ok()) << c.what;
        ASSERT_EQ(acting(), p.id) << c.what;
        // Shows that the session was accepted beforehand, so the refusal below comes from the
        // change.
        ASSERT_TRUE(core::practitioner_state(*st).ok()) << c.what;
        {
            // The inner block releases this guard before practitioner_state looks at the same
            // session.
            auto guard = core::lock_session(*st);
            ASSERT_TRUE(c.change(*guard.session()->db, p.id).ok()) << c.what;
        }
        // The change alone does not close the session; this request notices it, answers Locked and
        // leaves the vault locked, as the status then confirms.
        auto s = core::practitioner_state(*st);
        ASSERT_FALSE(s.ok()) << c.what;
        EXPECT_EQ(s.error().kind, Kind::Locked) << c.what;
        EXPECT_EQ(core::vault_status(*st, now()).state, core::VaultState::Locked) << c.what;
        // The reset below needs the titulaire. `n` has already been raised, so the replacement
        // codes end in 71 and 72; if the first profile kept kFirst, creating the second would be
        // refused as a code in use.
        ASSERT_TRUE(reopen(kOpening).ok());
        // Frees kFirst for the next profile, with a code of its own.
        ASSERT_TRUE(core::reset_code(*st, p.id, "Rose-Tendre-7" + std::to_string(n)).ok());
    }
}
