// Restoring a backup through the real host: the backed-up pair comes back
// under its own code, refusals leave the live store as it was, a restore
// killed at any point leaves one whole store, and the backup being restored
// survives the rotation of the backup made just before it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "backups/backup.hpp"
#include "backups/restore.hpp"
#include "db/db.hpp"
#include "db/migrations.hpp"
#include "replies.hpp"
#include "testkit.hpp"
#include "vault/keys.hpp"
#include "vault/vault.hpp"

using namespace zuvi;
using testkit::HostProcess;
namespace fs = std::filesystem;

namespace {

const std::string kOldCode = "Bleu-Cobalt-42";
const std::string kNewCode = "Vert-Olive-1987";
const std::string kStart = "2026-03-10T10:00:00";

void open_new_store(HostProcess& h, const std::string& code) {
    ASSERT_TRUE(h.call("vault_create", {{"code", code}})["ok"].is_string());
    ASSERT_TRUE(h.call("vault_confirm_create").contains("ok"));
}

void add_patient(HostProcess& h, const std::string& last_name) {
    Json r = h.call("patient_create", {{"input", {{"first_name", "Anne"}, {"last_name", last_name}}}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
}

Json patients(HostProcess& h) {
    Json r = h.call("patient_list");
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r["ok"];
}

std::string backup_now(HostProcess& h) {
    Json r = h.call("backup_now");
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r["ok"]["name"];
}

Json restore(HostProcess& h, const std::string& name, const std::string& code) {
    return h.call("backup_restore", {{"name", name}, {"code", code}});
}

std::string state(HostProcess& h) { return h.call("vault_status")["ok"]["state"]; }

// A store with one patient backed up, then its code changed and a second
// patient added: the backup and the live store differ in code and data.
struct Diverged {
    std::string name;   // the backup
    Json backed_up;     // its patients
    Json live;          // the live store's patients
};
Diverged diverge(HostProcess& h) {
    Diverged d;
    open_new_store(h, kOldCode);
    add_patient(h, "Avant");
    d.backed_up = patients(h);
    d.name = backup_now(h);
    EXPECT_TRUE(h.call("vault_change_code", {{"oldCode", kOldCode}, {"newCode", kNewCode}}).contains("ok"));
    add_patient(h, "Apres");
    d.live = patients(h);
    return d;
}

std::string bytes(const fs::path& p) { return testkit::read_file(p); }

// The database opened directly with `code` passes SQLite's integrity check.
void expect_sound(const fs::path& dir, const std::string& code) {
    auto key = keys::unlock_with_code(VaultConfig{dir, KdfParams{}}, code);
    ASSERT_TRUE(key.ok());
    auto opened = db::open(dir / "talvero.db", key.value().span(), false, nullptr);
    ASSERT_TRUE(opened.ok()) << db::error_message(opened.error());
    EXPECT_TRUE(db::integrity_check(*opened.value()).ok());
}

void expect_no_restore_leftovers(const fs::path& dir) {
    for (const char* f : {"talvero.db.restoring", "vault.json.restoring", "talvero.db-wal.restoring",
                          backup::kRestoreMarker, backup::kVerificationFolder})
        EXPECT_FALSE(fs::exists(dir / f)) << f;
}

// The backup's database after `sql`, run on a copy of it.
std::string changed_copy(const fs::path& folder, const std::string& sql) {
    testkit::TempDir work;
    for (const char* f : {"talvero.db", "vault.json"}) fs::copy_file(folder / f, work.path() / f);
    auto key = keys::unlock_with_code(VaultConfig{work.path(), KdfParams{}}, kOldCode);
    EXPECT_TRUE(key.ok());
    {
        auto opened = db::open(work.path() / "talvero.db", key.value().span(), false, nullptr);
        EXPECT_TRUE(opened.ok());
        // Past the store's statement guard: no command may write this.
        sqlite3_set_authorizer(opened.value()->conn(), nullptr, nullptr);
        EXPECT_EQ(sqlite3_exec(opened.value()->conn(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    return testkit::read_file(work.path() / "talvero.db");
}

// The backup's database marked with a schema version from the future.
std::string from_a_newer_version(const fs::path& folder) { return changed_copy(folder, "PRAGMA user_version = 999;"); }

// Runs `sql` on `file` keyed with `key`, as db::open keys it, without any
// schema step: files that stand where a store of ours would.
void keyed_exec(const fs::path& file, const keys::Key& key, const std::string& sql) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    std::string pragma = "PRAGMA key = \"x'" + keys::to_hex(key.span()) + "'\"";
    char* msg = nullptr;
    const int keyed = sqlite3_exec(c, pragma.c_str(), nullptr, nullptr, nullptr);
    keys::wipe(pragma);
    const int rc = keyed == SQLITE_OK ? sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &msg) : keyed;
    EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : sqlite3_errstr(rc)) << "\n" << sql;
    sqlite3_free(msg);
    sqlite3_close_v2(c);
}

// The key the backup's vault.json wraps under `code`.
keys::Key backup_key(const fs::path& folder, const std::string& code) {
    auto key = keys::unlock_with_code(VaultConfig{folder, KdfParams{}}, code);
    EXPECT_TRUE(key.ok());
    return key.ok() ? std::move(key.value()) : keys::Key{};
}

std::vector<std::string> listed_names(HostProcess& h) {
    const Json reply = h.call("backup_list");
    std::vector<std::string> out;
    for (const auto& e : reply["ok"]) out.push_back(e["name"]);
    return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// A data folder prepared once, copied for each case.
void copy_folder(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// A host whose restores stop at `point` until the flag file goes.
struct PausedHost {
    fs::path flag;
    std::unique_ptr<HostProcess> host;
    PausedHost(const fs::path& dir, const std::string& point) : flag(dir / ("restore-pause." + point)) {
        ::setenv("ZUVI_TEST_RESTORE_PAUSE", point.c_str(), 1);
        host = std::make_unique<HostProcess>(dir, kStart);
        ::unsetenv("ZUVI_TEST_RESTORE_PAUSE");
    }
    void wait_until_paused() const {
        while (!fs::exists(flag)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

// Reads the host's lines until the replies with these ids came; returns
// them by id, in the order they came.
std::vector<Json> replies_until(HostProcess& h, std::vector<std::string> ids) {
    std::vector<Json> out;
    while (!ids.empty()) {
        Json line = h.read_line();
        if (line.is_null()) break;
        if (!line.contains("id")) continue;
        out.push_back(line);
        ids.erase(std::remove(ids.begin(), ids.end(), line["id"].get<std::string>()), ids.end());
    }
    return out;
}

std::string request(const std::string& id, const std::string& cmd, const Json& args) {
    return Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

// Sends a restore of `name` with the old code and, once it is paused, `cmd`
// then a status: only the status answers meanwhile, with the store in
// `state`. Then lets the restore go on and returns the replies of the
// restore ("r") and of `cmd` ("c") in the order they came.
std::vector<Json> sent_during_restore(PausedHost& p, const std::string& name, const std::string& cmd,
                                      const Json& args, const std::string& state) {
    HostProcess& h = *p.host;
    h.send_line(request("r", "backup_restore", {{"name", name}, {"code", kOldCode}}));
    p.wait_until_paused();
    h.send_line(request("c", cmd, args));
    h.send_line(request("s", "vault_status", Json::object()));
    auto first = replies_until(h, {"s"});
    EXPECT_EQ(first.size(), 1u) << first.front().dump();
    EXPECT_EQ(first.back()["ok"]["state"], state);
    fs::remove(p.flag);
    return replies_until(h, {"r", "c"});
}

}  // namespace

TEST(Restore, BringsBackTheBackedUpDataUnderItsOwnCode) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), kStart);
    const Diverged d = diverge(h);
    ASSERT_NE(d.backed_up, d.live);
    const std::size_t before = listed_names(h).size();

    Json r = restore(h, d.name, kOldCode);
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_TRUE(r["ok"].is_null());
    EXPECT_EQ(state(h), "locked");
    EXPECT_EQ(h.call("patient_list")["err"]["code"], "locked");

    // The backed-up pair is in place, with its spare key file and no trace
    // of the replacement.
    const fs::path folder = dir.path() / "sauvegardes" / d.name;
    EXPECT_EQ(bytes(dir.path() / "talvero.db"), bytes(folder / "talvero.db"));
    EXPECT_EQ(bytes(dir.path() / "vault.json"), bytes(folder / "vault.json"));
    EXPECT_EQ(bytes(dir.path() / "vault.json.bak"), bytes(dir.path() / "vault.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "talvero.db-shm"));
    EXPECT_FALSE(fs::exists(dir.path() / "lockout.json"));
    expect_no_restore_leftovers(dir.path());

    // The live store was backed up first.
    const auto names = listed_names(h);
    EXPECT_EQ(names.size(), before + 1);
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.ends_with("_avant-restauration"); }),
              1);

    EXPECT_EQ(h.call("vault_unlock", {{"code", kNewCode}})["err"]["code"], "bad_code");
    ASSERT_TRUE(h.call("vault_unlock", {{"code", kOldCode}}).contains("ok"));
    EXPECT_EQ(patients(h), d.backed_up);
    ASSERT_EQ(h.finish(), 0);
    expect_sound(dir.path(), kOldCode);
}

TEST(Restore, RefusalsLeaveTheLiveStoreAsItWas) {
    testkit::TempDir dir;
    testkit::TempDir other;
    {
        // Another store under the same code: its key file wraps another key.
        HostProcess o(other.path(), kStart);
        open_new_store(o, kOldCode);
    }
    HostProcess h(dir.path(), kStart);
    const Diverged d = diverge(h);
    const fs::path folder = dir.path() / "sauvegardes" / d.name;
    const std::string good_vault = bytes(folder / "vault.json");
    const std::string good_db = bytes(folder / "talvero.db");
    const std::string newer = from_a_newer_version(folder);
    std::string flipped = good_db;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
    std::string zeroed = good_db;
    std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(zeroed.size() / 4096 / 2 * 4096), 4096, '\0');
    // The index of names rewritten to describe other columns: its entries no
    // longer match the rows.
    const std::string unindexed = changed_copy(
        folder,
        "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE INDEX idx_patients_name ON patients "
        "(first_name COLLATE NOCASE, last_name COLLATE NOCASE)' WHERE name = 'idx_patients_name';");
    // An older version's store that already has what its last step adds:
    // that step cannot run on it.
    const std::string unmigratable =
        changed_copy(folder, fmt::format("PRAGMA user_version = {};", migrations::steps().back().version - 1));
    const std::string damaged = "Cette sauvegarde est illisible : la sauvegarde est endommagée.";

    struct Case {
        std::string what;
        std::string name;
        std::string vault;               // the backup's vault.json for this case
        std::optional<std::string> db;   // the backup's talvero.db; none: removed
        std::string code;
        std::string error_code;
        std::string message;  // empty: only its prefix is checked
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"invalid name", "../" + d.name, good_vault, good_db, kOldCode, "backup", "Nom de sauvegarde invalide.", ""},
        {"missing backup", "2020-01-01_000000_manuelle", good_vault, good_db, kOldCode, "backup",
         "Cette sauvegarde est introuvable ou incomplète.", ""},
        {"another store's key file", d.name, bytes(other.path() / "vault.json"), good_db, kOldCode, "backup",
         damaged, ""},
        {"damaged key file", d.name, "{\"version\": 1, \"salt\": ", good_db, kOldCode, "backup",
         "Cette sauvegarde est illisible : Le fichier du coffre est illisible ou corrompu.", ""},
        // SQLite's findings ("Tree 36 page 36: btreeInitPage()…", "row 1
        // missing from index…", "duplicate column name…") stay off the page.
        {"flipped byte in the database", d.name, good_vault, flipped, kOldCode, "backup", damaged, ""},
        {"a page zeroed", d.name, good_vault, zeroed, kOldCode, "backup", damaged, ""},
        {"an index missing its rows", d.name, good_vault, unindexed, kOldCode, "backup", damaged, ""},
        {"a migration that fails", d.name, good_vault, unmigratable, kOldCode, "backup",
         "Cette sauvegarde est illisible : sa mise à jour a échoué.", ""},
        {"made by a newer version", d.name, good_vault, newer, kOldCode, "backup", "",
         "Ces données ont été créées par une version plus récente de Talvero Zuvi (format 999, "},
        {"wrong code", d.name, good_vault, good_db, "Rouge-Carmin-77", "bad_code", "Code incorrect.", ""},
        {"empty database", d.name, good_vault, "", kOldCode, "backup", damaged, ""},
        {"no database", d.name, good_vault, std::nullopt, kOldCode, "backup",
         "Cette sauvegarde est introuvable ou incomplète.", ""},
    };
    const std::string live_db = bytes(dir.path() / "talvero.db");
    const std::string live_vault = bytes(dir.path() / "vault.json");
    const std::size_t backups = listed_names(h).size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::write_file(folder / "vault.json", c.vault);
        if (c.db) {
            testkit::write_file(folder / "talvero.db", *c.db);
        } else {
            fs::remove(folder / "talvero.db");
        }
        Json r = restore(h, c.name, c.code);
        ASSERT_TRUE(r.contains("err")) << r.dump();
        EXPECT_EQ(r["err"]["code"], c.error_code);
        const std::string message = r["err"]["message"];
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message);
        } else {
            EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << message;
        }
        EXPECT_EQ(bytes(dir.path() / "talvero.db"), live_db);
        EXPECT_EQ(bytes(dir.path() / "vault.json"), live_vault);
        // A folder without its database is not listed.
        EXPECT_EQ(listed_names(h).size(), backups - (c.db ? 0 : 1));
        EXPECT_EQ(state(h), "unlocked");
        EXPECT_EQ(patients(h), d.live);
        expect_no_restore_leftovers(dir.path());
    }

