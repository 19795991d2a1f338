// Exchange files of a practice of 10,000 patient files and 10,000 notes:
// sealing and opening, per MiB of file, beside one bare Argon2id derivation
// with the file's parameters and what the machine does with the same bytes
// in the same run (`openssl enc -aes-256-ctr` of the payload, `base64` of
// the sealed bytes); the export command on that store; the export beside the
// import of the file it wrote into an empty store, in the same run, with the
// longest hold of the session lock; the merge of 10,000 and of 20,000 new
// patient files into an empty store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "backups/restore.hpp"
#include "bench_support.hpp"
#include "exchange/envelope.hpp"
#include "exchange/export.hpp"
#include "exchange/import.hpp"
#include "vault/keys.hpp"

using namespace zuvi;
using benchkit::must;
using benchkit::shell;
namespace fs = std::filesystem;

namespace {

const std::string kCode = "Bleu-Cobalt-42";
const std::string kPass = "lune verte sur le toit";

std::shared_ptr<CoreState> new_store(const fs::path& dir, KdfParams kdf) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto st = std::make_shared<CoreState>(dir, core::system_clock());
    st->vault.kdf = kdf;
    must(core::create_vault(*st, kCode), "create");
    must(core::confirm_create(*st), "confirm");
    return st;
}

struct Practice {
    fs::path dir = fs::temp_directory_path() / "zuvi-exchange-bench";
    fs::path scratch = fs::temp_directory_path() / "zuvi-exchange-bench-scratch";
    std::shared_ptr<CoreState> state;
    exchange::Payload payload;
    std::string plain;   // the compact payload
    std::string sealed;  // the whole file

    Practice() {
        state = new_store(dir, KdfParams{});
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        auto guard = core::lock_session(*state);
        benchkit::fill_practice(*guard.session()->db);
        // The filled names and birth dates repeat every 1,680 files, which
        // an import would take for the same patients: one birth date each.
        must(db::execute(*guard.session()->db,
                         "UPDATE patients SET date_of_birth = date('1940-01-01', '+' || rowid || ' days')", {}),
             "births");
        // Fifty thousand notes would seal to about 59 MiB, over what an
        // import reads: keep one in five.
        must(db::execute(*guard.session()->db,
                         "DELETE FROM consultations WHERE id NOT IN (SELECT id FROM consultations ORDER BY id LIMIT 10000)",
                         {}),
             "notes");
        auto built = exchange::build_payload(*guard.session()->db, "2026-03-10");
        must(built, "payload");
        payload = std::move(built).value();
        plain = exchange::serialise(payload).value();
        sealed = exchange::write(payload, kPass).value();
        std::ofstream(scratch / "payload.json", std::ios::binary) << plain;
        std::ofstream(scratch / "file.talvero", std::ios::binary) << sealed;
    }
    ~Practice() {
        core::lock(*state);
        fs::remove_all(dir);
        fs::remove_all(scratch);
    }
};

Practice& practice() {
    static Practice p;
    return p;
}

void per_file(benchmark::State& s) { benchkit::per_byte(s, practice().sealed.size()); }

void BM_ExchangeWrite(benchmark::State& s) {
    auto& p = practice();
    for (auto _ : s) {
        auto bytes = exchange::write(p.payload, kPass);
        if (!bytes) return s.SkipWithError(bytes.error().text.c_str());
        benchmark::DoNotOptimize(bytes.value().data());
    }
    per_file(s);
}
BENCHMARK(BM_ExchangeWrite)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ExchangeRead(benchmark::State& s) {
    auto& p = practice();
    for (auto _ : s) {
        auto read = exchange::read(p.sealed, kPass);
        if (!read) return s.SkipWithError(read.error().text.c_str());
        benchmark::DoNotOptimize(read.value().patients.data());
    }
    per_file(s);
}
BENCHMARK(BM_ExchangeRead)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Argon2idExchange(benchmark::State& s) {
    const keys::Salt salt{};
    for (auto _ : s) {
        auto k = keys::derive_key(kPass, salt, KdfParams{65536, 3, 1});
        if (!k) return s.SkipWithError("derivation refused");
        benchmark::DoNotOptimize(k->data());
    }
}
BENCHMARK(BM_Argon2idExchange)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpensslCtr(benchmark::State& s) {
    const auto& dir = practice().scratch;
    const std::string cmd = fmt::format(
        "openssl enc -aes-256-ctr -pbkdf2 -iter 1 -pass pass:bench -in '{0}/payload.json' -out '{0}/ctr.bin'",
        dir.string());
    for (auto _ : s) shell(s, cmd);
    per_file(s);
}
BENCHMARK(BM_OpensslCtr)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Base64(benchmark::State& s) {
    const auto& dir = practice().scratch;
    const std::string encode = fmt::format("base64 -w0 '{0}/ctr.bin' > '{0}/ctr.b64'", dir.string());
    const std::string decode = fmt::format("base64 -d '{0}/ctr.b64' > '{0}/ctr.back'", dir.string());
    shell(s, fmt::format("openssl enc -aes-256-ctr -pbkdf2 -iter 1 -pass pass:bench -in '{0}/payload.json' "
                         "-out '{0}/ctr.bin'",
                         dir.string()));
    // Both ways: the writer encodes, the reader decodes.
    for (auto _ : s) {
        shell(s, encode);
        shell(s, decode);
    }
    per_file(s);
}
BENCHMARK(BM_Base64)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

