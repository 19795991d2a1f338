// The store's life through the real host: creation, unlocking, lock-out,
// recovery, change of code, locking, daily backups and damaged files.
#include <gtest/gtest.h>

#include <thread>

#include "backups/backup.hpp"
#include "testkit.hpp"

using namespace zuvi;
using testkit::HostProcess;
namespace fs = std::filesystem;

namespace {

const std::string kCode = "Bleu-Cobalt-42";

std::string state_of(HostProcess& h) { return h.call("vault_status")["ok"]["state"]; }
std::uint64_t lockout_of(HostProcess& h) { return h.call("vault_status")["ok"]["lockoutSecs"]; }
std::string code_of(const Json& reply) {
    if (!reply.contains("err")) return "ok";
    return reply["err"].is_object() ? reply["err"].value("code", "") : "plain";
}

// As the host lists them: its listing waits for the checks of copies under
// way (the daily one is checked after the unlock's reply).
std::size_t count_backups(HostProcess& h, const std::string& kind) {
    std::size_t n = 0;
    const Json listed = h.call("backup_list");
    for (const auto& e : listed["ok"]) n += e.value("kind", "") == kind;
    return n;
}

// Creates and confirms a store; returns the recovery key.
std::string create_store(HostProcess& h) {
    Json created = h.call("vault_create", {{"code", kCode}});
    EXPECT_TRUE(created["ok"].is_string()) << created.dump();
    EXPECT_EQ(h.call("vault_confirm_create").dump().find("\"ok\":null") != std::string::npos, true);
    return created["ok"];
}

// A store created and locked in `dir` by a host that has ended.
void leave_locked_store(const fs::path& dir) {
    HostProcess h(dir, "2026-12-17T09:00:00");
    create_store(h);
    h.call("vault_lock");
}

}  // namespace

