#pragma once
// The process-wide state, the errors of the core entry functions and the
// session lock. Everything a command reaches goes through CoreState.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace zuvi {

// Local date "AAAA-MM-JJ" and time "HHMMSS"; built only by backup::make_stamp.
struct LocalStamp {
    std::string date;
    std::string time;
};

// Raised when an invariant of the process breaks (a clock outside the years
// 0 to 9999). It ends the worker task; the bridge answers "internal".
struct InvariantViolation {
    std::string what;
};

namespace core {

struct CoreError {
    enum class Kind {
        NotInitialized,
        AlreadyExists,
        Locked,
        LockedOut,
        BadCode,
        BadRecoveryKey,
        WeakCode,
        Corrupt,
        DataMissing,
        NothingToConfirm,
        Backup,
        Invalid,
        NotFound,
        Write,
        Internal,
        Update,
    };
    Kind kind = Kind::Internal;
    std::string text;        // WeakCode, Backup, Invalid, Write, Internal; AlreadyExists when not a store;
                             // Locked when it cut work off halfway; DataMissing when the file is damaged
    std::uint64_t seconds = 0;  // LockedOut

    static CoreError not_initialized() { return {Kind::NotInitialized, {}, 0}; }
    // `t`: what stands in the way when it is not a key file.
    static CoreError already_exists(std::string t = {}) { return {Kind::AlreadyExists, std::move(t), 0}; }
    // `t`: what the lock cut off, when it did.
    static CoreError locked(std::string t = {}) { return {Kind::Locked, std::move(t), 0}; }
    static CoreError locked_out(std::uint64_t s) { return {Kind::LockedOut, {}, s}; }
    static CoreError bad_code() { return {Kind::BadCode, {}, 0}; }
    static CoreError bad_recovery_key() { return {Kind::BadRecoveryKey, {}, 0}; }
    static CoreError weak_code(std::string t) { return {Kind::WeakCode, std::move(t), 0}; }
    static CoreError corrupt() { return {Kind::Corrupt, {}, 0}; }
    // `t`: how the store's file stands when it is there but damaged.
    static CoreError data_missing(std::string t = {}) { return {Kind::DataMissing, std::move(t), 0}; }
    static CoreError nothing_to_confirm() { return {Kind::NothingToConfirm, {}, 0}; }
    static CoreError backup(std::string t) { return {Kind::Backup, std::move(t), 0}; }
    static CoreError invalid(std::string t) { return {Kind::Invalid, std::move(t), 0}; }
    static CoreError not_found() { return {Kind::NotFound, {}, 0}; }
    static CoreError write(std::string t) { return {Kind::Write, std::move(t), 0}; }
    static CoreError internal(std::string t) { return {Kind::Internal, std::move(t), 0}; }
    // Every failure of an update installation, with its whole message.
    static CoreError update(std::string t) { return {Kind::Update, std::move(t), 0}; }
};

// The code of the command API for the error ("locked", "weak_code", ...).
const char* error_code(const CoreError& e);
// The French text the user reads.
std::string error_message(const CoreError& e);

// The two readings of time the system needs: the local stamp (dates, backup
// names) and whole seconds since 1970 (the code-entry lock-out). Both may be
// called from any thread at once.
struct Clock {
    std::function<LocalStamp()> stamp;
    std::function<std::int64_t()> epoch_seconds;
};

// The local stamp of an instant; throws InvariantViolation outside the
// years 0 to 9999.
LocalStamp stamp_of(std::int64_t epoch_seconds);
// The real clock of the machine.
Clock system_clock();

}  // namespace core

namespace db {
class Db;
}

// The open store: the database key and the connection. The key is wiped when
// the session ends.
struct Session {
    std::array<std::uint8_t, 32> key{};
    std::unique_ptr<db::Db> db;
    // Unique to this opening in the process: work spread over several holds
    // of the lock tells a store reopened meanwhile from the one it began on.
    std::uint64_t serial = 0;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();
};

struct KdfParams {
    std::uint32_t m_kib = 65536;
    std::uint32_t t = 4;
    std::uint32_t p = 1;
};

struct VaultConfig {
    std::filesystem::path dir;
    KdfParams kdf;
};

struct PendingVault;  // a created store not yet confirmed (vault module)

// The one state object of the process; shared by reference counting.
// data_dir, vault and clock never change after construction. Each slot has
// its own mutex; none of them is held while another is awaited.
struct CoreState {
    std::filesystem::path data_dir;
    VaultConfig vault;
    core::Clock clock;

    std::mutex session_mutex;
    std::optional<Session> session;

    std::mutex pending_mutex;
    std::shared_ptr<PendingVault> pending;

    std::mutex backup_error_mutex;
    std::optional<std::string> backup_error;
    // Under the same mutex: the text of the last copy of the store found
    // damaged, and the newest sound backup's name (empty when none).
    std::optional<std::pair<std::string, std::string>> backup_damage;

    // Told each time a session leaves its slot or a lock finds none (every
    // lock, restore, and replacement by a newer opening), under the session
    // lock and on the thread that closed it: it must not block or take a
    // lock of this state. Set once, before any command runs; empty in the host.
    std::function<void()> session_closed;

    CoreState(std::filesystem::path dir, core::Clock c);
};

namespace core {

// Guard over the session slot. Blocks until the session mutex is free; a
// worker that stopped while holding it left it released (RAII), so the slot
// is found as that worker left it.
class SessionGuard {
public:
    explicit SessionGuard(CoreState& st) : st_(st), lock_(st.session_mutex) {}
    Session* session() { return st_.session ? &*st_.session : nullptr; }
    std::optional<Session>& slot() { return st_.session; }

private:
    CoreState& st_;
    std::unique_lock<std::mutex> lock_;
};

[[nodiscard]] inline SessionGuard lock_session(CoreState& st) { return SessionGuard(st); }

// Today's date "AAAA-MM-JJ" from the state's clock. Call before taking the
// session lock.
std::string today(const CoreState& st);

}  // namespace core
}  // namespace zuvi