// The command's work without the dispatcher: the read under the lock, the
// sealing, the flushed write and rename.
void BM_ExportCommand(benchmark::State& s) {
    auto& p = practice();
    for (auto _ : s) {
        auto path = core::exchange_export(*p.state, kPass);
        if (!path) return s.SkipWithError(core::error_message(path.error()).c_str());
    }
    per_file(s);
}
BENCHMARK(BM_ExportCommand)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The export command, then the import command of the file it wrote into an
// empty store (made outside the timing, with fast key derivation for the
// store; the file has its own). Each pays one derivation of the file's key.
// During the import, the time from one batch's start to the next is taken
// at the pause points (the longest is what one hold of the lock can reach,
// waiting for it included; those over 250 ms are counted), and another
// thread takes the session lock
// every millisecond, as the screens' commands would: its longest wait
// during the merge, and before it (the backup's copy holds the lock).
void BM_ExportThenImport(benchmark::State& s) {
    auto& p = practice();
    const fs::path dir = fs::temp_directory_path() / "zuvi-exchange-bench-import";
    for (auto _ : s) {
        const auto export_start = Clock::now();
        auto path = core::exchange_export(*p.state, kPass);
        const auto export_end = Clock::now();
        if (!path) return s.SkipWithError(core::error_message(path.error()).c_str());
        std::ifstream in(path.value(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

        auto st = new_store(dir, KdfParams{1024, 1, 1});
        std::mutex marks_mutex;
        std::vector<Clock::time_point> marks;  // the start of each batch but the first
        Clock::time_point merge_start;
        backup::set_pause_hook([&](std::string_view at) {
            std::lock_guard lk(marks_mutex);
            if (at == "import-before-merge") merge_start = Clock::now();
            if (at == "import-between-batches") marks.push_back(Clock::now());
        });
        std::atomic<bool> stop{false};
        std::vector<std::pair<Clock::time_point, Clock::time_point>> waits;  // asked, got
        std::thread probe([&] {
            while (!stop) {
                const auto asked = Clock::now();
                { auto guard = core::lock_session(*st); }
                waits.emplace_back(asked, Clock::now());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto import_start = Clock::now();
        auto report = core::exchange_import(*st, bytes, kPass);
        const auto import_end = Clock::now();
        stop = true;
        probe.join();
        backup::set_pause_hook(nullptr);
        if (!report) return s.SkipWithError(core::error_message(report.error()).c_str());
        const auto& r = report.value();
        if (r.patients_added + r.patients_known != p.payload.patients.size() ||
            r.consultations_added != p.payload.consultations.size()) {
            const std::string counts = exchange::report_to_json(r).dump();
            return s.SkipWithError(counts.c_str());
        }

        // From each batch's start (its lock asked for) to the next one's,
        // less the pause between them; the last ends with the command.
        double longest_hold = 0;
        std::size_t over_budget = 0;  // holds over a quarter second
        Clock::time_point from = merge_start;
        marks.push_back(import_end);
        for (std::size_t i = 0; i < marks.size(); ++i) {
            const double pause =
                i == 0 ? 0.0 : std::chrono::duration<double, std::milli>(exchange::kBetweenBatches).count();
            const double hold = ms_between(from, marks[i]) - pause;
            longest_hold = std::max(longest_hold, hold);
            if (hold > 250) ++over_budget;
            from = marks[i];
        }
        // Each wait split at the merge's start: before it, the backup's copy
        // holds the lock.
        double longest_wait = 0;
        double longest_wait_before = 0;
        for (const auto& [asked, got] : waits) {
            if (asked < merge_start)
                longest_wait_before = std::max(longest_wait_before, ms_between(asked, std::min(got, merge_start)));
            if (got > merge_start) longest_wait = std::max(longest_wait, ms_between(std::max(asked, merge_start), got));
        }
        const double export_ms = ms_between(export_start, export_end);
        const double import_ms = ms_between(import_start, import_end);
        s.SetIterationTime((export_ms + import_ms) / 1000.0);
        s.counters["export_ms"] = export_ms;
        s.counters["import_ms"] = import_ms;
        s.counters["ratio"] = import_ms / export_ms;
        s.counters["batches"] = static_cast<double>(marks.size());
        s.counters["longest_hold_ms"] = longest_hold;
        s.counters["holds_over_250ms"] = static_cast<double>(over_budget);
        s.counters["longest_wait_ms"] = longest_wait;
        s.counters["backup_wait_ms"] = longest_wait_before;
        core::lock(*st);
        fs::remove_all(dir);
    }
}
BENCHMARK(BM_ExportThenImport)->Repetitions(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// `count` new patient files, each with its texts, into an empty store (made
// outside the timing, with fast key derivation).
void BM_ImportPatients(benchmark::State& s) {
    auto& p = practice();
    const auto count = static_cast<std::size_t>(s.range(0));
    exchange::Payload file;
    file.patients.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Json patient = p.payload.patients[i % p.payload.patients.size()];
        patient["first_name"] = fmt::format("{}{}", patient.value("first_name", std::string()), i);
        patient["ref"] = exchange::patient_ref(i);
        file.patients.push_back(std::move(patient));
    }
    const fs::path dir = fs::temp_directory_path() / "zuvi-exchange-bench-import";
    for (auto _ : s) {
        s.PauseTiming();
        auto st = new_store(dir, KdfParams{1024, 1, 1});
        s.ResumeTiming();
        {
            auto guard = core::lock_session(*st);
            auto r = exchange::import(*guard.session()->db, file, "2026-03-10");
            if (!r || r.value().patients_added != count) {
                s.SkipWithError("import failed");
                break;
            }
        }
        s.PauseTiming();
        core::lock(*st);
        fs::remove_all(dir);
        s.ResumeTiming();
    }
}
BENCHMARK(BM_ImportPatients)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Repetitions(1)
    ->Iterations(1)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