TEST(VaultFlow, ALifeFromCreationToLock) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-12-17T09:00:00");
    EXPECT_EQ(state_of(h), "uninitialized");
    EXPECT_EQ(code_of(h.call("app_info")), "locked");

    EXPECT_EQ(code_of(h.call("vault_create", {{"code", "abc"}})), "weak_code");
    EXPECT_EQ(code_of(h.call("vault_create", {{"code", 12345678}})), "plain");
    EXPECT_EQ(code_of(h.call("vault_confirm_create")), "nothing_to_confirm");

    // Two creations: only the second survives.
    ASSERT_TRUE(h.call("vault_create", {{"code", "Premier-Code-77"}})["ok"].is_string());
    Json created = h.call("vault_create", {{"code", kCode}});
    const std::string recovery = created["ok"];
    EXPECT_EQ(recovery.size(), 49u);  // 40 hex digits in groups of four
    EXPECT_EQ(state_of(h), "uninitialized");
    EXPECT_FALSE(fs::exists(dir.path() / "vault.json"));
    EXPECT_EQ(code_of(h.call("vault_confirm_create")), "ok");
    EXPECT_EQ(code_of(h.call("vault_confirm_create")), "nothing_to_confirm");
    EXPECT_EQ(state_of(h), "unlocked");
    Json info = h.call("app_info");
    EXPECT_EQ(info["ok"]["version"], "0.4.8");
    EXPECT_EQ(info["ok"]["schemaVersion"], 39);
    EXPECT_EQ(count_backups(h, "quotidienne"), 0u);  // none at confirmation
    EXPECT_EQ(code_of(h.call("vault_create", {{"code", "abc"}})), "already_exists");

    EXPECT_EQ(code_of(h.call("vault_lock")), "ok");
    EXPECT_EQ(state_of(h), "locked");
    EXPECT_EQ(code_of(h.call("app_info")), "locked");
    EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", "Premier-Code-77"}})), "bad_code");
    EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", kCode}})), "ok");
    EXPECT_EQ(state_of(h), "unlocked");
    EXPECT_EQ(count_backups(h, "quotidienne"), 1u);

    // Five wrong codes: the fifth answers locked_out 30.
    h.call("vault_lock");
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", "Faux-Code-" + std::to_string(i)}})), "bad_code") << i;
    Json fifth = h.call("vault_unlock", {{"code", "Faux-Code-5"}});
    EXPECT_EQ(code_of(fifth), "locked_out");
    EXPECT_EQ(fifth["err"]["retryAfterSecs"], 30);
    EXPECT_EQ(fifth["err"]["message"], "Trop d'essais. Patientez 30 s avant de réessayer.");
    // The right code during the wait is refused and does not extend it.
    Json during = h.call("vault_unlock", {{"code", kCode}});
    EXPECT_EQ(code_of(during), "locked_out");
    EXPECT_LE(during["err"]["retryAfterSecs"].get<int>(), 30);
    EXPECT_GE(lockout_of(h), 1u);

    h.set_clock("2026-12-17T09:10:00");
    EXPECT_EQ(lockout_of(h), 0u);
    EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", kCode}})), "ok");
    EXPECT_EQ(count_backups(h, "quotidienne"), 1u);  // already made today
    h.call("vault_lock");
    // The count was cleared: a wrong code is a plain bad_code again.
    EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", "Faux-Code-6"}})), "bad_code");

    // Recovery: a wrong key is counted, a weak new code is not.
    EXPECT_EQ(code_of(h.call("vault_unlock_recovery", {{"recovery", "0000-0000-0000-0000-0000-0000-0000-0000-0000-0000"}, {"newCode", "abc"}})),
              "bad_recovery_key");
    EXPECT_EQ(code_of(h.call("vault_unlock_recovery", {{"recovery", recovery}, {"newCode", "abc"}})), "weak_code");
    std::string lower = recovery;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(code_of(h.call("vault_unlock_recovery", {{"recovery", lower}, {"newCode", "Vert-Sapin-2027"}})), "ok");
    EXPECT_EQ(state_of(h), "unlocked");
    h.call("vault_lock");
    EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", kCode}})), "bad_code");
    EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", "Vert-Sapin-2027"}})), "ok");

    // Change of the opening code, with its manual backup.
    EXPECT_EQ(code_of(h.call("vault_change_code", {{"oldCode", "Faux-Code-7"}, {"newCode", "abc"}})), "bad_code");
    EXPECT_EQ(code_of(h.call("vault_change_code", {{"oldCode", "Vert-Sapin-2027"}, {"newCode", "abc"}})), "weak_code");
    EXPECT_EQ(code_of(h.call("vault_change_code", {{"oldCode", "Vert-Sapin-2027"}, {"newCode", "Rouge-Brique-19"}})), "ok");
    EXPECT_EQ(count_backups(h, "manuelle"), 1u);
    EXPECT_EQ(state_of(h), "unlocked");
    h.call("vault_lock");
    EXPECT_EQ(code_of(h.call("vault_change_code", {{"oldCode", "Rouge-Brique-19"}, {"newCode", "Jaune-Citron-8"}})), "locked");
    EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", "Vert-Sapin-2027"}})), "bad_code");
    EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", "Rouge-Brique-19"}})), "ok");

    // A new day makes a new daily backup.
    h.call("vault_lock");
    h.set_clock("2026-12-18T08:00:00");
    EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", "Rouge-Brique-19"}})), "ok");
    EXPECT_EQ(count_backups(h, "quotidienne"), 2u);
    Json status = h.call("backup_status");
    EXPECT_TRUE(status["ok"]["error"].is_null());
    EXPECT_EQ(status["ok"]["last"]["kind"], "quotidienne");
    EXPECT_EQ(h.finish(), 0);
}

TEST(VaultFlow, ParallelWrongCodesAreAllCounted) {
    testkit::TempDir dir;
    {
        HostProcess h(dir.path(), "2026-12-17T09:00:00");
        create_store(h);
        h.call("vault_lock");
        // Eight wrong codes sent at once, before any reply is read.
        for (int i = 0; i < 8; ++i)
            h.send_line(R"({"id":)" + std::to_string(100 + i) + R"(,"cmd":"vault_unlock","args":{"code":"Faux-Code-)" +
                        std::to_string(i) + R"("}})");
        int bad = 0, out = 0;
        for (int i = 0; i < 8; ++i) {
            Json r = h.read_line();
            const std::string c = code_of(r);
            bad += c == "bad_code";
            out += c == "locked_out";
        }
        EXPECT_EQ(bad, 4);
        EXPECT_EQ(out, 4);
        // The host clock runs on in real time: under a loaded machine the
        // status may come several seconds after the fifth failure.
        const auto wait = lockout_of(h);
        EXPECT_GE(wait, 1u);
        EXPECT_LE(wait, 30u);
    }
    const Json lockout = Json::parse(testkit::read_file(dir.path() / "lockout.json"));
    EXPECT_EQ(lockout["failures"], 5);
}

