// Unlocking with a practitioner's code, in process: the profile is checked
// before the session is published, and a closed profile leaves no trace.
// Locking after the command in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "backups/backup.hpp"
#include "backups/restore.hpp"
#include "vault/lockout.hpp"
#include "practitioners/practitioners.hpp"
#include "vault/store.hpp"
#include "testkit.hpp"
#include "vault/vault.hpp"

using namespace zuvi;
namespace fs = std::filesystem;

namespace {

const std::string kOpening = "Bleu-Cobalt-42";
const std::string kPractitionerCode = "Gris-Perle-351";

// Builds a vault in its own temporary folder and leaves it open as the titulaire, with one
// practitioner who has a code. Tests about unlocking therefore call core::lock first. The clock's
// lambdas capture this, so the object must stay where it was built.
struct Practice {
    testkit::TempDir dir;
    std::string date = "2026-12-17";
    // Moves apart from date: a test that sets date to the next day leaves epoch, and so the
    // lock-out's notion of now, where it was.
    std::atomic<std::int64_t> epoch{1'800'000'000};
    std::shared_ptr<CoreState> st;
    std::string practitioner_id;
    std::string recovery;
    int closed = 0;  // times the state told a close of the store

    explicit Practice(std::optional<std::string> end_date = std::nullopt, bool reviewed = true) {
        st = std::make_shared<CoreState>(
            dir.path(), core::Clock{[this] { return LocalStamp{date, "090000"}; }, [this] { return epoch.load(); }});
        // Must come before create_vault, so that the vault's first derivation already uses these
        // parameters.
        st->vault.kdf = KdfParams{1024, 1, 1};  // fast derivations for the test
        auto created = core::create_vault(*st, kOpening);
        EXPECT_TRUE(created.ok());
        recovery = created.value();
        EXPECT_TRUE(core::confirm_create(*st).ok());
        // The guard is held to the end of the constructor because s is used until then. It is
        // released on return, so a test can lock or unlock straight away.
        auto guard = core::lock_session(*st);
        Session* s = guard.session();
        PractitionerInput in;
        in.display_name = "Camille Martin";
        in.role = "collaborateur";
        in.initials = "CM";
        in.end_date = end_date;
        in.patients_scope = "write";
        in.agenda_scope = "none";
        in.compta_scope = "own";
        auto p = practitioners::create(*s->db, in);
        // A constructor cannot use ASSERT_*, so a failure is recorded by hand and the setup stops.
        // practitioner_id then stays empty and no code is set, but the test body still runs.
        if (!p.ok()) {
            ADD_FAILURE() << p.error().text;
            return;
        }
        practitioner_id = p->id;
        // Skipping this step leaves a profile whose code is still set below, so an unlock with
        // that code can only be refused for the state of the profile.
        if (reviewed) {
            EXPECT_TRUE(practitioners::confirm_rights(*s->db, practitioner_id).ok());
        }
        EXPECT_TRUE(keys::set_profile_code(st->vault, s->key, practitioner_id, kPractitionerCode).ok());
    }
    std::uint64_t now() const { return static_cast<std::uint64_t>(epoch.load()); }
    // Takes the session lock itself, so the tests call it with no guard held. An empty string
    // means that no session is open.
    std::string acting() {
        auto guard = core::lock_session(*st);
        return guard.session() ? guard.session()->db->acting_practitioner() : std::string();
    }
    // Tries n different wrong codes at one moment and ignores the answers. Keep n under 5: the
    // fifth failure starts a 30 s wait, and the right code that follows would then be refused for
    // the wait.
    void fail_codes(int n) {
        for (int i = 0; i < n; ++i) (void)core::unlock(*st, "Faux-Code-" + std::to_string(i), now());
    }
};

}  // namespace

TEST(PractitionerUnlock, AUsableProfileOpensTheStoreActingForItself) {
    Practice p;
    core::lock(*p.st);
    p.fail_codes(3);
    ASSERT_TRUE(core::unlock(*p.st, kPractitionerCode, p.now()).ok());
    EXPECT_EQ(p.acting(), p.practitioner_id);
    // The three wrong codes had brought the count to 3; the successful opening clears it.
    EXPECT_EQ(core::read_lockout(p.dir.path()).failures, 0u);
    EXPECT_EQ(backup::list(p.dir.path()).size(), 1u);  // the day's first opening
    {
        // The block releases the session before the calls below, which work on the same state. The
        // newest row is the one with the highest id, so the query reads what the opening itself
        // logged.
        auto guard = core::lock_session(*p.st);
        auto rows = db::query(*guard.session()->db,
                              "SELECT practitioner_id, action, entity, label FROM activity_log ORDER BY id DESC LIMIT 1", {});
        ASSERT_TRUE(rows.ok());
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ((*rows)[0]["practitioner_id"], p.practitioner_id);
        EXPECT_EQ((*rows)[0]["action"], "ouvert");
        EXPECT_EQ((*rows)[0]["entity"], "profil");
        EXPECT_EQ((*rows)[0]["label"], "Camille Martin");
    }
    // The titulaire gate refuses it.
    auto gate = core::require_titulaire(*p.st);
    ASSERT_FALSE(gate.ok());
    EXPECT_EQ(core::error_message(gate.error()), "Réservé au titulaire du cabinet.");
    // The current code given here is wrong. If it were checked, the answer would be BadCode and
    // the count 1; Invalid with a count of 0 shows that the practitioner is refused before that.
    auto change = core::change_code(*p.st, "Faux-Code-9", "Rouge-Brique-19", p.now());
    ASSERT_FALSE(change.ok());
    EXPECT_EQ(change.error().kind, core::CoreError::Kind::Invalid);
    EXPECT_EQ(core::read_lockout(p.dir.path()).failures, 0u);  // not counted
}

TEST(PractitionerUnlock, AClosedOrUnreviewedProfileLeavesTheStoreLockedAndTheCountAsItWas) {
    struct Case {
        const char* what;
        std::optional<std::string> end_date;
        bool reviewed;
    };
    // Both profiles are tried with their right code on 2026-12-17. The first ended the day before,
    // the second has no end date but was never confirmed.
    const Case cases[] = {
        {"ended yesterday", std::string("2026-12-16"), true},
        {"rights not reviewed", std::nullopt, false},
    };
    for (const auto& c : cases) {
        Practice p(c.end_date, c.reviewed);
        core::lock(*p.st);
        p.fail_codes(2);
        auto r = core::unlock(*p.st, kPractitionerCode, p.now());
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(core::error_message(r.error()),
                  "Ce profil n'est pas utilisable aujourd'hui : fermé, désactivé ou droits à relire par le titulaire.")
            << c.what;
        EXPECT_EQ(core::vault_status(*p.st, p.now()).state, core::VaultState::Locked) << c.what;
        EXPECT_TRUE(backup::list(p.dir.path()).empty()) << c.what;
        // Still 2: the refusal neither adds a failure, which would give 3, nor clears the count as
        // a successful opening would.
        EXPECT_EQ(core::read_lockout(p.dir.path()).failures, 2u) << c.what;
    }
}

TEST(PractitionerUnlock, TheOpeningCodeWinsWhenBothWouldOpen) {
    Practice p;
    {
        // Only a file written before such codes were refused can hold this:
        // the practitioner's slot is the opening wrap itself.
        VaultFile v = *keys::read_vault(p.st->vault);
        // With the opening's own kdf, salt and wrap in the slot, kOpening opens both ways in. The
        // acting id is then the only sign of which one was taken.
        v.profiles.at(0) = ProfileSlot{p.practitioner_id, v.kdf, v.salt, v.wrapped_by_code};
        ASSERT_TRUE(keys::write_vault(p.st->vault, v).ok());
    }
    core::lock(*p.st);
    ASSERT_TRUE(core::unlock(*p.st, kOpening, p.now()).ok());
    EXPECT_EQ(p.acting(), db::TITULAIRE_ID);
}

// The end date is the last usable day: on the 17th the profile opens with 0 days left, and on the
// 18th it is closed.
TEST(PractitionerState, EndsTheSessionOfAProfileThatClosed) {
    Practice p(std::string("2026-12-17"));
    core::lock(*p.st);
    ASSERT_TRUE(core::unlock(*p.st, kPractitionerCode, p.now()).ok());
    auto today = core::practitioner_state(*p.st);
    ASSERT_TRUE(today.ok());
    const Json j = core::to_json(today.value());
    EXPECT_EQ(j["active"]["id"], p.practitioner_id);
    ASSERT_EQ(j["closing_soon"].size(), 1u);
    EXPECT_EQ(j["closing_soon"][0]["days_left"], 0);

    // The folder is there to be removed: its absence later shows that ending the session also
    // cleared the outbox.
    fs::create_directories(p.dir.path() / "envoi");
    p.date = "2026-12-18";
    // Changing the date closes nothing by itself; this call notices it and ends the session. It
    // answers Locked, as does the second call below, which finds no session left.
    auto tomorrow = core::practitioner_state(*p.st);
    ASSERT_FALSE(tomorrow.ok());
    EXPECT_EQ(tomorrow.error().kind, core::CoreError::Kind::Locked);
    EXPECT_EQ(core::vault_status(*p.st, p.now()).state, core::VaultState::Locked);
    EXPECT_FALSE(fs::exists(p.dir.path() / "envoi"));
    EXPECT_EQ(core::practitioner_state(*p.st).error().kind, core::CoreError::Kind::Locked);
}

TEST(PractitionerState, TheTitulaireSeesEveryClosingNoticeAndGoesOnOutsideItsDates) {
    Practice p(std::string("2026-12-20"));
    auto s = core::practitioner_state(*p.st);
    ASSERT_TRUE(s.ok());
    const Json j = core::to_json(s.value());
    EXPECT_EQ(j["active"]["role"], "titulaire");
    ASSERT_EQ(j["closing_soon"].size(), 1u);
    // From 2026-12-17 to 2026-12-20 is 3 days.
    EXPECT_EQ(j["closing_soon"][0]["days_left"], 3);
    EXPECT_EQ(j["options"].size(), 2u);
    // Pins the order of the members in the JSON. Sorted by name, "active" would come first, so the
    // order has to be the one they were written in. Each ++key moves the same iterator, so these
    // three checks must stay in sequence.
    auto key = j.begin();
    EXPECT_EQ(key.key(), "closing_soon");
    EXPECT_EQ((++key).key(), "active");
    EXPECT_EQ((++key).key(), "options");
}

TEST(OpeningCode, APractitionersCodeIsNeverTakenAsTheOpeningCode) {
    Practice p;
    const std::string in_use = "Ce code est déjà utilisé : choisissez-en un autre.";
    // The current code is right, so the refusal comes from the new code alone. This runs while the
    // store is open; the recovery below is tried once it is locked.
    auto changed = core::change_code(*p.st, kOpening, kPractitionerCode, p.now());
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(core::error_code(changed.error()), std::string("weak_code"));
    EXPECT_EQ(core::error_message(changed.error()), in_use);
    core::lock(*p.st);
    auto recovered = core::unlock_recovery(*p.st, p.recovery, kPractitionerCode, p.now());
    ASSERT_FALSE(recovered.ok());
    EXPECT_EQ(core::error_message(recovered.error()), in_use);
    // A right recovery key with a refused new code is not a failed attempt, so nothing is counted.
    EXPECT_EQ(core::read_lockout(p.dir.path()).failures, 0u);
    // The opening code is unchanged: it still opens as the titulaire.
    ASSERT_TRUE(core::unlock(*p.st, kOpening, p.now()).ok());
    EXPECT_EQ(p.acting(), db::TITULAIRE_ID);
}

// Locking waits for the command in flight, which holds the session lock,
// before it clears "envoi" and "exports": a file that command writes there
// never outlives the lock.
TEST(Lock, ClearsTheOutboxAndExportsOnlyAfterTheCommandInFlight) {
    Practice p;
    // Declared outside the block so that it can be joined after the guard is gone. A join inside
    // would never end, as the locker waits for the session that this thread holds.
    std::thread locker;
    {
        auto command = core::lock_session(*p.st);
        locker = std::thread([&] { core::lock(*p.st); });
        // Leaves the lock every chance to run ahead of this command.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const char* folder : {"envoi", "exports"}) {
            fs::create_directories(p.dir.path() / folder / "a1b2");
            testkit::write_file(p.dir.path() / folder / "a1b2" / "Facture-2026-000003.pdf", "%PDF-1.4");
        }
        // The locker has had its 100 ms and the session is still open, so the lock did not close
        // it under the running command.
        EXPECT_NE(command.session(), nullptr);
    }
    locker.join();
    EXPECT_FALSE(fs::exists(p.dir.path() / "envoi"));
    EXPECT_FALSE(fs::exists(p.dir.path() / "exports"));
    EXPECT_EQ(core::vault_status(*p.st, p.now()).state, core::VaultState::Locked);
}

