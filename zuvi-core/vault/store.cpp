#include "vault/store.hpp"

#include <atomic>
#include <filesystem>

#include "accounting/accounting.hpp"
#include "db/activity.hpp"
#include "backups/backup.hpp"
#include "backups/restore.hpp"
#include "vault/lockout.hpp"
#include "mail/mail.hpp"
#include "vault/vault.hpp"

namespace zuvi::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnusableProfile =
    "Ce profil n'est pas utilisable aujourd'hui : fermé, désactivé ou droits à relire par le titulaire.";
// The first-start screen's way to a backup is « J'ai déjà une sauvegarde ».
constexpr const char* kDataLeftInFolder =
    "Des données existent déjà dans ce dossier : utilisez « J'ai déjà une sauvegarde » pour les retrouver.";

fs::path db_path(const CoreState& st) { return st.data_dir / "talvero.db"; }

// Present, or not known to be absent: a folder that cannot be looked into
// counts as holding the file.
bool entry_present(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// A creation writes only into an empty place: over a key file, its copy (the
// only way left into a database whose vault.json was lost) or a database it
// would then fail to open, it would destroy what cannot be made again.
std::optional<CoreError> refuse_creation_here(const CoreState& st) {
    if (keys::vault_exists(st.vault)) return CoreError::already_exists();
    if (entry_present(db_path(st)) || entry_present(st.vault.dir / keys::kVaultBackupFile))
        return CoreError::already_exists(kDataLeftInFolder);
    return std::nullopt;
}

// Puts a session in the slot; a session found there is closed and wiped first.
void publish(CoreState& st, keys::Key& key, std::unique_ptr<db::Db> db) {
    // The session's marks (a follow-up done, a reminder sent…) are dated by
    // the same clock as today, which a test may move.
    (void)db->set_clock(st.clock.epoch_seconds);
    static std::atomic<std::uint64_t> openings{0};
    auto guard = lock_session(st);
    if (guard.slot() && st.session_closed) st.session_closed();
    guard.slot().reset();
    guard.slot().emplace();
    key.move_into(guard.slot()->key);
    guard.slot()->db = std::move(db);
    guard.slot()->serial = ++openings;
}

void set_backup_error(CoreState& st, std::optional<std::string> value) {
    std::lock_guard lk(st.backup_error_mutex);
    st.backup_error = std::move(value);
}

// The first opening of a day makes a daily backup; its failure is recorded,
// never returned. Its check runs after the unlock's reply: a copy found
// damaged is told by core::backup_damage, not as a failed backup.
void daily_backup(CoreState& st) {
    const LocalStamp stamp = st.clock.stamp();
    if (backup::has_today(st.data_dir, stamp.date)) {
        set_backup_error(st, std::nullopt);
        return;
    }
    create_backup_after_reply(st, BackupKind::daily(), stamp,
                              [&st](const Result<BackupEntry, CoreError>& made, bool damaged) {
                                  std::optional<std::string> status;
                                  if (!made.ok() && !damaged) status = error_message(made.error());
                                  set_backup_error(st, std::move(status));
                              });
}

// Opens the existing store with a pre-migration backup context.
Result<std::unique_ptr<db::Db>, CoreError> open_existing(CoreState& st, const keys::Key& key) {
    const LocalStamp stamp = st.clock.stamp();
    std::optional<db::MigrationBackup> context = db::MigrationBackup{st.data_dir, stamp};
    auto opened = db::open(db_path(st), key.span(), false,
                           [context, &key](sqlite3* conn, std::uint32_t from, std::uint32_t to) {
                               return backup::before_migration(context, conn, from, to, key);
                           });
    if (!opened.ok()) return err(from_opening_error(opened.error()));
    return std::move(opened.value());
}

void remove_store_files(const CoreState& st) {
    std::error_code ec;
    for (const char* f : {"talvero.db", "talvero.db-wal", "talvero.db-shm"}) fs::remove(st.data_dir / f, ec);
}

}  // namespace

