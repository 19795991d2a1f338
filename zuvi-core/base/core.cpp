/*
 * Holds the shared pieces commands rely on: the end of a session, the start of the process state,
 * the wording of errors and the readings of time. A CoreError becomes a stable code for the
 * command API and a French text for the user, through two separate switches over the same kinds.
 * Local stamps all go through stamp_of, which either yields a validated date and time or throws.
 */
#include "base/core.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "backups/backup.hpp"
#include "db/db.hpp"

namespace zuvi {

// The connection is closed explicitly here because members are destroyed only after this body,
// which would leave it open while the key is being wiped.
Session::~Session() {
    db.reset();
    // volatile so the wipe is not optimised away as a dead store
    volatile std::uint8_t* p = key.data();
    for (std::size_t i = 0; i < key.size(); ++i) p[i] = 0;
}

// The session and pending slots start empty, so a new state is locked until a store is opened into
// it.
CoreState::CoreState(std::filesystem::path dir, core::Clock c)
    : data_dir(dir), vault{dir, KdfParams{}}, clock(std::move(c)) {}

namespace core {

// Write and Internal share "internal", so a caller can't tell them apart by code, only by message.
// The switch has no default, which lets a compiler warn when a new kind is left out; the final
// return covers a value outside the enum.
const char* error_code(const CoreError& e) {
    switch (e.kind) {
        case CoreError::Kind::NotInitialized: return "not_initialized";
        case CoreError::Kind::AlreadyExists: return "already_exists";
        case CoreError::Kind::Locked: return "locked";
        case CoreError::Kind::LockedOut: return "locked_out";
        case CoreError::Kind::BadCode: return "bad_code";
        case CoreError::Kind::BadRecoveryKey: return "bad_recovery_key";
        case CoreError::Kind::WeakCode: return "weak_code";
        case CoreError::Kind::Corrupt: return "corrupt";
        case CoreError::Kind::DataMissing: return "data_missing";
        case CoreError::Kind::NothingToConfirm: return "nothing_to_confirm";
        case CoreError::Kind::Backup: return "backup";
        case CoreError::Kind::Invalid: return "invalid";
        case CoreError::Kind::NotFound: return "not_found";
        case CoreError::Kind::Write: return "internal";
        case CoreError::Kind::Internal: return "internal";
        case CoreError::Kind::Update: return "update";
    }
    return "internal";
}

// AlreadyExists, Locked and DataMissing fall back to a fixed sentence when text is empty. The
// kinds that return text alone have no fallback, so whoever builds them must supply the whole
// message. LockedOut uses seconds instead: 30 gives "Patientez 30 s".
std::string error_message(const CoreError& e) {
    switch (e.kind) {
        case CoreError::Kind::NotInitialized: return "Aucun coffre n'a encore été créé.";
        case CoreError::Kind::AlreadyExists: return e.text.empty() ? "Un coffre existe déjà." : e.text;
        case CoreError::Kind::Locked: return e.text.empty() ? "Talvero Zuvi est verrouillé." : e.text;
        case CoreError::Kind::LockedOut:
            return fmt::format("Trop d'essais. Patientez {} s avant de réessayer.", e.seconds);
        case CoreError::Kind::BadCode: return "Code incorrect.";
        case CoreError::Kind::BadRecoveryKey: return "Clé de secours incorrecte.";
        case CoreError::Kind::Corrupt: return "Le fichier du coffre est illisible ou corrompu.";
        case CoreError::Kind::DataMissing:
            return e.text.empty() ? "Le fichier de données est introuvable. Restaurez une sauvegarde." : e.text;
        case CoreError::Kind::NothingToConfirm: return "Aucune création de coffre en attente.";
        case CoreError::Kind::NotFound: return "Introuvable.";
        case CoreError::Kind::Write: return "Erreur d'écriture : " + e.text;
        case CoreError::Kind::WeakCode:
        case CoreError::Kind::Backup:
        case CoreError::Kind::Invalid:
        case CoreError::Kind::Internal:
        case CoreError::Kind::Update: return e.text;
    }
    return e.text;
}

LocalStamp stamp_of(std::int64_t epoch_seconds) {
    std::time_t t = static_cast<std::time_t>(epoch_seconds);
    std::tm tm{};
    // localtime_r fills the caller's own tm, where localtime would share one buffer between
    // threads; the clock may be read from several at once. It returns null when the year doesn't
    // fit.
    if (!localtime_r(&t, &tm)) throw InvariantViolation{"horodatage local valide"};
    char date[32];
    char time[32];
    // One reading formatted twice, so date and time always belong together.
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    std::strftime(time, sizeof time, "%H%M%S", &tm);
    // make_stamp has the last word on the format, so a five-digit year that strftime writes
    // without complaint still ends in the exception.
    auto s = backup::make_stamp(date, time);
    if (!s) throw InvariantViolation{"horodatage local valide"};
    return *s;
}

// Neither lambda captures anything, and each call reads the time anew, so a stamp and an epoch
// reading taken one after the other may fall in different seconds.
Clock system_clock() {
    return Clock{
        [] { return stamp_of(static_cast<std::int64_t>(std::time(nullptr))); },
        [] {
            // The cast drops the fraction: 12.9 s reads as 12.
            return static_cast<std::int64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count());
        },
    };
}

// An exception from the clock passes through to the caller.
std::string today(const CoreState& st) { return st.clock.stamp().date; }

}  // namespace core
}  // namespace zuvi