    // Wrong codes share the unlock's count: three more make five in a row.
    testkit::write_file(folder / "vault.json", good_vault);
    testkit::write_file(folder / "talvero.db", good_db);
    for (int i = 2; i <= 4; ++i) EXPECT_EQ(restore(h, d.name, "Rouge-Carmin-77")["err"]["code"], "bad_code") << i;
    Json fifth = restore(h, d.name, "Rouge-Carmin-77");
    EXPECT_EQ(fifth["err"]["code"], "locked_out");
    EXPECT_EQ(fifth["err"]["retryAfterSecs"], 30);
    // Within the wait even the right code is refused before anything is read.
    EXPECT_EQ(restore(h, d.name, kOldCode)["err"]["code"], "locked_out");
    EXPECT_EQ(h.call("vault_status")["ok"]["lockoutSecs"].get<int>() > 0, true);
    EXPECT_EQ(bytes(dir.path() / "talvero.db"), live_db);
    EXPECT_EQ(bytes(dir.path() / "vault.json"), live_vault);
    EXPECT_EQ(patients(h), d.live);
}

// A backup whose database is not a whole store of this program, however it
// was cut or whatever else stands in its place, is refused with the
// unreadable-backup text; the live files and the backup stay as they were.
// A genuine backup of an older version still restores and opens migrated.
TEST(Restore, OnlyAWholeStoreOfThisProgramIsPutBack) {
    testkit::TempDir dir;
    testkit::TempDir other;
    std::string foreign_db;
    {
        // Another practice's store: sound, under another key.
        HostProcess o(other.path(), kStart);
        open_new_store(o, kOldCode);
        add_patient(o, "Ailleurs");
        foreign_db = bytes(other.path() / "sauvegardes" / backup_now(o) / "talvero.db");
    }
    HostProcess h(dir.path(), kStart);
    const Diverged d = diverge(h);
    const fs::path folder = dir.path() / "sauvegardes" / d.name;
    const std::string good_db = bytes(folder / "talvero.db");
    constexpr std::size_t kPage = 4096;
    ASSERT_GT(good_db.size(), 4 * kPage);
    ASSERT_FALSE(fs::exists(folder / "talvero.db-wal"));
    const keys::Key key = backup_key(folder, kOldCode);
    const auto newest = migrations::steps().back().version;

    // Files under the backup's own key that hold no schema of this program.
    testkit::TempDir made;
    keyed_exec(made.path() / "foreign-schema.db", key,
               fmt::format("CREATE TABLE notes (id INTEGER PRIMARY KEY, texte TEXT); PRAGMA user_version = {};", newest));
    keyed_exec(made.path() / "no-version.db", key, "CREATE TABLE notes (id INTEGER PRIMARY KEY, texte TEXT);");
    keyed_exec(made.path() / "tables-missing.db", key,
               fmt::format("CREATE TABLE patients (id TEXT PRIMARY KEY); PRAGMA user_version = {};", newest));

    struct Case {
        std::string what;
        std::string db;
    };
    std::vector<Case> cases;
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{16}, std::size_t{100},
                          std::size_t{511}, std::size_t{512}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                          good_db.size() / 2, good_db.size() - kPage})
        cases.push_back({fmt::format("cut to {} bytes", n), good_db.substr(0, n)});
    cases.push_back({"another practice's store", foreign_db});
    for (const char* f : {"foreign-schema.db", "no-version.db", "tables-missing.db"})
        cases.push_back({f, bytes(made.path() / f)});

    const std::string live_db = bytes(dir.path() / "talvero.db");
    const std::string live_vault = bytes(dir.path() / "vault.json");
    const std::string live_spare = bytes(dir.path() / "vault.json.bak");
    const std::string backup_vault = bytes(folder / "vault.json");
    const auto backups = listed_names(h);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::write_file(folder / "talvero.db", c.db);
        Json r = restore(h, d.name, kOldCode);
        ASSERT_TRUE(r.contains("err")) << r.dump();
        EXPECT_EQ(r["err"]["code"], "backup");
        EXPECT_EQ(r["err"]["message"], "Cette sauvegarde est illisible : la sauvegarde est endommagée.");
        EXPECT_EQ(bytes(dir.path() / "talvero.db"), live_db);
        EXPECT_EQ(bytes(dir.path() / "vault.json"), live_vault);
        EXPECT_EQ(bytes(dir.path() / "vault.json.bak"), live_spare);
        EXPECT_EQ(bytes(folder / "talvero.db"), c.db);
        EXPECT_EQ(bytes(folder / "vault.json"), backup_vault);
        EXPECT_FALSE(fs::exists(folder / "talvero.db-wal"));
        EXPECT_FALSE(fs::exists(folder / "talvero.db-shm"));
        EXPECT_EQ(listed_names(h), backups);
        EXPECT_EQ(state(h), "unlocked");
        EXPECT_EQ(patients(h), d.live);
        expect_no_restore_leftovers(dir.path());
    }

    // A backup an older version made, at an early schema version: found
    // whole as it stands, put back unchanged, brought to the newest schema
    // at its unlock, after the backup made before a migration.
    constexpr std::uint32_t kOld = 5;
    fs::remove(folder / "talvero.db");
    {
        auto opened = db::open(folder / "talvero.db", key.span(), true, migrations::steps().first(kOld), {});
        ASSERT_TRUE(opened.ok()) << db::error_message(opened.error());
    }
    keyed_exec(folder / "talvero.db", key,
               "INSERT INTO patients (id, first_name, last_name) "
               "VALUES ('00000000-0000-4000-8000-000000000001', 'Anne', 'Ancienne');");
    for (const char* f : {"talvero.db-wal", "talvero.db-shm"}) fs::remove(folder / f);
    const std::string old_db = bytes(folder / "talvero.db");
    Json r = restore(h, d.name, kOldCode);
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(bytes(folder / "talvero.db"), old_db);
    EXPECT_EQ(bytes(dir.path() / "talvero.db"), old_db);
    ASSERT_TRUE(h.call("vault_unlock", {{"code", kOldCode}}).contains("ok"));
    const Json listed = patients(h);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["last_name"], "Ancienne");
    EXPECT_EQ(h.call("app_info")["ok"]["schemaVersion"], newest);
    const std::string migrated = fmt::format("_avant-migration-{}-{}", kOld, newest);
    const auto now_listed = listed_names(h);
    EXPECT_EQ(std::count_if(now_listed.begin(), now_listed.end(),
                            [&](const std::string& n) { return n.ends_with(migrated); }),
              1);
    ASSERT_EQ(h.finish(), 0);
    expect_sound(dir.path(), kOldCode);
}