const char* vault_state_text(VaultState s) {
    switch (s) {
        case VaultState::Uninitialized: return "uninitialized";
        case VaultState::Locked: return "locked";
        case VaultState::Unlocked: return "unlocked";
    }
    return "locked";
}

Json to_json(const VaultStatus& s) {
    Json j = Json::object();
    j["state"] = vault_state_text(s.state);
    j["lockoutSecs"] = s.lockout_secs;
    return j;
}

const char* opening_trouble(DbError::Cause cause) {
    switch (cause) {
        case DbError::Cause::DiskFull: return "Le disque est plein : libérez de la place, puis ouvrez de nouveau Talvero Zuvi.";
        case DbError::Cause::ReadOnly:
            return "Le dossier des données est en lecture seule : rendez-le modifiable, puis ouvrez de nouveau Talvero "
                   "Zuvi.";
        case DbError::Cause::Io:
            return "Le disque n'a pas pu être lu ou écrit : vérifiez-le, puis ouvrez de nouveau Talvero Zuvi.";
        case DbError::Cause::Busy:
            return "Le fichier de données est utilisé par un autre programme : fermez-le, puis ouvrez de nouveau "
                   "Talvero Zuvi.";
        case DbError::Cause::Corrupt:
        case DbError::Cause::Other: break;
    }
    return nullptr;
}

CoreError from_db_error(const DbError& e) {
    if (e.kind == DbError::Kind::Missing) return CoreError::data_missing();
    if (const char* trouble = opening_trouble(e.cause)) return CoreError::internal(trouble);
    return CoreError::internal(db::error_message(e));
}

CoreError from_opening_error(const DbError& e) {
    // The key file's wrapping proved the key: a file it does not read, or one
    // SQLite finds damaged, is a damaged store, never a wrong code.
    if (e.kind == DbError::Kind::BadKey || e.cause == DbError::Cause::Corrupt)
        return CoreError::data_missing("Le fichier de données est endommagé. Restaurez une sauvegarde.");
    return from_db_error(e);
}

CoreError from_domain_error(DomainError e) {
    switch (e.kind) {
        case DomainError::Kind::Invalid: return CoreError::invalid(std::move(e.text));
        case DomainError::Kind::NotFound: return CoreError::not_found();
        case DomainError::Kind::Database: return CoreError::internal(std::move(e.text));
    }
    return CoreError::internal(std::move(e.text));
}

VaultStatus vault_status(CoreState& st, std::uint64_t now) {
    VaultStatus out;
    bool open = false;
    {
        auto guard = lock_session(st);
        open = guard.session() != nullptr;
    }
    if (open)
        out.state = VaultState::Unlocked;
    else
        out.state = keys::vault_exists(st.vault) ? VaultState::Locked : VaultState::Uninitialized;
    out.lockout_secs = current_wait(st.data_dir, now);
    return out;
}

Result<std::string, CoreError> create_vault(CoreState& st, std::string_view code) {
    if (auto refused = refuse_creation_here(st)) return err(std::move(*refused));
    auto made = keys::create_vault(st.vault, code);
    if (!made.ok()) return err(from_key_error(made.error()));
    std::string recovery = made.value().recovery_key;
    auto fresh = std::make_shared<PendingVault>(std::move(made.value()));
    std::shared_ptr<PendingVault> old;
    {
        std::lock_guard lk(st.pending_mutex);
        old = std::move(st.pending);
        st.pending = std::move(fresh);
    }
    // `old` wipes its key as it goes.
    return recovery;
}

