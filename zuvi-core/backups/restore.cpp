#include "backups/restore.hpp"

#include <utility>
#include <vector>

#include "backups/backup.hpp"
#include "base/fsio.hpp"
#include "base/fsutil.hpp"
#include "db/db.hpp"
#include "vault/keys.hpp"
#include "vault/lockout.hpp"
#include "vault/store.hpp"
#include "vault/vault.hpp"

namespace zuvi::backup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDb = "talvero.db";
constexpr const char* kWal = "talvero.db-wal";
constexpr const char* kShm = "talvero.db-shm";
constexpr const char* kStaged = ".restoring";

// The files a replacement moves into place, in the order of their renames:
// the database first, so that a log is never renamed beside the old one.
constexpr const char* kReplaced[] = {kDb, keys::kVaultFile, kWal};

fs::path staged(const fs::path& data_dir, const char* file) { return data_dir / (std::string(file) + kStaged); }

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}
PauseHook& hook_slot() {
    static PauseHook h;
    return h;
}

// Why a copy under verification did not pass. The key file proved the
// key, so a file it does not read (an empty one too) is damaged like one
// that fails the integrity check; SQLite's own lines went to standard error.
std::string unreadable_reason(const DbError& e) {
    if (e.kind == DbError::Kind::BadKey || e.kind == DbError::Kind::Missing || e.cause == DbError::Cause::Corrupt)
        return "la sauvegarde est endommagée.";
    // A disk that cannot take the copy's verification says so.
    if (const char* trouble = db::cause_text(e.cause)) return trouble;
    if (e.kind == DbError::Kind::Migration) return "sa mise à jour a échoué.";
    return "la sauvegarde est endommagée.";
}

void remove_staged(const fs::path& data_dir) {
    std::error_code ec;
    for (const char* f : kReplaced) fs::remove(staged(data_dir, f), ec);
}

// The renames of a marked replacement, then the spare key file and the
// marker. Safe to run again after a crash at any point: a file already
// renamed has no staged copy left.
std::error_code complete(const fs::path& data_dir) {
    auto& files = fsio::current();
    if (is_file(staged(data_dir, kDb))) {
        // The live log belongs to the database being replaced.
        std::error_code ec;
        fs::remove(data_dir / kWal, ec);
        fs::remove(data_dir / kShm, ec);
    }
    for (const char* f : kReplaced) {
        if (std::string_view(f) == keys::kVaultFile) pause_at("between-renames");
        if (!is_file(staged(data_dir, f))) continue;
        if (auto e = files.rename_over(staged(data_dir, f), data_dir / f)) return e;
    }
    if (auto e = files.sync_dir(data_dir)) return e;
    // No spare copy of the previous key file may survive.
    const fs::path spare = data_dir / keys::kVaultBackupFile;
    if (files.copy_over(data_dir / keys::kVaultFile, spare)) (void)files.remove_file(spare);
    if (auto e = files.remove_file(data_dir / kRestoreMarker)) return e;
    if (auto e = files.sync_dir(data_dir)) return e;
    core::clear_lockout(data_dir);
    return {};
}

}  // namespace

void pause_at(std::string_view point) {
    PauseHook hook;
    {
        std::lock_guard lk(hook_mutex());
        hook = hook_slot();
    }
    if (hook) hook(point);
}

void set_pause_hook(PauseHook hook) {
    std::lock_guard lk(hook_mutex());
    hook_slot() = std::move(hook);
}

std::string error_message(const RestoreError& e) {
    switch (e.kind) {
        case RestoreError::Kind::InvalidName: return "Nom de sauvegarde invalide.";
        case RestoreError::Kind::NotFound: return "Cette sauvegarde est introuvable ou incomplète.";
        case RestoreError::Kind::BadCode: return "Code incorrect pour cette sauvegarde.";
        case RestoreError::Kind::Unreadable: return "Cette sauvegarde est illisible : " + e.text;
        case RestoreError::Kind::TooNew: return e.text;
        case RestoreError::Kind::Io: return "Erreur de restauration : " + e.text;
    }
    return e.text;
}