// Killed at each pause point, the host restarts on one whole store: the
// previous one before the replacement began, the backup's once it had.
TEST(Restore, AKillAtAnyPointLeavesOneWholeStore) {
    struct Case {
        std::string point;
        bool restored;
    };
    for (const Case& c : {Case{"verification", false}, Case{"before-restore-backup", false},
                          Case{"between-renames", true}}) {
        SCOPED_TRACE(c.point);
        testkit::TempDir dir;
        Diverged d;
        {
            HostProcess h(dir.path(), kStart);
            d = diverge(h);
            ASSERT_EQ(h.finish(), 0);
        }
        {
            PausedHost p(dir.path(), c.point);
            ASSERT_TRUE(p.host->call("vault_unlock", {{"code", kNewCode}}).contains("ok"));
            p.host->send_line(request("r", "backup_restore", {{"name", d.name}, {"code", kOldCode}}));
            p.wait_until_paused();
        }  // SIGKILL
        fs::remove(dir.path() / ("restore-pause." + c.point));

        HostProcess h(dir.path(), kStart);
        // The first reply comes after the start-up step.
        EXPECT_EQ(state(h), "locked");
        expect_no_restore_leftovers(dir.path());
        const std::string& code = c.restored ? kOldCode : kNewCode;
        const std::string& wrong = c.restored ? kNewCode : kOldCode;
        EXPECT_EQ(h.call("vault_unlock", {{"code", wrong}})["err"]["code"], "bad_code");
        Json opened = h.call("vault_unlock", {{"code", code}});
        ASSERT_TRUE(opened.contains("ok")) << opened.dump();
        EXPECT_EQ(patients(h), c.restored ? d.backed_up : d.live);
        ASSERT_EQ(h.finish(), 0);
        expect_sound(dir.path(), code);
    }
}