TEST(VaultFlow, DamagedOrMissingFiles) {
    testkit::TempDir dir;
    leave_locked_store(dir.path());
    // A damaged vault.json falls back on its copy.
    const std::string good = testkit::read_file(dir.path() / "vault.json");
    testkit::write_file(dir.path() / "vault.json", "{ broken");
    {
        HostProcess h(dir.path(), "2026-12-17T10:00:00");
        EXPECT_EQ(state_of(h), "locked");
        EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", kCode}})), "ok");
        h.call("vault_lock");
    }
    // Without a usable copy: corrupt, and nothing counted.
    testkit::write_file(dir.path() / "vault.json", "{ broken");
    testkit::write_file(dir.path() / "vault.json.bak", "{ broken too");
    {
        HostProcess h(dir.path(), "2026-12-17T10:00:00");
        EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", kCode}})), "corrupt");
        EXPECT_EQ(lockout_of(h), 0u);
    }
    // The key file is fine but the database is gone.
    testkit::write_file(dir.path() / "vault.json", good);
    fs::remove(dir.path() / "talvero.db");
    fs::remove(dir.path() / "talvero.db-wal");
    fs::remove(dir.path() / "talvero.db-shm");
    {
        HostProcess h(dir.path(), "2026-12-17T10:00:00");
        Json r = h.call("vault_unlock", {{"code", kCode}});
        EXPECT_EQ(code_of(r), "data_missing");
        EXPECT_EQ(r["err"]["message"], "Le fichier de données est introuvable. Restaurez une sauvegarde.");
        EXPECT_EQ(state_of(h), "locked");
        EXPECT_FALSE(fs::exists(dir.path() / "talvero.db"));
    }
    // An empty one is as gone, and so is one cut shorter than its first
    // page: neither is opened as a new, empty store, nor taken for a wrong code.
    for (const std::size_t size : {0, 1, 100, 4095}) {
        const std::string cut(size, '\x5a');
        testkit::write_file(dir.path() / "talvero.db", cut);
        HostProcess h(dir.path(), "2026-12-17T10:00:00");
        EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", kCode}})), "data_missing") << size;
        EXPECT_EQ(state_of(h), "locked") << size;
        EXPECT_EQ(lockout_of(h), 0u) << size;
        EXPECT_EQ(h.finish(), 0);
        EXPECT_TRUE(testkit::read_file(dir.path() / "talvero.db") == cut) << size << ": the file was written";
        EXPECT_FALSE(fs::exists(dir.path() / "talvero.db-wal")) << size;
    }
}