// The window replaces its page at each close of the store, told by the core
// state: every way a session ends tells it, and no opening from a closed
// store does.
TEST(StoreClosed, EveryEndOfASessionIsToldAndNoOpening) {
    // Each step runs on a fresh Practice, and told says whether the step must call session_closed
    // at least once.
    struct Case {
        const char* what;
        bool open_first;  // the store is open as the titulaire before the step
        std::function<void(Practice&)> step;
        bool told;
    };
    const std::vector<Case> cases = {
        {"a lock", true, [](Practice& p) { core::lock(*p.st); }, true},
        {"a lock of a closed store (a restore's, a refused profile's)", false,
         [](Practice& p) { core::lock(*p.st); }, true},
        {"a newer opening over the open one", true,
         [](Practice& p) { EXPECT_TRUE(core::unlock(*p.st, kOpening, p.now()).ok()); }, true},
        {"a restore of the open store", true,
         [](Practice& p) {
             // The opening made before the step leaves a backup, so there is one to restore.
             const auto backups = backup::list(p.dir.path());
             ASSERT_FALSE(backups.empty());
             EXPECT_TRUE(core::backup_restore(*p.st, backups.front().name, kOpening, p.now()).ok());
         },
         true},
        {"the profile's day over", false,
         [](Practice& p) {
             // A failed ASSERT_* leaves only this lambda; the loop still makes its check and goes
             // on to the next case.
             ASSERT_TRUE(core::unlock(*p.st, kPractitionerCode, p.now()).ok());
             p.closed = 0;  // its opening is not what is looked at
             p.date = "2026-12-18";
             EXPECT_FALSE(core::practitioner_state(*p.st).ok());
         },
         true},
        {"an opening by code", false, [](Practice& p) { EXPECT_TRUE(core::unlock(*p.st, kOpening, p.now()).ok()); },
         false},
        {"a wrong code", false, [](Practice& p) { EXPECT_FALSE(core::unlock(*p.st, "Faux-Code-1", p.now()).ok()); },
         false},
        {"a recovery", false,
         [](Practice& p) { EXPECT_TRUE(core::unlock_recovery(*p.st, p.recovery, "Vert-Sapin-808", p.now()).ok()); },
         false},
        {"work on the open store", true, [](Practice& p) { EXPECT_TRUE(core::practitioner_state(*p.st).ok()); },
         false},
    };
    for (const auto& c : cases) {
        // The end date is the current day, so the profile can open now and is over as soon as a
        // step moves date to the 18th.
        Practice p(std::string("2026-12-17"));
        core::lock(*p.st);
        if (c.open_first) {
            ASSERT_TRUE(core::unlock(*p.st, kOpening, p.now()).ok()) << c.what;
        }
        // Set only after the lock and the opening above, so that closes made by the setup are not
        // counted as the step's.
        p.st->session_closed = [&p] { ++p.closed; };
        c.step(p);
        // Compares whether a close was told, not how often, so a step that tells it twice still
        // passes.
        EXPECT_EQ(p.closed > 0, c.told) << c.what << ": told " << p.closed << " times";
        // The callback holds a reference to p, so it is removed before p is destroyed at the end
        // of this turn.
        p.st->session_closed = nullptr;
    }
}