Result<void, CoreError> confirm_create(CoreState& st) {
    std::shared_ptr<PendingVault> pending;
    {
        std::lock_guard lk(st.pending_mutex);
        pending = std::move(st.pending);
    }
    if (!pending) return err(CoreError::nothing_to_confirm());
    // No restore replaces the files while they are made and opened.
    std::lock_guard store(store_mutex(st.data_dir));
    {
        // Nothing that appeared meanwhile is ever written over.
        auto key_file = keys::lock_key_file(st.vault);
        if (auto refused = refuse_creation_here(st)) return err(std::move(*refused));
        auto written = keys::write_vault(st.vault, pending->vault);
        if (!written.ok()) return err(from_key_error(written.error()));
    }
    const bool db_existed = entry_present(db_path(st));
    auto opened = db::open(db_path(st), pending->key.span(), true, nullptr);
    if (!opened.ok()) {
        // The key files are this call's own (it refused to start over any);
        // a database that appeared meanwhile is not.
        keys::remove_vault(st.vault);
        if (!db_existed) remove_store_files(st);
        return err(from_db_error(opened.error()));
    }
    publish(st, pending->key, std::move(opened.value()));
    return {};
}

Result<void, CoreError> open_store(CoreState& st, keys::Key key) {
    auto opened = open_existing(st, key);
    if (!opened.ok()) return err(std::move(opened.error()));  // `key` wipes itself
    publish(st, key, std::move(opened.value()));
    daily_backup(st);
    return {};
}

void close_session(CoreState& st, SessionGuard& held) {
    // Under the session lock: a command that writes an export or an opened
    // document holds it, so its file is written before the clearing, never
    // after it.
    mail::clear_outbox(st.data_dir);
    accounting::clear_exports(st.data_dir);
    held.slot().reset();
    if (st.session_closed) st.session_closed();
}

void lock(CoreState& st) {
    {
        auto guard = lock_session(st);
        close_session(st, guard);
    }
    std::shared_ptr<PendingVault> old;
    {
        std::lock_guard lk(st.pending_mutex);
        old = std::move(st.pending);
    }
}

Result<void, CoreError> unlock(CoreState& st, std::string_view code, std::uint64_t now) {
    // The gate is held from the wait check until the attempt is recorded or
    // cleared, so parallel attempts cannot slip past the lock-out.
    LockoutScope gate(st.data_dir, now);
    if (const auto w = gate.wait()) return err(CoreError::locked_out(w));
    // Held until the session is published: a restore under way finishes
    // first, and none starts between reading the key file and opening.
    std::lock_guard store(store_mutex(st.data_dir));
    // A replacement that failed halfway in this run is completed first; its
    // failure shows as the opening's own.
    (void)backup::finish_pending(st.data_dir);

    auto by_code = keys::unlock_with_code(st.vault, code);
    if (by_code.ok()) {
        gate.clear();
        gate.release();
        keys::restore_missing_key_file(st.vault);
        return open_store(st, std::move(by_code.value()));
    }
    if (by_code.error().kind != keys::KeyError::Kind::BadCode) return err(from_key_error(by_code.error()));

    auto by_profile = keys::unlock_with_profile_code(st.vault, code);
    if (!by_profile.ok()) {
        if (by_profile.error().kind == keys::KeyError::Kind::BadCode)
            return err(gate.count_failure(CoreError::bad_code()));
        return err(from_key_error(by_profile.error()));
    }

    // A practitioner's code: the profile is checked and made the acting one
    // on the new connection before the session is published, so no command
    // ever runs with the titulaire's rights in its place.
    auto& unlocked = by_profile.value();
    auto opened = open_existing(st, unlocked.key);
    if (!opened.ok()) return err(std::move(opened.error()));
    std::unique_ptr<db::Db> conn = std::move(opened.value());
    const std::string today = st.clock.stamp().date;
    auto profile = practitioners::get(*conn, unlocked.id);
    if (!profile.ok()) {
        conn.reset();
        lock(st);
        return err(from_domain_error(std::move(profile.error())));
    }
    if (!practitioners::is_usable_on(profile.value(), today)) {
        // No daily backup and no clearing of the lock-out for a closed profile.
        conn.reset();
        lock(st);
        return err(CoreError::invalid(kUnusableProfile));
    }
    (void)db::set_acting_practitioner(*conn, unlocked.id);
    activity::log(*conn, "ouvert", "profil", unlocked.id, profile.value().display_name);
    gate.clear();
    gate.release();
    keys::restore_missing_key_file(st.vault);
    publish(st, unlocked.key, std::move(conn));
    daily_backup(st);
    return {};
}

