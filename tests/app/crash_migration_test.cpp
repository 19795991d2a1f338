// The host killed (SIGKILL) while it opens a store written by an older
// version: during the key derivation, the backup taken before the schema
// steps, the steps themselves and the daily backup after them. After each
// kill the store must open with its code at the newest version, pass the
// integrity check and hold every row it held before; a backup the program
// lists is always a whole one, never a half copy.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backups/backup.hpp"
#include "db/db.hpp"
#include "db/migrations.hpp"
#include "replies.hpp"
#include "testkit.hpp"
#include "vault/keys.hpp"
#include "vault/vault.hpp"

namespace fs = std::filesystem;
using namespace zuvi;
using testkit::code_of;
using testkit::HostProcess;
using testkit::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kCode = "Bleu-Cobalt-42";
// Patients, notes and invoices exist; the practitioners step, which rewrites
// the invoices, and the notes' status step are still to come.
constexpr std::uint32_t kOld = 5;
constexpr int kPatients = 3000;

std::uint32_t newest() { return migrations::steps().back().version; }

std::string request(long id, const std::string& cmd, const Json& args) {
    return Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

// The fields every version keeps, table by table, in a fixed order.
constexpr const char* kRowQueries[] = {
    "SELECT id, first_name, last_name, date_of_birth FROM patients ORDER BY id",
    "SELECT id, patient_id, consultation_date, reason, anamnesis_text FROM consultations ORDER BY id",
    "SELECT id, invoice_number, patient_id, amount_cents FROM invoices ORDER BY id",
};

// A connection keyed as db::open keys it, that runs no schema step: for a
// backup or a copy of a killed store, read at the version they stand at.
class RawStore {
public:
    RawStore(const fs::path& file, const keys::Key& key) {
        if (sqlite3_open_v2(file.c_str(), &c_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "open " << file << ": " << sqlite3_errmsg(c_);
            return;
        }
        std::string pragma = "PRAGMA key = \"x'" + keys::to_hex(key.span()) + "'\"";
        EXPECT_EQ(sqlite3_exec(c_, pragma.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        keys::wipe(pragma);
    }
    ~RawStore() { sqlite3_close_v2(c_); }
    RawStore(const RawStore&) = delete;
    RawStore& operator=(const RawStore&) = delete;

    void exec(const std::string& sql) const {
        char* msg = nullptr;
        const int rc = sqlite3_exec(c_, sql.c_str(), nullptr, nullptr, &msg);
        EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : sqlite3_errstr(rc)) << "\n" << sql;
        sqlite3_free(msg);
    }

    // Calls `each` with every row's cells as text ("\x01" for NULL); false
    // when the statement fails.
    template <class F>
    bool each_row(const std::string& sql, F&& each) const {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(c_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(c_);
            return false;
        }
        std::vector<std::string> cells;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            cells.clear();
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* t = sqlite3_column_text(st, i);
                cells.emplace_back(t ? reinterpret_cast<const char*>(t) : "\x01");
            }
            each(cells);
        }
        sqlite3_finalize(st);
        EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(c_);
        return rc == SQLITE_DONE;
    }
    std::string one(const std::string& sql) const {
        std::string out = "<none>";
        bool first = true;
        each_row(sql, [&](const std::vector<std::string>& row) {
            if (first) out = row.at(0);
            first = false;
        });
        return out;
    }
    std::uint32_t version() const { return static_cast<std::uint32_t>(std::stoul(one("PRAGMA user_version"))); }
    std::string integrity() const { return one("PRAGMA integrity_check"); }

    // Per table: its row count and an FNV-1a digest of the kept fields.
    std::vector<std::string> digests() const {
        std::vector<std::string> out;
        for (const char* sql : kRowQueries) {
            std::uint64_t h = 14695981039346656037ull;
            std::size_t count = 0;
            each_row(sql, [&](const std::vector<std::string>& row) {
                ++count;
                for (const auto& cell : row) {
                    for (unsigned char c : cell) h = (h ^ c) * 1099511628211ull;
                    h = (h ^ 0xff) * 1099511628211ull;
                }
            });
            out.push_back(fmt::format("{} rows, {:016x}", count, h));
        }
        return out;
    }

private:
    sqlite3* c_ = nullptr;
};

// A store made by an older version: a key file made by the host, and a
// database at version kOld under the key it holds, filled with a practice's
// files. The rows' digests are what every later state must still hold.
struct OldStore {
    TempDir dir;
    keys::Key key;
    std::string vault;  // the key file's bytes
    std::vector<std::string> rows;
};

void make_old_store(OldStore& s) {
    {
        HostProcess h(s.dir.path(), "2026-12-17T08:00:00");
        ASSERT_TRUE(h.call("vault_create", {{"code", kCode}})["ok"].is_string());
        ASSERT_EQ(code_of(h.call("vault_confirm_create")), "ok");
        ASSERT_EQ(h.finish(), 0);
    }
    auto key = keys::unlock_with_code(VaultConfig{s.dir.path(), KdfParams{}}, kCode);
    ASSERT_TRUE(key.ok());
    s.key = std::move(key.value());
    s.vault = testkit::read_file(s.dir.path() / "vault.json");
    const fs::path db_file = s.dir.path() / "talvero.db";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_file.string() + suffix);
    fs::remove_all(s.dir.path() / backup::kFolder);
    {
        auto opened = db::open(db_file, s.key.span(), true, migrations::steps().first(kOld), {});
        ASSERT_TRUE(opened.ok()) << db::error_message(opened.error());
    }
    RawStore raw(db_file, s.key);
    ASSERT_EQ(raw.version(), kOld);
    // Notes as drafts and long enough texts that the steps rewrite a few
    // megabytes: the kills have a window to land in.
    raw.exec(fmt::format(R"sql(
BEGIN;
INSERT INTO billing_profile (id, practitioner_name, mentions) VALUES (1, 'Durand', 'TVA non applicable, art. 261-4-1° du CGI');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
INSERT INTO patients (id, first_name, last_name, date_of_birth, history_medical)
  SELECT printf('00000000-0000-4000-8000-%012d', i), 'Prénom' || i, 'Nom' || (i * 7919 % {0}),
         printf('19%02d-%02d-%02d', i % 100, i % 12 + 1, i % 28 + 1), replace(hex(zeroblob(150)), '00', 'ab ')
  FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2 * {0})
INSERT INTO consultations (id, patient_id, consultation_date, reason, anamnesis_text, status)
  SELECT printf('10000000-0000-4000-8000-%012d', i), printf('00000000-0000-4000-8000-%012d', (i - 1) % {0} + 1),
         printf('2025-%02d-%02d', i % 12 + 1, i % 28 + 1), 'Lombalgie ' || i,
         replace(hex(zeroblob(100)), '00', 'Douleur ' || i % 10 || ' '), 'draft'
  FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
INSERT INTO invoices (id, year, seq, invoice_number, patient_id, patient_name, consultation_id, issue_date,
                      service_date, act_label, amount_cents, payment_method)
  SELECT printf('20000000-0000-4000-8000-%012d', i), 2025, i, printf('2025-%06d', i),
         printf('00000000-0000-4000-8000-%012d', i), 'Nom ' || i, printf('10000000-0000-4000-8000-%012d', i),
         '2025-06-01', '2025-06-01', 'Consultation', 5000 + i % 3 * 1000, 'cheque'
  FROM n;
COMMIT;
)sql",
                         kPatients));
    s.rows = raw.digests();
    ASSERT_EQ(s.rows.size(), 3u);
    EXPECT_TRUE(s.rows[0].starts_with(fmt::format("{} rows", kPatients))) << s.rows[0];
    EXPECT_TRUE(s.rows[1].starts_with(fmt::format("{} rows", 2 * kPatients))) << s.rows[1];
    EXPECT_TRUE(s.rows[2].starts_with(fmt::format("{} rows", kPatients))) << s.rows[2];
}