// A right code, whichever of the three ways in, is never told it is wrong
// because the store's file is damaged: the reply says the file is damaged
// and asks for a restore, nothing is written and nothing counted. A damage
// the store opens over (a page in the middle) opens as before.
TEST(VaultFlow, ARightCodeIsNeverToldItIsWrongWhateverTheFileDamage) {
    testkit::TempDir dir;
    const std::string kCollaborator = "Gris-Perle-351";
    std::string recovery;
    {
        HostProcess h(dir.path(), "2026-12-17T09:00:00");
        recovery = create_store(h);
        Json cm = h.call("practitioner_create",
                         {{"input",
                           {{"display_name", "Camille Martin"}, {"role", "collaborateur"}, {"initials", "CM"},
                            {"patients_scope", "read"}, {"agenda_scope", "none"}, {"compta_scope", "own"}}},
                          {"pin", kCollaborator}});
        ASSERT_EQ(code_of(cm), "ok") << cm.dump();
        ASSERT_EQ(code_of(h.call("practitioner_confirm_rights", {{"id", cm["ok"]["id"]}})), "ok");
        // Enough files that the middle of the store holds patients' pages.
        for (int i = 0; i < 120; ++i)
            ASSERT_EQ(code_of(h.call("patient_create",
                                     {{"input",
                                       {{"first_name", "Anne"},
                                        {"last_name", "Patiente " + std::to_string(i)},
                                        {"general_note", std::string(600, static_cast<char>('a' + i % 26))}}}})),
                      "ok");
        h.call("vault_lock");
    }
    const std::string sound = testkit::read_file(dir.path() / "talvero.db");
    constexpr std::size_t kPage = 4096;
    ASSERT_EQ(sound.size() % kPage, 0u);
    ASSERT_GE(sound.size(), 40 * kPage);
    const std::size_t pages = sound.size() / kPage;
    const auto with_page = [&](std::size_t page, auto fill) {
        std::string s = sound;
        for (std::size_t i = 0; i < kPage; ++i) s[page * kPage + i] = fill(i);
        return s;
    };
    const auto zero = [](std::size_t) { return '\0'; };
    const auto noise = [](std::size_t i) { return static_cast<char>((i * 2654435761u) >> 13); };

    struct Case {
        const char* what;
        std::string db;
        bool opens;
    };
    const Case cases[] = {
        {"cut at 4096 bytes", sound.substr(0, kPage), false},
        {"cut at 8192 bytes", sound.substr(0, 2 * kPage), false},
        {"cut at half its size", sound.substr(0, sound.size() / 2), false},
        {"one page short", sound.substr(0, sound.size() - kPage), false},
        {"page 1 zeroed", with_page(0, zero), false},
        {"page 1 random bytes", with_page(0, noise), false},
        {"a page in the middle zeroed", with_page(pages / 2, zero), true},
    };
    struct Way {
        const char* what;
        const char* cmd;
        Json args;
    };
    const Way ways[] = {
        {"the opening code", "vault_unlock", {{"code", kCode}}},
        {"a practitioner's code", "vault_unlock", {{"code", kCollaborator}}},
        {"the recovery key", "vault_unlock_recovery", {{"recovery", recovery}, {"newCode", kCode}}},
    };
    HostProcess h(dir.path(), "2026-12-17T10:00:00");
    for (const Case& c : cases) {
        for (const Way& w : ways) {
            SCOPED_TRACE(std::string(c.what) + ", by " + w.what);
            testkit::write_file(dir.path() / "talvero.db", c.db);
            Json r = h.call(w.cmd, w.args);
            if (c.opens) {
                EXPECT_EQ(code_of(r), "ok") << r.dump();
                EXPECT_EQ(state_of(h), "unlocked");
                h.call("vault_lock");
                continue;
            }
            EXPECT_EQ(code_of(r), "data_missing") << r.dump();
            EXPECT_EQ(r["err"]["message"], "Le fichier de données est endommagé. Restaurez une sauvegarde.");
            EXPECT_EQ(state_of(h), "locked");
            EXPECT_EQ(lockout_of(h), 0u);
            EXPECT_TRUE(testkit::read_file(dir.path() / "talvero.db") == c.db) << "the file was written";
            EXPECT_FALSE(fs::exists(dir.path() / "talvero.db-wal"));
            EXPECT_FALSE(fs::exists(dir.path() / "talvero.db-shm"));
        }
    }
    // The sound file opens with the same codes: none was changed or counted.
    testkit::write_file(dir.path() / "talvero.db", sound);
    EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", kCode}})), "ok");
    h.call("vault_lock");
    EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", kCollaborator}})), "ok");
    EXPECT_EQ(h.finish(), 0);
}

TEST(VaultFlow, ALostKeyFileIsReadFromItsCopyAndNeverWrittenOver) {
    testkit::TempDir dir;
    leave_locked_store(dir.path());
    fs::remove(dir.path() / "vault.json");
    const std::string copy = testkit::read_file(dir.path() / "vault.json.bak");
    HostProcess h(dir.path(), "2026-12-17T10:00:00");
    EXPECT_EQ(state_of(h), "locked");
    Json created = h.call("vault_create", {{"code", "Autre-Coffre-2027"}});
    EXPECT_EQ(code_of(created), "already_exists");
    EXPECT_EQ(created["err"]["message"], "Un coffre existe déjà.");
    EXPECT_EQ(code_of(h.call("vault_confirm_create")), "nothing_to_confirm");
    EXPECT_EQ(testkit::read_file(dir.path() / "vault.json.bak"), copy);
    EXPECT_TRUE(fs::exists(dir.path() / "talvero.db"));
    EXPECT_FALSE(fs::exists(dir.path() / "vault.json"));

    // The code opens the store, and the key file is whole again.
    EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", kCode}})), "ok");
    EXPECT_EQ(state_of(h), "unlocked");
    EXPECT_EQ(testkit::read_file(dir.path() / "vault.json"), copy);
    EXPECT_EQ(testkit::read_file(dir.path() / "vault.json.bak"), copy);
}

