// The code-entry lock-out: delays, waits, the file and parallel attempts.
#include "vault/lockout.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "base/fsio.hpp"
#include "testkit.hpp"

using namespace zuvi;
using namespace zuvi::core;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t kNow = 1700000000;
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
}  // namespace

TEST(Lockout, DelayTable) {
    const std::pair<std::uint32_t, std::uint64_t> table[] = {
        {0, 0},    {4, 0},     {5, 30},    {6, 60},    {7, 120},   {8, 240},       {9, 480},
        {10, 960}, {11, 1920}, {12, 3600}, {13, 3600}, {40, 3600}, {kMax32, 3600},
    };
    for (const auto& [n, d] : table) EXPECT_EQ(lockout_delay(n), d) << n;
}

TEST(Lockout, WaitCases) {
    struct Case {
        std::uint32_t failures;
        std::uint64_t last;
        std::uint64_t now;
        std::uint64_t wait;
    } cases[] = {
        {0, 0, kNow, 0},
        {4, kNow, kNow, 0},
        {5, kNow, kNow, 30},
        {5, kNow - 10, kNow, 20},
        {5, kNow - 30, kNow, 0},
        {5, kNow - 31, kNow, 0},
        {12, kNow, kNow, 3600},
        {40, kNow, kNow, 3600},
        {5, kNow + 3600, kNow, 30},  // clock set back: never more than the delay
        {6, kMax64, kNow, 60},       // the end saturates
        {6, kMax64, kMax64, 0},
        {5, 0, 0, 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lockout_wait(LockoutState{c.failures, c.last}, c.now), c.wait)
            << c.failures << " " << c.last << " " << c.now;
}

TEST(Lockout, FileForms) {
    EXPECT_EQ(serialize_lockout({3, 1700000123}), R"({"failures":3,"last_failure_epoch":1700000123})");
    struct Case {
        const char* text;
        std::optional<std::pair<std::uint32_t, std::uint64_t>> expected;
    } cases[] = {
        {R"({"failures":3,"last_failure_epoch":1700000123})", std::pair{3u, 1700000123ull}},
        {R"( { "last_failure_epoch" : 9 , "failures" : 2 } )"
         "\n",
         std::pair{2u, 9ull}},
        {R"({"failures":2,"last_failure_epoch":9,"note":"x"})", std::pair{2u, 9ull}},
        {R"({"failures":4294967295,"last_failure_epoch":18446744073709551615})", std::pair{kMax32, kMax64}},
        {R"({"failures":"2","last_failure_epoch":9})", std::nullopt},
        {R"({"failures":2})", std::nullopt},
        {R"({"failures":2,"last_failure_epoch":9)", std::nullopt},  // cut short
        {R"({"failures":-1,"last_failure_epoch":9})", std::nullopt},
        {R"({"failures":4294967296,"last_failure_epoch":9})", std::nullopt},
        {R"({"failures":2.5,"last_failure_epoch":9})", std::nullopt},
        {R"({"failures":2,"last_failure_epoch":9} x)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto s = parse_lockout(c.text);
        ASSERT_EQ(s.has_value(), c.expected.has_value()) << c.text;
        if (s) {
            EXPECT_EQ(s->failures, c.expected->first) << c.text;
            EXPECT_EQ(s->last_failure_epoch, c.expected->second) << c.text;
        }
    }
}

TEST(Lockout, FileRoundTripAndUnreadableFiles) {
    TempDir dir;
    EXPECT_EQ(read_lockout(dir.path()).failures, 0u);

    auto r = record_failure(dir.path(), kNow);
    EXPECT_EQ(r.at, kNow);
    EXPECT_EQ(r.failures, 1u);
    EXPECT_EQ(read_file(dir.path() / "lockout.json"), R"({"failures":1,"last_failure_epoch":1700000000})");
    EXPECT_FALSE(fs::exists(dir.path() / "lockout.json.tmp"));
    const auto st = read_lockout(dir.path());
    EXPECT_EQ(st.failures, 1u);
    EXPECT_EQ(st.last_failure_epoch, kNow);

    // An extra member is read, and dropped at the next count.
    write_file(dir.path() / "lockout.json", R"({"note":true,"failures":7,"last_failure_epoch":5})");
    EXPECT_EQ(read_lockout(dir.path()).failures, 7u);
    EXPECT_EQ(record_failure(dir.path(), kNow + 1).failures, 8u);
    EXPECT_EQ(read_file(dir.path() / "lockout.json"), R"({"failures":8,"last_failure_epoch":1700000001})");

    for (const char* garbled :
         {R"({"failures":"7","last_failure_epoch":5})", R"({"failures":7,"last_fai)", "\x01\x02"}) {
        write_file(dir.path() / "lockout.json", garbled);
        const auto s = read_lockout(dir.path());
        EXPECT_EQ(s.failures, 0u) << garbled;
        EXPECT_EQ(s.last_failure_epoch, 0u) << garbled;
    }

    // The count stops at its largest value.
    write_file(dir.path() / "lockout.json", R"({"failures":4294967295,"last_failure_epoch":5})");
    EXPECT_EQ(record_failure(dir.path(), kNow).failures, kMax32);
    EXPECT_EQ(lockout_wait(read_lockout(dir.path()), kNow), 3600u);

    clear_lockout(dir.path());
    EXPECT_FALSE(fs::exists(dir.path() / "lockout.json"));
    clear_lockout(dir.path());  // a missing file is fine
    clear_lockout(dir.path() / "no-such-folder");
    EXPECT_EQ(record_failure(dir.path() / "no-such-folder", kNow).failures, 1u);
}

TEST(Lockout, SequenceOfAttempts) {
    TempDir dir;
    std::uint64_t now = kNow;
    // Four wrong codes keep their own answer; the fifth is already locked out.
    for (int i = 1; i <= 4; ++i) {
        ASSERT_EQ(lockout_wait(read_lockout(dir.path()), now), 0u);
        const auto e = lockout_remaining(dir.path(), now, CoreError::bad_code());
        EXPECT_EQ(e.kind, CoreError::Kind::BadCode) << i;
        now += 1;
    }
    auto fifth = lockout_remaining(dir.path(), now, CoreError::bad_recovery_key());
    EXPECT_EQ(fifth.kind, CoreError::Kind::LockedOut);
    EXPECT_EQ(fifth.seconds, 30u);

    // During the wait nothing is counted and the wait is not extended.
    EXPECT_EQ(lockout_wait(read_lockout(dir.path()), now + 10), 20u);
    EXPECT_EQ(read_lockout(dir.path()).failures, 5u);

    // After the wait, the next wrong code is the sixth and waits 60 s at once.
    now += 30;
    ASSERT_EQ(lockout_wait(read_lockout(dir.path()), now), 0u);
    auto sixth = lockout_remaining(dir.path(), now, CoreError::bad_code());
    EXPECT_EQ(sixth.kind, CoreError::Kind::LockedOut);
    EXPECT_EQ(sixth.seconds, 60u);

    // A success clears the count: the next wrong code is BadCode again.
    now += 60;
    clear_lockout(dir.path());
    EXPECT_EQ(lockout_remaining(dir.path(), now, CoreError::bad_code()).kind, CoreError::Kind::BadCode);
    EXPECT_EQ(read_lockout(dir.path()).failures, 1u);
}

TEST(Lockout, FailedWriteDoesNotChangeTheAnswer) {
    TempDir dir;
    write_file(dir.path() / "lockout.json", R"({"failures":4,"last_failure_epoch":5})");
    for (auto op : {fsio::FaultyFileSystem::Op::Write, fsio::FaultyFileSystem::Op::Rename}) {
        fsio::FaultyFileSystem faulty;
        faulty.fail(op, "", ENOSPC, 3);
        fsio::ScopedFileSystem scope(faulty);
        const auto e = lockout_remaining(dir.path(), kNow, CoreError::bad_code());
        EXPECT_EQ(e.kind, CoreError::Kind::LockedOut);
        EXPECT_EQ(e.seconds, 30u);
    }
    // The stored file is as it was, whole.
    EXPECT_EQ(read_file(dir.path() / "lockout.json"), R"({"failures":4,"last_failure_epoch":5})");
    EXPECT_FALSE(fs::exists(dir.path() / "lockout.json.tmp"));
}

TEST(Lockout, EpochFromTheClock) {
    EXPECT_EQ(epoch_now(testkit::fixed_clock("2025-01-05", "090307", 1736067787)), 1736067787u);
    EXPECT_EQ(epoch_now(testkit::fixed_clock("1969-12-31", "235959", -5)), 0u);
}

// Eight wrong codes at the same moment, each holding the gate from its wait
// check to its count, as the unlock entries do: exactly five are counted
// (four answer BadCode, the fifth LockedOut 30) and the others are refused
// by the running wait without being counted.
TEST(Lockout, ParallelFailuresUnderTheGateAreCountedOneByOne) {
    TempDir dir;
    constexpr int kThreads = 8;
    std::vector<CoreError> answers(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            LockoutScope scope(dir.path(), kNow);
            if (auto w = scope.wait()) {
                answers[i] = CoreError::locked_out(w);
                return;
            }
            // The verification of a code takes time; others wait at the gate.
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            answers[i] = scope.count_failure(CoreError::bad_code());
        });
    for (auto& t : threads) t.join();

    int bad = 0;
    int locked_30 = 0;
    for (const auto& a : answers) {
        if (a.kind == CoreError::Kind::BadCode) ++bad;
        if (a.kind == CoreError::Kind::LockedOut) {
            EXPECT_EQ(a.seconds, 30u);
            ++locked_30;
        }
    }
    EXPECT_EQ(bad, 4);
    EXPECT_EQ(locked_30, kThreads - 4);
    EXPECT_EQ(read_lockout(dir.path()).failures, 5u);
}

TEST(Lockout, GateIsOnePerFolder) {
    TempDir a;
    TempDir b;
    EXPECT_EQ(&lockout_gate(a.path()), &lockout_gate(a.path() / "."));
    EXPECT_EQ(&lockout_gate(a.path()), &lockout_gate(a.path().string() + "/"));
    EXPECT_NE(&lockout_gate(a.path()), &lockout_gate(b.path()));

    // A scope released early lets the next attempt in.
    LockoutScope first(a.path(), kNow);
    first.release();
    LockoutScope second(a.path(), kNow);
    EXPECT_EQ(second.wait(), 0u);
}

// A clock set back leaves the last failure ahead of it: the time is moved to
// the moment it is noticed, so the wait ends one delay later instead of when
// the clock catches up.
TEST(Lockout, AFailureAheadOfTheClockIsMovedToWhenItIsNoticed) {
    const std::uint64_t ahead = kNow + 3 * 3600;
    for (const bool through_status : {false, true}) {
        SCOPED_TRACE(through_status ? "status" : "attempt");
        TempDir dir;
        write_file(dir.path() / kLockoutFile, serialize_lockout({6, ahead}));
        if (through_status) {
            EXPECT_EQ(current_wait(dir.path(), kNow), 60u);
        } else {
            LockoutScope scope(dir.path(), kNow);
            EXPECT_EQ(scope.wait(), 60u);
        }
        EXPECT_EQ(read_file(dir.path() / kLockoutFile), serialize_lockout({6, kNow}));
        EXPECT_EQ(current_wait(dir.path(), kNow + 59), 1u);
        EXPECT_EQ(current_wait(dir.path(), kNow + 60), 0u);
    }
    // While an attempt holds the gate, a status reads without writing; the
    // attempt settles the time itself.
    TempDir dir;
    write_file(dir.path() / kLockoutFile, serialize_lockout({5, ahead}));
    LockoutScope attempt(dir.path(), kNow);
    std::uint64_t seen = 0;
    std::thread([&] { seen = current_wait(dir.path(), kNow); }).join();
    EXPECT_EQ(seen, 30u);
    EXPECT_EQ(read_lockout(dir.path()).last_failure_epoch, ahead);
    EXPECT_EQ(attempt.wait(), 30u);
    EXPECT_EQ(read_lockout(dir.path()).last_failure_epoch, kNow);
}