// The key file in `folder` is the store's own, or at least opens with the code.
void expect_vault_opens(const fs::path& folder, const OldStore& s) {
    if (testkit::read_file(folder / "vault.json") == s.vault) return;
    EXPECT_TRUE(keys::unlock_with_code(VaultConfig{folder, KdfParams{}}, kCode).ok()) << folder;
}

// Reads a copy of the database files in `folder` (a killed store, a backup),
// so that reading them recovers nothing in place.
struct Snapshot {
    std::uint32_t version = 0;
    std::string integrity;
    std::vector<std::string> rows;
};
Snapshot snapshot(const fs::path& folder, const keys::Key& key) {
    TempDir copy;
    for (const char* f : {"talvero.db", "talvero.db-wal"})
        if (fs::exists(folder / f)) fs::copy_file(folder / f, copy.path() / f);
    RawStore raw(copy.path() / "talvero.db", key);
    return Snapshot{raw.version(), raw.integrity(), raw.digests()};
}

// Every backup the program lists is whole: its store passes the integrity
// check at the version its name gives (a daily one is taken after the
// steps) with every row, beside the store's key file. Anything else in the
// folder is a ".tmp" leftover, which the list ignores. Backups named in
// `seen` were checked before; the names listed are added to it.
void check_backups(const fs::path& dir, const OldStore& s, std::set<std::string>& seen) {
    std::set<std::string> names;
    for (const auto& e : backup::list(dir)) {
        SCOPED_TRACE("backup " + e.name);
        names.insert(e.name);
        if (!seen.insert(e.name).second) continue;
        const auto parsed = backup::parse_folder_name(e.name);
        EXPECT_TRUE(parsed.has_value());
        if (!parsed) continue;
        const fs::path folder = dir / backup::kFolder / e.name;
        const Snapshot snap = snapshot(folder, s.key);
        EXPECT_EQ(snap.integrity, "ok");
        const bool before_steps = parsed->kind.tag == BackupKind::Tag::BeforeMigration;
        EXPECT_EQ(snap.version, before_steps ? parsed->kind.from : newest());
        if (before_steps) {
            EXPECT_EQ(parsed->kind.to, newest());
        }
        EXPECT_EQ(snap.rows, s.rows);
        expect_vault_opens(folder, s);
    }
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir / backup::kFolder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!names.count(name)) {
            EXPECT_TRUE(name.ends_with(".tmp")) << "neither listed nor a leftover: " << name;
        }
    }
}

