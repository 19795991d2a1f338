// A backup and a restore of a store of 10,000 patient files and 50,000
// notes, per MiB, beside what the machine does with the same bytes in the
// same run: `cp` then `sync`, and `openssl enc -aes-256-cbc` both ways. The
// store uses the default key derivation, as a practice's does; one bare
// Argon2id derivation is measured too, since a restore makes exactly one.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

#include "backups/backup.hpp"
#include "backups/restore.hpp"
#include "bench_support.hpp"
#include "vault/keys.hpp"
#include "vault/lockout.hpp"

using namespace zuvi;
using benchkit::must;
using benchkit::per_byte;
using benchkit::shell;
namespace fs = std::filesystem;

namespace {

const std::string kCode = "Bleu-Cobalt-42";

// Each reading one second later: backups made in a loop never share a name.
core::Clock stepping_clock() {
    auto next = std::make_shared<std::atomic<std::int64_t>>(1767261600);  // 2026-01-01 10:00 UTC
    core::Clock c;
    c.epoch_seconds = [next] { return next->load(); };
    c.stamp = [next] { return core::stamp_of(next->fetch_add(1)); };
    return c;
}

struct BackupStore {
    fs::path dir = fs::temp_directory_path() / "zuvi-backups-bench";
    fs::path scratch = fs::temp_directory_path() / "zuvi-backups-bench-scratch";
    std::shared_ptr<CoreState> state;
    std::string restorable;  // a backup of the filled store
    std::uint64_t bytes = 0; // talvero.db and vault.json

    BackupStore() {
        fs::remove_all(dir);
        fs::remove_all(scratch);
        fs::create_directories(dir);
        fs::create_directories(scratch);
        state = std::make_shared<CoreState>(dir, stepping_clock());
        must(core::create_vault(*state, kCode), "create");
        must(core::confirm_create(*state), "confirm");
        {
            auto guard = core::lock_session(*state);
            benchkit::fill_practice(*guard.session()->db);
        }
        // A kind that neither the manual backups nor the restores rotate.
        auto made = core::create_backup(*state, BackupKind::before_deletion(), state->clock.stamp());
        must(made, "first backup");
        restorable = made.value().name;
        bytes = made.value().size_bytes;
    }
    ~BackupStore() {
        core::lock(*state);
        fs::remove_all(dir);
        fs::remove_all(scratch);
    }
    fs::path backup_file(const char* name) const { return dir / backup::kFolder / restorable / name; }
};

BackupStore& store() {
    static BackupStore s;
    return s;
}

void BM_BackupNow(benchmark::State& s) {
    auto& b = store();
    for (auto _ : s) {
        if (!core::backup_now(*b.state).ok()) return s.SkipWithError("backup failed");
    }
    per_byte(s, b.bytes);
}
BENCHMARK(BM_BackupNow)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

// The store is locked by the first restore; the next ones back it up
// directly before replacing it, as a restore from the lock screen does.
void BM_BackupRestore(benchmark::State& s) {
    auto& b = store();
    for (auto _ : s) {
        auto r = core::backup_restore(*b.state, b.restorable, kCode, core::epoch_now(b.state->clock));
        if (!r.ok()) return s.SkipWithError(core::error_message(r.error()).c_str());
    }
    per_byte(s, b.bytes);
}
BENCHMARK(BM_BackupRestore)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Argon2idDefault(benchmark::State& s) {
    const keys::Salt salt{};
    for (auto _ : s) {
        auto k = keys::derive_key(kCode, salt, KdfParams{});
        if (!k) return s.SkipWithError("derivation refused");
        benchmark::DoNotOptimize(k->data());
    }
}
BENCHMARK(BM_Argon2idDefault)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CpAndSync(benchmark::State& s) {
    auto& b = store();
    const std::string cmd = fmt::format("cp '{}' '{}' '{}/' && sync", b.backup_file("talvero.db").string(),
                                        b.backup_file("vault.json").string(), b.scratch.string());
    for (auto _ : s) shell(s, cmd);
    per_byte(s, b.bytes);
}
BENCHMARK(BM_CpAndSync)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpensslEncrypt(benchmark::State& s) {
    auto& b = store();
    const std::string cmd =
        fmt::format("cat '{}' '{}' | openssl enc -aes-256-cbc -pbkdf2 -iter 1 -pass pass:bench -out '{}/enc.bin'",
                    b.backup_file("talvero.db").string(), b.backup_file("vault.json").string(), b.scratch.string());
    for (auto _ : s) shell(s, cmd);
    per_byte(s, b.bytes);
}
BENCHMARK(BM_OpensslEncrypt)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpensslDecrypt(benchmark::State& s) {
    auto& b = store();
    shell(s, fmt::format("cat '{}' '{}' | openssl enc -aes-256-cbc -pbkdf2 -iter 1 -pass pass:bench -out '{}/enc.bin'",
                         b.backup_file("talvero.db").string(), b.backup_file("vault.json").string(),
                         b.scratch.string()));
    const std::string cmd = fmt::format(
        "openssl enc -d -aes-256-cbc -pbkdf2 -iter 1 -pass pass:bench -in '{0}/enc.bin' -out '{0}/dec.bin'",
        b.scratch.string());
    for (auto _ : s) shell(s, cmd);
    per_byte(s, b.bytes);
}
BENCHMARK(BM_OpensslDecrypt)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