RestoreError restore_io_error(const std::error_code& ec) { return {RestoreError::Kind::Io, fsutil::error_text(ec)}; }

Result<fs::path, RestoreError> resolve(const fs::path& data_dir, std::string_view name) {
    if (!parse_folder_name(name)) return err(RestoreError{RestoreError::Kind::InvalidName, {}});
    const fs::path folder = data_dir / kFolder / std::string(name);
    if (!is_file(folder / kDb) || !is_file(folder / keys::kVaultFile))
        return err(RestoreError{RestoreError::Kind::NotFound, {}});
    return folder;
}

std::error_code copy_wal(const fs::path& from_dir, const fs::path& to) {
    if (!is_file(from_dir / kWal)) return {};
    return fsio::current().copy_over(from_dir / kWal, to);
}

Result<void, RestoreError> verify(const fs::path& data_dir, std::string_view name, std::string_view code) {
    auto folder = resolve(data_dir, name);
    if (!folder.ok()) return err(std::move(folder.error()));
    const fs::path work = data_dir / kVerificationFolder;
    fsutil::remove_tree_quietly(work);
    std::error_code ec;
    if (!fs::create_directory(work, ec) || ec) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return err(restore_io_error(ec));
    }
    auto checked = [&]() -> Result<void, RestoreError> {
        auto& files = fsio::current();
        for (const char* f : {kDb, keys::kVaultFile})
            if (auto e = files.copy_over(folder.value() / f, work / f)) return err(restore_io_error(e));
        if (auto e = copy_wal(folder.value(), work / kWal)) return err(restore_io_error(e));
        pause_at("verification");

        // The default derivation settings: they only matter for new wraps.
        auto key = keys::unlock_with_code(VaultConfig{work, KdfParams{}}, code);
        if (!key.ok()) {
            if (key.error().kind == keys::KeyError::Kind::BadCode) return err(RestoreError{RestoreError::Kind::BadCode, {}});
            return err(RestoreError{RestoreError::Kind::Unreadable, keys::key_error_message(key.error())});
        }
        // The copy is judged as it stands, read-only: a file that is no whole
        // store of ours is never made into one (an empty file would open as
        // a new store). Only a copy found whole is then brought to the
        // current schema, which shows its steps run.
        auto checked_copy = [&]() -> Result<void, DbError> {
            {
                auto found = db::open_as_found(work / kDb, key.value().span());
                if (!found.ok()) return err(std::move(found.error()));
                ZUVI_TRY(db::integrity_check(*found.value()));
            }
            auto migrated = db::open(work / kDb, key.value().span(), false, nullptr);
            if (!migrated.ok()) return err(std::move(migrated.error()));
            return {};
        }();
        key.value().clear();
        if (!checked_copy.ok()) {
            const DbError& e = checked_copy.error();
            if (e.kind == DbError::Kind::TooNew) return err(RestoreError{RestoreError::Kind::TooNew, db::error_message(e)});
            return err(RestoreError{RestoreError::Kind::Unreadable, unreadable_reason(e)});
        }
        return {};
    }();
    fsutil::remove_tree_quietly(work);
    return checked;
}

Result<void, RestoreError> replace_live(const fs::path& data_dir, std::string_view name) {
    auto folder = resolve(data_dir, name);
    if (!folder.ok()) return err(std::move(folder.error()));
    auto& files = fsio::current();
    auto failed = [&](const std::error_code& e) {
        remove_staged(data_dir);
        return err(restore_io_error(e));
    };
    // Every staged copy is flushed, and its name, before the marker says the
    // renames may start: a crash never finishes a replacement half copied.
    remove_staged(data_dir);
    for (const char* f : {kDb, keys::kVaultFile})
        if (auto e = files.copy_over(folder.value() / f, staged(data_dir, f))) return failed(e);
    if (auto e = copy_wal(folder.value(), staged(data_dir, kWal))) return failed(e);
    if (auto e = files.sync_dir(data_dir)) return failed(e);
    if (auto e = files.write_file_synced(data_dir / kRestoreMarker, std::string(name) + "\n")) {
        (void)files.remove_file(data_dir / kRestoreMarker);
        return failed(e);
    }
    if (auto e = files.sync_dir(data_dir)) return err(restore_io_error(e));
    // A key-file change in flight lands before the renames, never over them.
    auto key_file = keys::lock_key_file(VaultConfig{data_dir, KdfParams{}});
    if (auto e = complete(data_dir)) return err(restore_io_error(e));
    return {};
}