TEST(VaultFlow, CreationNeverStartsOverDataLeftInTheFolder) {
    // The files of an older store, which a new key could not open.
    testkit::TempDir older;
    leave_locked_store(older.path());
    const std::string database = testkit::read_file(older.path() / "talvero.db");
    const std::string kLeftOver =
        "Des données existent déjà dans ce dossier : utilisez « J'ai déjà une sauvegarde » pour les retrouver.";

    struct Case {
        const char* name;
        bool with_database;
        bool with_damaged_copy;
        bool before_confirmation;  // the files appear between creation and confirmation
    } cases[] = {
        {"a database without key files", true, false, false},
        {"a database beside a damaged copy", true, true, false},
        {"a damaged copy alone", false, true, false},
        {"a database arriving before the confirmation", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        auto leave_files = [&] {
            if (c.with_database) testkit::write_file(dir.path() / "talvero.db", database);
            if (c.with_damaged_copy) testkit::write_file(dir.path() / "vault.json.bak", "{ broken");
        };
        HostProcess h(dir.path(), "2026-12-17T10:00:00");
        Json refused;
        if (c.before_confirmation) {
            ASSERT_TRUE(h.call("vault_create", {{"code", kCode}})["ok"].is_string());
            leave_files();
            refused = h.call("vault_confirm_create");
        } else {
            leave_files();
            EXPECT_EQ(state_of(h), "uninitialized");
            refused = h.call("vault_create", {{"code", kCode}});
        }
        EXPECT_EQ(code_of(refused), "already_exists");
        EXPECT_EQ(refused["err"]["message"], kLeftOver);
        EXPECT_EQ(code_of(h.call("vault_confirm_create")), "nothing_to_confirm");
        EXPECT_EQ(state_of(h), "uninitialized");
        // Every file as it was, and nothing of the refused store.
        if (c.with_database) {
            EXPECT_EQ(testkit::read_file(dir.path() / "talvero.db"), database);
        }
        if (c.with_damaged_copy) {
            EXPECT_EQ(testkit::read_file(dir.path() / "vault.json.bak"), "{ broken");
        }
        EXPECT_FALSE(fs::exists(dir.path() / "vault.json"));
        EXPECT_EQ(fs::exists(dir.path() / "vault.json.bak"), c.with_damaged_copy);
        EXPECT_FALSE(fs::exists(dir.path() / "talvero.db-wal"));
    }
}

TEST(VaultFlow, AClockSetBackNeverStretchesTheWait) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-12-17T12:00:00");
    create_store(h);
    h.call("vault_lock");
    for (int i = 1; i <= 4; ++i) h.call("vault_unlock", {{"code", "Faux-Code-" + std::to_string(i)}});
    ASSERT_EQ(h.call("vault_unlock", {{"code", "Faux-Code-5"}})["err"]["retryAfterSecs"], 30);

    // Three hours back: the failure lies ahead of the clock, yet the wait
    // ends 30 s after it was noticed, as its message says.
    h.set_clock("2026-12-17T09:00:00");
    const auto wait = lockout_of(h);
    EXPECT_GE(wait, 1u);
    EXPECT_LE(wait, 30u);
    h.set_clock("2026-12-17T09:00:35");
    EXPECT_EQ(lockout_of(h), 0u);
    EXPECT_EQ(code_of(h.call("vault_unlock", {{"code", kCode}})), "ok");
}

TEST(VaultFlow, LockingWithNothingOpenStillClearsTheOutbox) {
    testkit::TempDir dir;
    HostProcess h(dir.path());
    fs::create_directories(dir.path() / "envoi");
    fs::create_directories(dir.path() / "exports" / "x");
    EXPECT_EQ(code_of(h.call("vault_lock")), "ok");
    EXPECT_FALSE(fs::exists(dir.path() / "envoi"));
    EXPECT_FALSE(fs::exists(dir.path() / "exports"));
}