bool any_backup_started(const fs::path& dir) {
    std::error_code ec;
    return !fs::is_empty(dir / backup::kFolder, ec) && !ec;
}

// Waits until the backup before the steps has begun (the first write of the
// opening); false when it never did within a minute, a hang guard only.
bool await_backup(const fs::path& dir) {
    const auto give_up = Clock::now() + std::chrono::minutes(1);
    while (!any_backup_started(dir)) {
        if (Clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// After an opening that finished, the host closed: the store stands at the
// newest version, whole, with every row, and a whole backup of its old
// version is listed with no leftover beside it.
void expect_migrated_store(const fs::path& dir, const OldStore& s, std::set<std::string>& seen) {
    RawStore raw(dir / "talvero.db", s.key);
    EXPECT_EQ(raw.version(), newest());
    EXPECT_EQ(raw.integrity(), "ok");
    EXPECT_EQ(raw.digests(), s.rows);
    expect_vault_opens(dir, s);
    check_backups(dir, s, seen);
    const std::string first = "_" + backup::kind_name(BackupKind::before_migration(kOld, newest()));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const std::string& n) { return n.ends_with(first); }))
        << "no backup of the store as it was";
    // The opening's own backup rotation clears what a killed copy left.
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir / backup::kFolder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        EXPECT_FALSE(it->path().filename().string().ends_with(".tmp")) << it->path();
}

// A host opens the store with its code, then closes.
void reopen(const fs::path& dir, const std::string& clock) {
    HostProcess h(dir, clock);
    Json r = h.call("vault_unlock", {{"code", kCode}});
    ASSERT_EQ(code_of(r), "ok") << r.dump();
    ASSERT_EQ(h.finish(), 0);
}

void copy_store(const fs::path& from, const fs::path& to) { fs::copy(from, to, fs::copy_options::recursive); }

}  // namespace

TEST(CrashDuringMigration, AKillAtAnyPointOfTheOpeningLeavesTheOldOrTheNewStoreWhole) {
    OldStore old;
    ASSERT_NO_FATAL_FAILURE(make_old_store(old));

    // One opening measured: from the request to the first backup file, and
    // to the reply. The kills are spread over that span.
    std::chrono::microseconds to_backup{}, to_reply{};
    {
        TempDir dir;
        copy_store(old.dir.path(), dir.path());
        {
            HostProcess h(dir.path(), "2026-12-17T09:00:00");
            const auto start = Clock::now();
            h.send_line(request(1, "vault_unlock", {{"code", kCode}}));
            ASSERT_TRUE(await_backup(dir.path()));
            to_backup = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            Json r = h.read_line();
            to_reply = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            ASSERT_EQ(code_of(r), "ok") << r.dump();
            ASSERT_EQ(h.finish(), 0);
        }
        std::set<std::string> seen;
        expect_migrated_store(dir.path(), old, seen);
    }
    const auto window = std::max(to_reply - to_backup, std::chrono::microseconds(1000));
    std::printf("opening: first backup file after %lld ms, reply after %lld ms\n",
                static_cast<long long>(to_backup.count() / 1000), static_cast<long long>(to_reply.count() / 1000));

    std::mt19937 rng(20261218);
    const int rounds = 6;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        copy_store(old.dir.path(), dir.path());
        // Round 0 during the key derivation; the others spread over the
        // backup, the steps and the daily backup, a little past the reply.
        std::chrono::microseconds delay{};
        {
            HostProcess h(dir.path(), fmt::format("2026-12-17T10:{:02}:00", 2 * round));
            h.send_line(request(1, "vault_unlock", {{"code", kCode}}));
            if (round == 0) {
                delay = to_backup / 2;
                std::this_thread::sleep_for(delay);
            } else {
                ASSERT_TRUE(await_backup(dir.path()));
                const double at = (round - 1 + std::uniform_real_distribution<double>(0, 1)(rng)) / (rounds - 1);
                delay = std::chrono::microseconds(static_cast<long long>(window.count() * at * 1.1));
                std::this_thread::sleep_for(delay);
            }
            kill(h.pid(), SIGKILL);
        }  // reaped

        // As the kill left it: a store at the old version, the newest or a
        // step between, whole and with every row; only whole backups listed.
        const Snapshot left = snapshot(dir.path(), old.key);
        EXPECT_EQ(left.integrity, "ok");
        EXPECT_GE(left.version, kOld);
        EXPECT_LE(left.version, newest());
        EXPECT_EQ(left.rows, old.rows);
        expect_vault_opens(dir.path(), old);
        std::set<std::string> checked;
        check_backups(dir.path(), old, checked);
        std::printf("round %d: killed %lld ms %s; store at version %u, %zu backup(s) listed\n", round,
                    static_cast<long long>(delay.count() / 1000),
                    round == 0 ? "after the request" : "after the first backup file", left.version, checked.size());

        // The next opening finishes the work.
        ASSERT_NO_FATAL_FAILURE(reopen(dir.path(), fmt::format("2026-12-17T10:{:02}:00", 2 * round + 1)));
        expect_migrated_store(dir.path(), old, checked);
    }
}