Result<void, std::string> finish_pending(const fs::path& data_dir) {
    fsutil::remove_tree_quietly(data_dir / kVerificationFolder);
    std::error_code ec;
    const auto marker = fs::symlink_status(data_dir / kRestoreMarker, ec);
    if (marker.type() == fs::file_type::not_found) {
        // Copies of a replacement that never reached its marker.
        remove_staged(data_dir);
        return {};
    }
    if (ec) return err(fsutil::error_text(ec));
    if (auto e = complete(data_dir)) return err("Erreur de restauration : " + fsutil::error_text(e));
    return {};
}

}  // namespace zuvi::backup

namespace zuvi::core {

std::mutex& store_mutex(const std::filesystem::path& dir) { return fsio::folder_mutex("store", dir); }

Result<void, CoreError> backup_restore(CoreState& st, std::string_view name, std::string_view code,
                                       std::uint64_t now) {
    // The gate covers the check of the code, so parallel wrong codes (here
    // or at the unlock) are counted one after another.
    LockoutScope gate(st.data_dir, now);
    if (const auto w = gate.wait()) return err(CoreError::locked_out(w));
    // From here to the last rename no unlock reads or writes the files.
    std::unique_lock store(store_mutex(st.data_dir));
    // A copy still being checked (the daily one of an unlock just answered)
    // ends first: it names or sets apart a copy of the store replaced here.
    backup::await_checks(st.data_dir);
    auto verified = backup::verify(st.data_dir, name, code);
    if (!verified.ok()) {
        if (verified.error().kind == RestoreError::Kind::BadCode) return err(gate.count_failure(CoreError::bad_code()));
        return err(CoreError::backup(backup::error_message(verified.error())));
    }
    gate.release();

    std::error_code ec;
    if (keys::vault_exists(st.vault) && std::filesystem::is_regular_file(st.data_dir / "talvero.db", ec)) {
        const LocalStamp stamp = st.clock.stamp();
        // The restored backup keeps its place in the rotation whatever its age.
        const std::vector<std::string> keep = {std::string(name)};
        std::optional<Result<BackupEntry, BackupError>> checked;
        {
            // The backup and the closing in one hold of the session lock: a
            // write that lands after the copy would be lost with the store.
            auto guard = lock_session(st);
            if (guard.session()) {
                auto copied = copy_store(st, guard, BackupKind::before_restore(), stamp);
                if (!copied.ok()) return err(std::move(copied.error()));
                checked.emplace(backup::finish(copied.value(), keep));
                // A copy found damaged is set apart and the restore goes on:
                // it is what puts sound data back.
                if (!checked->ok() && checked->error().kind != BackupError::Kind::Damaged)
                    return err(CoreError::backup(backup::error_message(checked->error())));
                close_session(st, guard);
            }
        }
        if (checked) {
            (void)record_check(st, std::move(*checked));
        } else {
            // A closed store stays closed: every opening waits for the store
            // mutex. Its key is not at hand, so its copy is named unchecked.
            auto made = backup::create(st.data_dir, nullptr, stamp, BackupKind::before_restore(), nullptr, keep);
            if (!made.ok()) return err(CoreError::backup(backup::error_message(made.error())));
        }
        backup::pause_at("before-restore-backup");
    }

    lock(st);
    auto replaced = backup::replace_live(st.data_dir, name);
    if (!replaced.ok()) return err(CoreError::backup(backup::error_message(replaced.error())));
    // The live files are now a backup that passed the restore's own check.
    clear_backup_damage(st);
    return {};
}

}  // namespace zuvi::core
