#pragma once
// The code-entry lock-out: one count of failed codes for the installation,
// kept in "lockout.json" of the data folder, with a wait of 30 s doubling up
// to 3600 s from the fifth failure on. Time is whole seconds since 1970 UTC.
//
// The free functions take no lock. Entries that check a code hold a
// LockoutScope from the wait check through the verification of the code to
// the recording or clearing of the outcome, so attempts running in parallel
// are counted one after another and none can slip past a running wait.
// Lock order: the lock-out gate first, then the store mutex
// (core::store_mutex), then the key-file lock; never take the gate while
// holding any of them or the session mutex.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/core.hpp"

namespace zuvi::core {

inline constexpr const char* kLockoutFile = "lockout.json";

struct LockoutState {
    std::uint32_t failures = 0;
    std::uint64_t last_failure_epoch = 0;
};

// Compact form: {"failures":N,"last_failure_epoch":T}.
std::string serialize_lockout(const LockoutState& s);
// Members in any order, unknown ones ignored, both required, only white
// space after the object; nothing otherwise.
std::optional<LockoutState> parse_lockout(std::string_view text);

// The stored state; a missing, unreadable or garbled file reads as (0, 0).
LockoutState read_lockout(const std::filesystem::path& dir);

struct RecordedFailure {
    std::uint64_t at;        // the `now` that was recorded
    std::uint32_t failures;  // the new count, even when the write failed
};
// One more failure at `now` (the count stops at 4294967295); a failure to
// write the file is ignored.
RecordedFailure record_failure(const std::filesystem::path& dir, std::uint64_t now);
// Deletes the file; every failure is ignored.
void clear_lockout(const std::filesystem::path& dir);

// Wrong codes allowed before a wait, and the first wait in seconds.
inline constexpr std::uint32_t kFreeFailures = 5;
inline constexpr std::uint64_t kFirstWaitSeconds = 30;

// 0 below 5 failures, else 30 s shifted left by min(n - 5, 7), at most 3600.
std::uint64_t lockout_delay(std::uint32_t failures);
// The wait left: (last failure + delay, saturating) - now, 0 when passed,
// never more than the delay.
std::uint64_t lockout_wait(const LockoutState& state, std::uint64_t now);
// The wait left in the folder at `now`, for a status: as LockoutScope::wait
// when the gate is free, else the stored state's wait without writing.
std::uint64_t current_wait(const std::filesystem::path& dir, std::uint64_t now);
// Counts a wrong code: LockedOut with the delay of the new count when it is
// above 0, else `error` unchanged.
CoreError lockout_remaining(const std::filesystem::path& dir, std::uint64_t now, CoreError error);

// The clock's epoch seconds, 0 when it reads a time before 1970.
std::uint64_t epoch_now(const Clock& clock);

// The process-wide lock-out gate of one data folder.
std::mutex& lockout_gate(const std::filesystem::path& dir);

// Holds the folder's gate for its lifetime; `now` is read once by the caller.
// Typical use:
//   LockoutScope scope(st.data_dir, now);
//   if (auto w = scope.wait()) return err(CoreError::locked_out(w));
//   ... check the code ...
//   wrong: return err(scope.count_failure(CoreError::bad_code()));
//   right: scope.clear(); ...
class LockoutScope {
public:
    LockoutScope(std::filesystem::path dir, std::uint64_t now);
    LockoutScope(const LockoutScope&) = delete;
    LockoutScope& operator=(const LockoutScope&) = delete;

    // The running wait, from the stored state; records no failure. A failure
    // time later than `now` (a clock set back) is first rewritten as `now`.
    std::uint64_t wait();
    // lockout_remaining at `now`.
    CoreError count_failure(CoreError error);
    // record_failure at `now`.
    RecordedFailure record();
    // clear_lockout.
    void clear();
    // Releases the gate early (for example before opening the store).
    void release();

private:
    std::filesystem::path dir_;
    std::uint64_t now_;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace zuvi::core