TEST(Restore, AnUnlockSentDuringARestoreWaitsForIt) {
    testkit::TempDir dir;
    Diverged d;
    {
        HostProcess h(dir.path(), kStart);
        d = diverge(h);
        ASSERT_EQ(h.finish(), 0);
    }
    PausedHost p(dir.path(), "between-renames");
    HostProcess& h = *p.host;
    // The status answers while the restore and the unlock are both held.
    auto rest = sent_during_restore(p, d.name, "vault_unlock", {{"code", kOldCode}}, "locked");
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0]["id"], "r");
    EXPECT_TRUE(rest[0]["ok"].is_null()) << rest[0].dump();
    EXPECT_EQ(rest[1]["id"], "c");
    EXPECT_TRUE(rest[1].contains("ok")) << rest[1].dump();
    EXPECT_EQ(patients(h), d.backed_up);
}

// Writes of several kinds sent while a restore is held at each point. Before
// the before-restore backup they are answered ok and land in it; from there
// to the last rename the store is locked. Every write answered ok is in the
// before-restore backup, opened afterwards as a store of its own.
TEST(Restore, EveryWriteAnsweredDuringARestoreIsInTheBackupMadeBeforeIt) {
    struct Write {
        std::string id, cmd;
        Json args;
        std::function<bool(HostProcess&)> found;
    };
    auto writes = [](const std::string& patient) {
        return std::vector<Write>{
            {"patient", "patient_create", {{"input", {{"first_name", "Anne"}, {"last_name", "Pendant"}}}},
             [](HostProcess& h) {
                 for (const Json& p : patients(h))
                     if (p["last_name"] == "Pendant") return true;
                 return false;
             }},
            {"note", "consultation_create", {{"patientId", patient}, {"input", {{"consultation_date", "2026-03-10"}}}},
             [patient](HostProcess& h) { return !h.call("consultation_list", {{"patientId", patient}})["ok"].empty(); }},
            {"appointment", "appointment_create",
             {{"input", {{"who", "Anne Pendant"}, {"date", "2026-03-14"}, {"start_time", "09:30"}, {"duration_min", 45}}}},
             [](HostProcess& h) {
                 return !h.call("appointment_list", {{"from", "2026-03-14"}, {"to", "2026-03-14"}})["ok"].empty();
             }},
            {"settings", "mail_advice_set", {{"input", {{"enabled", true}, {"body", "Conseils :\n{conseils}"}}}},
             [](HostProcess& h) { return h.call("mail_advice_get")["ok"]["enabled"] == true; }},
        };
    };
    struct Case {
        std::string point;
        bool written;  // the writes are answered ok, else "locked"
    };
    testkit::TempDir seed;
    Diverged d;
    {
        HostProcess h(seed.path(), kStart);
        d = diverge(h);
        ASSERT_EQ(h.finish(), 0);
    }
    const std::vector<Write> sent = writes(d.live[0]["id"]);
    for (const Case& c : {Case{"verification", true}, Case{"before-restore-backup", false},
                          Case{"between-renames", false}}) {
        SCOPED_TRACE(c.point);
        testkit::TempDir dir;
        copy_folder(seed.path(), dir.path());
        std::map<std::string, bool> answered_ok;
        {
            PausedHost p(dir.path(), c.point);
            HostProcess& h = *p.host;
            ASSERT_TRUE(h.call("vault_unlock", {{"code", kNewCode}}).contains("ok"));
            h.send_line(request("r", "backup_restore", {{"name", d.name}, {"code", kOldCode}}));
            p.wait_until_paused();
            std::vector<std::string> ids;
            for (const Write& w : sent) {
                h.send_line(request(w.id, w.cmd, w.args));
                ids.push_back(w.id);
            }
            for (const Json& reply : replies_until(h, ids)) {
                answered_ok[reply["id"]] = testkit::code_of(reply) == "ok";
                EXPECT_EQ(testkit::code_of(reply), c.written ? "ok" : "locked") << reply.dump();
            }
            fs::remove(p.flag);
            const auto restored = replies_until(h, {"r"});
            ASSERT_EQ(restored.size(), 1u);
            EXPECT_TRUE(restored[0]["ok"].is_null()) << restored[0].dump();
            ASSERT_EQ(h.finish(), 0);
        }
        ASSERT_EQ(answered_ok.size(), sent.size());

        fs::path before;
        for (const auto& e : fs::directory_iterator(dir.path() / "sauvegardes"))
            if (e.path().filename().string().ends_with("_avant-restauration")) before = e.path();
        ASSERT_FALSE(before.empty());
        testkit::TempDir copy;
        for (const auto& e : fs::directory_iterator(before)) fs::copy_file(e.path(), copy.path() / e.path().filename());
        HostProcess b(copy.path(), kStart);
        ASSERT_TRUE(b.call("vault_unlock", {{"code", kNewCode}}).contains("ok"));
        EXPECT_EQ(patients(b).size(), d.live.size() + (answered_ok["patient"] ? 1 : 0));
        for (const Write& w : sent) EXPECT_EQ(w.found(b), answered_ok[w.id]) << w.id;
    }
}

