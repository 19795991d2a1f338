#pragma once
// Putting a backup back in place of the live talvero.db and vault.json.
//
// The backup is first opened with its code on a copy ("verification.tmp"),
// then the live pair is backed up, the session closed and the files
// replaced. The replacement is all or nothing across a crash: flushed
// ".restoring" copies, then a marker file, the renames, and the marker
// removed last; finish_pending() completes a marked replacement at start-up.
//
// Locks: core::backup_restore holds the lock-out gate through the check of
// the code, and store_mutex() from the verification to the end of the
// replacement; inside it, the before-restore backup of an open store and the
// closing of its session share one hold of the session lock. Every opening
// of the store and every write of the key file takes store_mutex() too.
// Order: lock-out gate, store mutex, key-file lock, session mutex.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "base/core.hpp"
#include "base/result.hpp"

namespace zuvi {

struct RestoreError {
    enum class Kind { InvalidName, NotFound, BadCode, Unreadable, TooNew, Io };
    Kind kind = Kind::Io;
    std::string text;  // Unreadable, TooNew, Io
};

namespace backup {

inline constexpr const char* kVerificationFolder = "verification.tmp";
inline constexpr const char* kRestoreMarker = "restauration.en-cours";

std::string error_message(const RestoreError& e);
RestoreError restore_io_error(const std::error_code& ec);

// The backup's folder; InvalidName unless the name is a canonical backup
// name, NotFound unless both its files are there.
[[nodiscard]] Result<std::filesystem::path, RestoreError> resolve(const std::filesystem::path& data_dir,
                                                                  std::string_view name);
// Opens a copy of the backup with the code and checks its integrity. The
// live files are not touched.
[[nodiscard]] Result<void, RestoreError> verify(const std::filesystem::path& data_dir, std::string_view name,
                                                std::string_view code);
// Replaces the live pair (and log) with the backup's. The caller has closed
// the session and holds store_mutex().
[[nodiscard]] Result<void, RestoreError> replace_live(const std::filesystem::path& data_dir, std::string_view name);
// The backup's talvero.db-wal into `to`, flushed, whatever its length; no
// log, nothing copied.
std::error_code copy_wal(const std::filesystem::path& from_dir, const std::filesystem::path& to);

// At start-up, before any command: completes a replacement whose marker is
// there, else drops ".restoring" leftovers of an interrupted one and the
// verification folder. An error leaves the marker for the next start.
[[nodiscard]] Result<void, std::string> finish_pending(const std::filesystem::path& data_dir);

// Test-only pause points of the restore ("verification",
// "before-restore-backup", "between-renames") and of every backup
// ("backup-check", before a copy's check; "migration-backup-made", once the
// backup before the schema steps is there). The hook runs on that work's
// thread with its locks held; empty by default, and only the test host
// (zuvi-host) ever installs one.
using PauseHook = std::function<void(std::string_view point)>;
void set_pause_hook(PauseHook hook);
// Runs the hook, if any, at `point`.
void pause_at(std::string_view point);

}  // namespace backup

namespace core {

// The mutex shared by the restore and every opening of the store in `dir`.
std::mutex& store_mutex(const std::filesystem::path& dir);

// Checks the named backup with its opening code (under the unlock's
// lock-out), backs up the live store, closes the session and puts the
// backup in place. The store is locked afterwards.
[[nodiscard]] Result<void, CoreError> backup_restore(CoreState& st, std::string_view name, std::string_view code,
                                                     std::uint64_t now);

}  // namespace core
}  // namespace zuvi