// Killed as soon as its backup before the steps is there under its name, the
// opening left the store at its old version; opened again at once, in that
// same second, the store takes that backup as its own and is brought to the
// newest version with every row.
TEST(CrashDuringMigration, AnOpeningKilledOnceItsBackupIsMadeOpensAgainInTheSameSecond) {
    TempDir dir;
    const fs::path db_file = dir.path() / "talvero.db";
    // A key file of quick derivation: the second opening reads its clock
    // within the second it was set to, whatever the machine's load.
    const VaultConfig quick{dir.path(), KdfParams{64, 1, 1}};
    auto made = keys::create_vault(quick, kCode);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(keys::write_vault(quick, made.value().vault).ok());
    const keys::Key& key = made.value().key;
    {
        auto opened = db::open(db_file, key.span(), true, migrations::steps().first(kOld), {});
        ASSERT_TRUE(opened.ok()) << db::error_message(opened.error());
    }
    std::vector<std::string> rows;
    {
        RawStore raw(db_file, key);
        raw.exec(R"sql(
INSERT INTO patients (id, first_name, last_name) VALUES ('00000000-0000-4000-8000-000000000001', 'Anne', 'Durand');
INSERT INTO consultations (id, patient_id, consultation_date, reason, status)
  VALUES ('10000000-0000-4000-8000-000000000001', '00000000-0000-4000-8000-000000000001', '2025-06-01', 'Lombalgie', 'draft');
)sql");
        rows = raw.digests();
    }

    const std::string when = "2026-12-17T09:00:00";
    const fs::path flag = dir.path() / "backup-pause.migration-backup-made";
    {
        ::setenv("ZUVI_TEST_BACKUP_PAUSE", "migration-backup-made", 1);
        HostProcess h(dir.path(), when);
        ::unsetenv("ZUVI_TEST_BACKUP_PAUSE");
        h.send_line(request(1, "vault_unlock", {{"code", kCode}}));
        const auto give_up = Clock::now() + std::chrono::minutes(1);  // a hang guard only
        while (!fs::exists(flag) && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(fs::exists(flag)) << "the opening never made its backup";
        kill(h.pid(), SIGKILL);
    }
    fs::remove(flag);
    const auto left = backup::list(dir.path());
    ASSERT_EQ(left.size(), 1u);
    const std::string name = left.front().name;
    EXPECT_TRUE(name.ends_with("_" + backup::kind_name(BackupKind::before_migration(kOld, newest())))) << name;
    EXPECT_EQ(snapshot(dir.path(), key).version, kOld);

    // Again at the very instant the killed opening named its backup by.
    const std::string again = when.substr(0, 11) + name.substr(11, 2) + ":" + name.substr(13, 2) + ":" +
                              name.substr(15, 2);
    {
        HostProcess h(dir.path(), again);
        ASSERT_EQ(code_of(h.set_clock(again)), "ok");
        Json r = h.call("vault_unlock", {{"code", kCode}});
        ASSERT_EQ(code_of(r), "ok") << r.dump();
        ASSERT_EQ(h.finish(), 0);
    }
    RawStore raw(db_file, key);
    EXPECT_EQ(raw.version(), newest());
    EXPECT_EQ(raw.integrity(), "ok");
    EXPECT_EQ(raw.digests(), rows);
    // The backup is the store as it was before the steps, whole.
    const Snapshot backed_up = snapshot(dir.path() / backup::kFolder / name, key);
    EXPECT_EQ(backed_up.version, kOld);
    EXPECT_EQ(backed_up.integrity, "ok");
    EXPECT_EQ(backed_up.rows, rows);
}