// A code change sent while a restore holds the store waits for it, then
// finds the store locked: nothing is wrapped into the restored key file,
// which opens with the backup's codes only.
TEST(Restore, ACodeChangeSentDuringARestoreWaitsAndLeavesTheRestoredCodes) {
    const std::string backed_up_code = "Gris-Perle-351";  // the collaborator's, in the backup
    const std::string live_code = "Ocre-Sable-640";       // given after the backup
    const std::string sent_code = "Mauve-Lilas-915";      // sent during the restore
    struct Case {
        std::string cmd;
        bool as_titulaire;
    };
    testkit::TempDir seed;
    std::string backup, id;
    {
        HostProcess h(seed.path(), kStart);
        open_new_store(h, kOldCode);
        const Json input = {{"display_name", "Camille Martin"}, {"role", "collaborateur"},
                            {"initials", "CM"},                 {"patients_scope", "read"},
                            {"agenda_scope", "none"},           {"compta_scope", "own"}};
        Json made = h.call("practitioner_create", {{"input", input}, {"pin", backed_up_code}});
        ASSERT_TRUE(made.contains("ok")) << made.dump();
        id = made["ok"]["id"];
        ASSERT_TRUE(h.call("practitioner_confirm_rights", {{"id", id}}).contains("ok"));
        backup = backup_now(h);
        ASSERT_TRUE(h.call("practitioner_reset_code", {{"id", id}, {"code", live_code}}).contains("ok"));
        ASSERT_EQ(h.finish(), 0);
    }
    for (const Case& c : {Case{"practitioner_reset_code", true}, Case{"practitioner_choose_code", false},
                          Case{"practitioner_change_my_pin", false}, Case{"vault_change_code", true}}) {
        SCOPED_TRACE(c.cmd);
        testkit::TempDir dir;
        copy_folder(seed.path(), dir.path());
        // Paused while the store is still open.
        PausedHost p(dir.path(), "verification");
        HostProcess& h = *p.host;
        Json opened = h.call("vault_unlock", {{"code", c.as_titulaire ? kOldCode : live_code}});
        ASSERT_TRUE(opened.contains("ok")) << opened.dump();
        Json args = c.cmd == "practitioner_reset_code"    ? Json{{"id", id}, {"code", sent_code}}
                    : c.cmd == "practitioner_choose_code" ? Json{{"code", sent_code}}
                    : c.cmd == "vault_change_code"        ? Json{{"oldCode", kOldCode}, {"newCode", sent_code}}
                                                          : Json{{"old", live_code}, {"new", sent_code}};
        // The store is still open, and the change has not answered.
        auto rest = sent_during_restore(p, backup, c.cmd, args, "unlocked");
        ASSERT_EQ(rest.size(), 2u);
        for (const Json& reply : rest) {
            if (reply["id"] == "r") {
                EXPECT_TRUE(reply["ok"].is_null()) << reply.dump();
            } else {
                EXPECT_EQ(testkit::code_of(reply), "locked") << reply.dump();
            }
        }
        EXPECT_EQ(state(h), "locked");
        for (const std::string& refused : {sent_code, live_code})
            EXPECT_EQ(h.call("vault_unlock", {{"code", refused}})["err"]["code"], "bad_code") << refused;
        Json back = h.call("vault_unlock", {{"code", backed_up_code}});
        ASSERT_TRUE(back.contains("ok")) << back.dump();
        EXPECT_EQ(h.call("practitioner_state")["ok"]["active"]["id"], id);
        ASSERT_EQ(h.finish(), 0);
        expect_sound(dir.path(), kOldCode);
    }
}

