#pragma once
// The backup store: one folder of "sauvegardes" per backup, holding copies of
// talvero.db, vault.json and a non-empty write-ahead log. This layer holds no
// lock; its callers decide (core::create_backup holds the session lock).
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
    enum class Kind { AlreadyExists, MissingFile, Io, Prepare };
    Kind kind = Kind::Io;
    std::string text;  // MissingFile: the file name; Io: the system's text; Prepare: the DbError text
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
// Only the canonical form of a backup folder name is accepted.
std::optional<ParsedName> parse_folder_name(std::string_view name);

// The whole message of a backup failure.
std::string error_message(const BackupError& e);

Json entry_json(const BackupEntry& e);

// Runs once before anything is copied (a WAL checkpoint of the open store).
using Prepare = std::function<Result<void, DbError>()>;

// Assembles a new backup under "<name>.tmp", flushes its files and folder,
// renames it and flushes "sauvegardes", all through fsio::current(). A failed
// flush fails the backup and leaves no folder under the final name.
// Does not rotate: callers call prune(), keeping the new backup, after a success.
[[nodiscard]] Result<BackupEntry, BackupError> create(const std::filesystem::path& data_dir, const Prepare& prepare,
                                                      const LocalStamp& stamp, const BackupKind& kind);
// Every valid backup, newest first. Never fails.
std::vector<BackupEntry> list(const std::filesystem::path& data_dir);
bool has_today(const std::filesystem::path& data_dir, std::string_view date);
// Removes leftover ".tmp" folders and the oldest backups beyond each kind's
// quota. The backups named in `keep` (the one just made, the one being
// restored) are never removed and take their kind's first places.
void prune(const std::filesystem::path& data_dir, const std::vector<std::string>& keep = {}) noexcept;

// "PRAGMA wal_checkpoint(TRUNCATE);" on the connection, directly.
[[nodiscard]] Result<void, DbError> checkpoint_wal(sqlite3* conn);

// The step db::open runs before pending migrations of an existing file:
// a "before migration" backup when a context is given and `from` > 0.
[[nodiscard]] Result<void, DbError> before_migration(const std::optional<db::MigrationBackup>& context,
                                                     sqlite3* conn, std::uint32_t from, std::uint32_t to);

}  // namespace backup

namespace core {

// A backup of the open store, then rotation. Takes the session lock itself
// for the whole copy: the caller must not hold it. Locked without a store;
// Backup(text) when the copy failed. The rotation that follows keeps the new
// backup and those named in `keep` (the one a restore puts back).
[[nodiscard]] Result<BackupEntry, CoreError> create_backup(CoreState& st, const BackupKind& kind,
                                                           const LocalStamp& stamp,
                                                           const std::vector<std::string>& keep = {});
// The same under the session lock the caller holds in `held`.
[[nodiscard]] Result<BackupEntry, CoreError> create_backup(CoreState& st, SessionGuard& held, const BackupKind& kind,
                                                           const LocalStamp& stamp,
                                                           const std::vector<std::string>& keep = {});
// A manual backup stamped now.
[[nodiscard]] Result<BackupEntry, CoreError> backup_now(CoreState& st);
// "sauvegardes" of the data folder, created when missing (failure ignored).
std::filesystem::path backups_folder(const CoreState& st);
// The text of the last failed daily backup. Takes the backup-status mutex briefly.
std::optional<std::string> backup_status(CoreState& st);
std::vector<BackupEntry> backup_list(const CoreState& st);

}  // namespace core
}  // namespace zuvi
