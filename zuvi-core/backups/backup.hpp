#pragma once
// The backup store: one folder of "sauvegardes" per backup, holding copies of
// talvero.db, vault.json and a non-empty write-ahead log. Every copy is
// checked (opened read-only as found, then SQLite's integrity check, what a
// restore demands) before it gets its name and a place in the rotation; a
// copy that fails is set apart as "<name>.endommagee", never listed, so it
// never pushes a sound backup out. This layer takes no lock of the store;
// its callers decide (core::create_backup holds the session lock for the
// copy, not for the check).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core.hpp"
#include "db/db.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "vault/keys.hpp"

struct sqlite3;

namespace zuvi {

struct BackupKind {
    enum class Tag { Daily, Manual, BeforeMigration, BeforeRestore, BeforeDeletion };
    Tag tag = Tag::Manual;
    std::uint32_t from = 0;  // BeforeMigration only
    std::uint32_t to = 0;

    static BackupKind daily() { return {Tag::Daily, 0, 0}; }
    static BackupKind manual() { return {Tag::Manual, 0, 0}; }
    static BackupKind before_migration(std::uint32_t f, std::uint32_t t) { return {Tag::BeforeMigration, f, t}; }
    static BackupKind before_restore() { return {Tag::BeforeRestore, 0, 0}; }
    static BackupKind before_deletion() { return {Tag::BeforeDeletion, 0, 0}; }
};

struct BackupEntry {
    std::string name;
    std::string date;
    std::string time;
    std::string kind;
    std::uint64_t size_bytes = 0;
};

struct BackupError {
    enum class Kind { AlreadyExists, MissingFile, Io, Prepare, Damaged };
    Kind kind = Kind::Io;
    // MissingFile: the file name; Io: the system's text; Prepare: the DbError
    // text; Damaged: the name the copy would have had.
    std::string text;
    std::string sound{};  // Damaged: the newest backup found sound, or empty
};

namespace backup {

inline constexpr const char* kFolder = "sauvegardes";

// A stamp from a date "AAAA-MM-JJ" (digits 4-2-2) and a time of 6 digits;
// nothing when either misses that form. No range check of the values.
std::optional<LocalStamp> make_stamp(std::string_view date, std::string_view time);

std::string kind_name(const BackupKind& k);
std::optional<BackupKind> parse_kind(std::string_view word);
struct ParsedName {
    LocalStamp stamp;
    BackupKind kind;
};
// "<date>_<time>_<kind>", the name of a backup's folder.
std::string folder_name(const LocalStamp& stamp, const BackupKind& kind);
// Only the canonical form of a backup folder name is accepted.
std::optional<ParsedName> parse_folder_name(std::string_view name);

// The whole message of a backup failure.
std::string error_message(const BackupError& e);

Json entry_json(const BackupEntry& e);

// Runs once before anything is copied (a WAL checkpoint of the open store).
using Prepare = std::function<Result<void, DbError>()>;

inline constexpr std::string_view kDamagedSuffix = ".endommagee";

// The live files copied under "<name>.tmp" and flushed: not yet a backup.
// Only finish() names it, after its check. While it exists its name counts
// as taken and its folder is no leftover to the rotation; dropped unfinished
// (a failure, a stopped job), its folder is removed.
class Copy {
public:
    Copy(Copy&& other) noexcept;
    Copy& operator=(Copy&&) = delete;
    Copy(const Copy&) = delete;
    ~Copy();
    const std::string& name() const { return name_; }

private:
    Copy(std::filesystem::path data_dir, std::string name, std::optional<keys::Key> key);
    friend Result<Copy, BackupError> copy(const std::filesystem::path&, const Prepare&, const LocalStamp&,
                                          const BackupKind&, const keys::Key*);
    friend Result<BackupEntry, BackupError> finish(Copy&, const std::vector<std::string>&);
    std::filesystem::path data_dir_;
    std::string name_;
    std::optional<keys::Key> key_;
    bool pending_ = true;  // registered and not yet named
};

// Checks the live files and the name, runs `prepare`, then copies the files
// into "<name>.tmp" and flushes them and the folder, all through
// fsio::current(). `key` is the store's key, which the check of finish()
// opens the copy with; null only where none is at hand (the before-restore
// copy of a locked store), and such a copy is named unchecked.
[[nodiscard]] Result<Copy, BackupError> copy(const std::filesystem::path& data_dir, const Prepare& prepare,
                                             const LocalStamp& stamp, const BackupKind& kind, const keys::Key* key);
// Checks the copy (read-only: db::open_as_found, then the integrity check).
// Sound: renames it to its name, flushes "sauvegardes" and rotates, keeping
// it and those in `keep`. Damaged: sets it apart, rotates only the copies
// set apart, and fails with Damaged naming the newest sound backup. Takes
// no lock; may run on any thread, while other work uses the store.
[[nodiscard]] Result<BackupEntry, BackupError> finish(Copy& c, const std::vector<std::string>& keep);
// copy() then finish(): the one way a backup is made.
[[nodiscard]] Result<BackupEntry, BackupError> create(const std::filesystem::path& data_dir, const Prepare& prepare,
                                                      const LocalStamp& stamp, const BackupKind& kind,
                                                      const keys::Key* key, const std::vector<std::string>& keep = {});
// Waits until no copy of `data_dir` is between copy() and its end.
void await_checks(const std::filesystem::path& data_dir);
// The newest listed backup that passes the check under `key` (checked once
// per process and kept in memory), or nothing. Backups under another key
// are passed over.
std::optional<BackupEntry> newest_sound(const std::filesystem::path& data_dir, const keys::Key& key);

// Every valid backup, newest first. Never fails.
std::vector<BackupEntry> list(const std::filesystem::path& data_dir);
// A daily backup of `date` is listed or being checked.
bool has_today(const std::filesystem::path& data_dir, std::string_view date);
// Removes leftover ".tmp" folders (not those of copies under way), the oldest
// backups beyond each kind's quota, and of the copies set apart all but the
// newest of each kind. The backups named in `keep` (the one just made, the
// one being restored) are never removed and take their kind's first places.
void prune(const std::filesystem::path& data_dir, const std::vector<std::string>& keep = {}) noexcept;

// "PRAGMA wal_checkpoint(TRUNCATE);" on the connection, directly.
[[nodiscard]] Result<void, DbError> checkpoint_wal(sqlite3* conn);

// The step db::open runs before pending migrations of an existing file:
// a "before migration" backup, checked under `key`, when a context is given
// and `from` > 0. A backup of that name that equals the live files byte for
// byte is the one an opening stopped before its steps left: it is taken.
[[nodiscard]] Result<void, DbError> before_migration(const std::optional<db::MigrationBackup>& context,
                                                     sqlite3* conn, std::uint32_t from, std::uint32_t to,
                                                     const keys::Key& key);

}  // namespace backup

namespace core {

// A backup of the open store: the copy under the session lock, which it
// takes itself (the caller must not hold it), then the check and the
// rotation off it. Locked without a store; Backup(text) when the copy failed
// or was found damaged (the text then says so and names the newest sound
// backup, as backup_damage does). The rotation keeps the new backup and
// those named in `keep` (the one a restore puts back).
[[nodiscard]] Result<BackupEntry, CoreError> create_backup(CoreState& st, const BackupKind& kind,
                                                           const LocalStamp& stamp,
                                                           const std::vector<std::string>& keep = {});
// The copy alone, under the session lock the caller holds in `held`; the
// caller then calls finish_backup, with or without the lock.
[[nodiscard]] Result<backup::Copy, CoreError> copy_store(CoreState& st, SessionGuard& held, const BackupKind& kind,
                                                         const LocalStamp& stamp);
// The check and naming of a copy (backup::finish), then record_check.
[[nodiscard]] Result<BackupEntry, CoreError> finish_backup(CoreState& st, backup::Copy& c,
                                                           const std::vector<std::string>& keep = {});
// Records what the check of a copy of the live store found, for
// backup_damage, and turns a failure into Backup with its text. Takes the
// backup-status mutex briefly: never call it under the session lock.
[[nodiscard]] Result<BackupEntry, CoreError> record_check(CoreState& st, Result<BackupEntry, BackupError> done);
// As create_backup, for a caller that does not wait for the outcome (the
// daily backup at unlock): the copy now, the check after the command's reply
// (core::after_reply), then `done` with the outcome and whether the copy was
// found damaged. A failed copy calls `done` at once.
void create_backup_after_reply(
    CoreState& st, const BackupKind& kind, const LocalStamp& stamp,
    std::function<void(const Result<BackupEntry, CoreError>&, bool damaged)> done = {});
// A manual backup stamped now.
[[nodiscard]] Result<BackupEntry, CoreError> backup_now(CoreState& st);
// "sauvegardes" of the data folder, created when missing (failure ignored).
std::filesystem::path backups_folder(const CoreState& st);
// The text of the last failed daily backup. Takes the backup-status mutex briefly.
std::optional<std::string> backup_status(CoreState& st);
// What the last check of a copy of the live store found, when it found it
// damaged: the French text and the name of the newest sound backup (empty
// when none). Cleared by a copy that passes and by a restore.
struct BackupDamage {
    std::string message;
    std::string sound;
};
std::optional<BackupDamage> backup_damage(CoreState& st);
// Forgets a damage found (the live files were replaced).
void clear_backup_damage(CoreState& st);
std::vector<BackupEntry> backup_list(const CoreState& st);

}  // namespace core
}  // namespace zuvi