// The backup made before the restore rotates its kind; the one restored
// keeps its place even when it is the oldest beyond the quota.
TEST(Restore, TheRestoredBackupSurvivesTheRotation) {
    struct Case {
        std::string kind;
        int count;
    };
    for (const Case& c : {Case{"avant-restauration", 5}, Case{"quotidienne", 15}}) {
        SCOPED_TRACE(c.kind);
        testkit::TempDir dir;
        HostProcess h(dir.path(), kStart);
        const Diverged d = diverge(h);
        const fs::path store = dir.path() / "sauvegardes";
        std::vector<std::string> made;
        for (int i = 1; i <= c.count; ++i) {
            made.push_back(fmt::format("2026-02-{:02}_080000_{}", i, c.kind));
            fs::create_directory(store / made.back());
            for (const char* f : {"talvero.db", "vault.json"})
                fs::copy_file(store / d.name / f, store / made.back() / f);
        }
        const std::string oldest = made.front();
        Json r = restore(h, oldest, kOldCode);
        ASSERT_TRUE(r.contains("ok")) << r.dump();
        EXPECT_TRUE(contains(listed_names(h), oldest));
        ASSERT_TRUE(h.call("vault_unlock", {{"code", kOldCode}}).contains("ok"));
        EXPECT_EQ(patients(h), d.backed_up);
    }
}

TEST(Restore, ABackupFolderAloneRestoresIntoAnEmptyDataFolder) {
    testkit::TempDir dir;
    testkit::TempDir fresh;
    std::string name;
    Json data;
    {
        HostProcess h(dir.path(), kStart);
        open_new_store(h, kOldCode);
        add_patient(h, "Seul");
        data = patients(h);
        name = backup_now(h);
    }
    fs::create_directories(fresh.path() / "sauvegardes");
    fs::copy(dir.path() / "sauvegardes" / name, fresh.path() / "sauvegardes" / name);
    HostProcess h(fresh.path(), kStart);
    EXPECT_EQ(state(h), "uninitialized");
    ASSERT_TRUE(restore(h, name, kOldCode).contains("ok"));
    EXPECT_EQ(state(h), "locked");
    EXPECT_EQ(listed_names(h), std::vector<std::string>{name});
    ASSERT_TRUE(h.call("vault_unlock", {{"code", kOldCode}}).contains("ok"));
    EXPECT_EQ(patients(h), data);
}