Result<void, CoreError> unlock_recovery(CoreState& st, std::string_view recovery, std::string_view new_code,
                                        std::uint64_t now) {
    LockoutScope gate(st.data_dir, now);
    if (const auto w = gate.wait()) return err(CoreError::locked_out(w));
    std::lock_guard store(store_mutex(st.data_dir));
    (void)backup::finish_pending(st.data_dir);
    auto key = keys::recover(st.vault, recovery, new_code);
    if (!key.ok()) {
        if (key.error().kind == keys::KeyError::Kind::BadRecoveryKey)
            return err(gate.count_failure(CoreError::bad_recovery_key()));
        return err(from_key_error(key.error()));
    }
    gate.clear();
    gate.release();
    return open_store(st, std::move(key.value()));
}

Result<void, CoreError> change_code(CoreState& st, std::string_view old_code, std::string_view new_code,
                                    std::uint64_t now) {
    {
        auto guard = lock_session(st);
        if (!guard.session()) return err(CoreError::locked());
    }
    ZUVI_TRY(require_titulaire(st));
    LockoutScope gate(st.data_dir, now);
    if (const auto w = gate.wait()) return err(CoreError::locked_out(w));
    // A restore never replaces the key file under the change.
    std::lock_guard store(store_mutex(st.data_dir));
    // One may have run while this call waited: the store it closed stays as
    // the restore left it.
    ZUVI_TRY(require_titulaire(st));
    auto changed = keys::change_code(st.vault, old_code, new_code);
    if (!changed.ok()) {
        if (changed.error().kind == keys::KeyError::Kind::BadCode)
            return err(gate.count_failure(CoreError::bad_code()));
        return err(from_key_error(changed.error()));
    }
    gate.clear();
    gate.release();
    // The new code is in place whatever the backup does.
    (void)create_backup(st, BackupKind::manual(), st.clock.stamp());
    return {};
}

Result<void, CoreError> require_titulaire(CoreState& st) {
    auto guard = lock_session(st);
    Session* s = guard.session();
    if (!s) return err(CoreError::locked());
    auto p = practitioners::get(*s->db, s->db->acting_practitioner());
    if (!p.ok()) return err(from_domain_error(std::move(p.error())));
    if (p.value().role != "titulaire") return err(CoreError::invalid("Réservé au titulaire du cabinet."));
    return {};
}

Json to_json(const PractitionerState& s) {
    Json j = Json::object();
    j["closing_soon"] = Json::array();
    for (const auto& c : s.closing_soon) j["closing_soon"].push_back(practitioners::to_json(c));
    j["active"] = practitioners::to_json(s.active);
    j["options"] = Json::array();
    for (const auto& p : s.options) j["options"].push_back(practitioners::to_json(p));
    return j;
}

Result<PractitionerState, CoreError> practitioner_state(CoreState& st) {
    const std::string today = st.clock.stamp().date;
    PractitionerState out;
    bool may_go_on = false;
    {
        auto guard = lock_session(st);
        Session* s = guard.session();
        if (!s) return err(CoreError::locked());
        auto all = practitioners::list(*s->db);
        if (!all.ok()) return err(from_domain_error(std::move(all.error())));
        for (auto& p : all.value())
            if (practitioners::is_usable_on(p, today)) out.options.push_back(p);
        auto acting = practitioners::get(*s->db, s->db->acting_practitioner());
        if (!acting.ok()) return err(from_domain_error(std::move(acting.error())));
        out.active = std::move(acting.value());
        const bool titulaire = out.active.role == "titulaire";
        may_go_on = titulaire || practitioners::is_usable_on(out.active, today);
        auto closing = practitioners::closing_soon(*s->db, today);
        if (!closing.ok()) return err(from_domain_error(std::move(closing.error())));
        for (auto& c : closing.value())
            if (titulaire || c.id == out.active.id) out.closing_soon.push_back(std::move(c));
    }
    if (!may_go_on) {
        lock(st);
        return err(CoreError::locked());
    }
    return out;
}

}  // namespace zuvi::core
