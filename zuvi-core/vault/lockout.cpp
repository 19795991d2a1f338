#include "vault/lockout.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/fsio.hpp"
#include "base/json.hpp"

namespace zuvi::core {

namespace fs = std::filesystem;

namespace {
constexpr const char* kLockoutTemp = "lockout.json.tmp";

std::optional<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max) {
    if (v.is_number_unsigned()) {
        const auto x = v.get<std::uint64_t>();
        if (x <= max) return x;
        return std::nullopt;
    }
    if (v.is_number_integer() && v.get<std::int64_t>() == 0) return 0;  // "-0"
    return std::nullopt;
}

// Through a temporary file, so an interrupted write never leaves a garbled
// file that would read as no failures. A failure is ignored.
void write_lockout(const fs::path& dir, const LockoutState& s) {
    auto& files = fsio::current();
    const auto tmp = dir / kLockoutTemp;
    if (files.write_file_synced(tmp, serialize_lockout(s)) || files.rename_over(tmp, dir / kLockoutFile))
        (void)files.remove_file(tmp);
}

// The stored state with a failure time ahead of `now` (a clock set back)
// moved to `now` and written so: the wait then ends at most its delay after
// it is noticed, where it would otherwise last until the clock catches up.
// The caller holds the gate.
LockoutState settle_lockout(const fs::path& dir, std::uint64_t now) {
    LockoutState s = read_lockout(dir);
    if (s.last_failure_epoch > now) {
        s.last_failure_epoch = now;
        write_lockout(dir, s);
    }
    return s;
}
}  // namespace

std::string serialize_lockout(const LockoutState& s) {
    return fmt::format("{{\"failures\":{},\"last_failure_epoch\":{}}}", s.failures, s.last_failure_epoch);
}

std::optional<LockoutState> parse_lockout(std::string_view text) {
    const auto j = jsonio::parse(text);
    if (!j || !j->is_object() || jsonio::has_duplicate(*j)) return std::nullopt;
    const auto f = j->find("failures");
    const auto e = j->find("last_failure_epoch");
    if (f == j->end() || e == j->end()) return std::nullopt;
    const auto failures = read_unsigned(*f, std::numeric_limits<std::uint32_t>::max());
    const auto epoch = read_unsigned(*e, std::numeric_limits<std::uint64_t>::max());
    if (!failures || !epoch) return std::nullopt;
    return LockoutState{static_cast<std::uint32_t>(*failures), *epoch};
}

LockoutState read_lockout(const fs::path& dir) {
    auto text = fsio::current().read_file(dir / kLockoutFile);
    if (!text) return {};
    return parse_lockout(*text).value_or(LockoutState{});
}

RecordedFailure record_failure(const fs::path& dir, std::uint64_t now) {
    LockoutState s = read_lockout(dir);
    if (s.failures < std::numeric_limits<std::uint32_t>::max()) ++s.failures;
    s.last_failure_epoch = now;
    write_lockout(dir, s);
    return {now, s.failures};
}

void clear_lockout(const fs::path& dir) { (void)fsio::current().remove_file(dir / kLockoutFile); }

std::uint64_t lockout_delay(std::uint32_t failures) {
    if (failures < kFreeFailures) return 0;
    const std::uint32_t shift = std::min<std::uint32_t>(failures - kFreeFailures, 7);
    return std::min<std::uint64_t>(kFirstWaitSeconds << shift, 3600);
}

std::uint64_t lockout_wait(const LockoutState& state, std::uint64_t now) {
    const std::uint64_t d = lockout_delay(state.failures);
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t end = state.last_failure_epoch > max - d ? max : state.last_failure_epoch + d;
    if (end <= now) return 0;
    return std::min(end - now, d);
}

std::uint64_t current_wait(const fs::path& dir, std::uint64_t now) {
    // An attempt holding the gate settles the time itself; the wait read
    // meanwhile is still never above the delay.
    std::unique_lock gate(lockout_gate(dir), std::try_to_lock);
    const LockoutState s = gate.owns_lock() ? settle_lockout(dir, now) : read_lockout(dir);
    return lockout_wait(s, now);
}

CoreError lockout_remaining(const fs::path& dir, std::uint64_t now, CoreError error) {
    const auto recorded = record_failure(dir, now);
    const std::uint64_t d = lockout_delay(recorded.failures);
    if (d == 0) return error;
    return CoreError::locked_out(d);
}

std::uint64_t epoch_now(const Clock& clock) {
    const std::int64_t s = clock.epoch_seconds();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::mutex& lockout_gate(const fs::path& dir) { return fsio::folder_mutex("lockout", dir); }

LockoutScope::LockoutScope(fs::path dir, std::uint64_t now)
    : dir_(std::move(dir)), now_(now), lock_(lockout_gate(dir_)) {}

std::uint64_t LockoutScope::wait() { return lockout_wait(settle_lockout(dir_, now_), now_); }
CoreError LockoutScope::count_failure(CoreError error) { return lockout_remaining(dir_, now_, std::move(error)); }
RecordedFailure LockoutScope::record() { return record_failure(dir_, now_); }
void LockoutScope::clear() { clear_lockout(dir_); }
void LockoutScope::release() {
    if (lock_.owns_lock()) lock_.unlock();
}

}  // namespace zuvi::core
