// One bare Argon2id derivation with the default parameters (64 MiB, 4
// passes, 1 lane): the yardstick an unlock is measured against. The opening
// of a key file with the same parameters shows what reading, decoding and
// unwrapping add on top.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "vault/keys.hpp"
#include "vault/vault.hpp"

using namespace zuvi;

namespace {

void BM_DeriveKeyDefault(benchmark::State& s) {
    const KdfParams defaults;
    keys::Salt salt{};
    keys::random_bytes(salt);
    for (auto _ : s) {
        auto k = keys::derive_key("Bleu-Cobalt-42", salt, defaults);
        if (!k) s.SkipWithError("derivation refused");
        benchmark::DoNotOptimize(k);
    }
}
BENCHMARK(BM_DeriveKeyDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnlockWithCodeDefault(benchmark::State& s) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zuvi-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        s.SkipWithError("no temporary folder");
        return;
    }
    const VaultConfig cfg{tmpl, KdfParams{}};
    auto pending = keys::create_vault(cfg, "Bleu-Cobalt-42");
    if (!pending || !keys::write_vault(cfg, pending->vault)) {
        s.SkipWithError("store not created");
        return;
    }
    for (auto _ : s) {
        auto k = keys::unlock_with_code(cfg, "Bleu-Cobalt-42");
        if (!k) s.SkipWithError("unlock failed");
        benchmark::DoNotOptimize(k);
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}
BENCHMARK(BM_UnlockWithCodeDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#include "vault/lockout.hpp"
#include "vault/store.hpp"

namespace {

// vault_unlock end to end in process: lock-out check, key file, derivation,
// unwrapping, database opening and the session; the day's backup is already
// there, so it is not counted.
void BM_VaultUnlockEndToEnd(benchmark::State& s) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zuvi-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        s.SkipWithError("no temporary folder");
        return;
    }
    CoreState st(tmpl, core::system_clock());
    if (!core::create_vault(st, "Bleu-Cobalt-42").ok() || !core::confirm_create(st).ok()) {
        s.SkipWithError("store not created");
        return;
    }
    core::lock(st);
    (void)core::unlock(st, "Bleu-Cobalt-42", core::epoch_now(st.clock));  // makes the day's backup
    for (auto _ : s) {
        core::lock(st);
        if (!core::unlock(st, "Bleu-Cobalt-42", core::epoch_now(st.clock)).ok()) s.SkipWithError("unlock failed");
    }
    core::lock(st);
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}
BENCHMARK(BM_VaultUnlockEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
