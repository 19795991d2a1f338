// Cost of opening the encrypted store and of one guarded read, next to the
// same read through the bare SQLite interface.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "db/db.hpp"
#include "db/migrations.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zuvi;

// Byte i is the low eight bits of 0x5a ^ (i * 13): i = 1 gives 0x57, and i = 20 gives 0x15e, which
// the cast cuts to 0x5e. The result is the same in every run, and a store must be reopened with
// the key it was created with.
const std::array<std::uint8_t, 32> KEY = [] {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x5a ^ (i * 13));
    return k;
}();

struct BenchDir {
    fs::path path;
    BenchDir() {
        std::string tmpl = (fs::temp_directory_path() / "zuvi-bench-XXXXXX").string();
        // mkdtemp replaces the X's inside the string's own buffer and creates the folder, so the
        // path is taken from `tmpl` only after the call.
        if (!mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
    }
    ~BenchDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal instead of throwing out of the
        // destructor.
        fs::remove_all(path, ec);
    }
};

void remove_store(const fs::path& p) {
    // The empty suffix is the database itself, the others are SQLite's write-ahead log and its
    // shared-memory index. Removing one that does not exist is not an error.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(p.string() + suffix);
}

// A new file: creation, key check, settings and every migration step.
void BM_OpenNewFile(benchmark::State& state) {
    BenchDir dir;
    const fs::path p = dir.path / "talvero.db";
    for (auto _ : state) {
        auto r = db::open(p, KEY, true, {});
        if (!r.ok()) {
            state.SkipWithError(db::error_message(r.error()).c_str());
            break;
        }
        benchmark::DoNotOptimize(r.value().get());
        state.PauseTiming();
        // The connection is closed before its files are deleted, and both happen with the timer
        // paused, so only the open is measured.
        r.value().reset();
        remove_store(p);
        state.ResumeTiming();
    }
    auto steps = migrations::steps();
    state.counters["steps"] = static_cast<double>(steps.size());
}
BENCHMARK(BM_OpenNewFile)->Unit(benchmark::kMillisecond);

// An existing file already at the newest version: nothing to migrate.
void BM_OpenExistingFile(benchmark::State& state) {
    BenchDir dir;
    const fs::path p = dir.path / "talvero.db";
    // This first open creates the file. Its result lives only until the end of the if statement,
    // so no connection from it remains during the loop.
    if (auto r = db::open(p, KEY, true, {}); !r.ok()) {
        state.SkipWithError(db::error_message(r.error()).c_str());
        return;
    }
    for (auto _ : state) {
        auto r = db::open(p, KEY, false, {});
        if (!r.ok()) {
            state.SkipWithError(db::error_message(r.error()).c_str());
            break;
        }
        // `r` is destroyed at the end of each pass with the timer running, so the time here
        // includes closing the store, unlike in BM_OpenNewFile.
        benchmark::DoNotOptimize(r.value().get());
    }
}
BENCHMARK(BM_OpenExistingFile)->Unit(benchmark::kMillisecond);

constexpr int ROWS = 100000;
const migrations::MigrationStep BENCH_STEPS[] = {
    {"banc", "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL, amount_cents INTEGER NOT NULL)", 1}};

// One store of 100,000 rows shared by the two read benchmarks.
struct ReadFixture {
    // Declared before `db`, hence destroyed after it: the connection closes before its folder is
    // removed.
    BenchDir dir;
    std::unique_ptr<Db> db;
    ReadFixture() {
        auto r = db::open(dir.path / "talvero.db", KEY, true, BENCH_STEPS, {});
        if (!r.ok()) std::abort();
        db = std::move(r).value();
        sqlite3* c = db->conn();
        // One transaction around all the inserts; otherwise each row would be committed on its
        // own.
        sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(c, "INSERT INTO items(id, name, amount_cents) VALUES (?1, ?2, ?3)", -1, &ins, nullptr);
        // Ids run from 1 to ROWS without gaps, so any id the read benchmarks draw from that range
        // exists.
        for (int i = 1; i <= ROWS; ++i) {
            std::string name = "article " + std::to_string(i);
            sqlite3_bind_int64(ins, 1, i);
            // SQLITE_TRANSIENT makes SQLite copy the text, since the binding outlasts `name`,
            // which dies with each pass.
            sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(ins, 3, i * 100);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
    }
    static ReadFixture& get() {
        // Built on the first call, so whichever read benchmark runs first pays for the filling,
        // before its timed loop.
        static ReadFixture f;
        return f;
    }
};

constexpr const char* BY_ID = "SELECT id, name, amount_cents FROM items WHERE id = ?1";

void BM_QueryByIdHelper(benchmark::State& state) {
    auto& f = ReadFixture::get();
    // The fixed seed gives both read benchmarks the same sequence of ids.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(1, ROWS);
    for (auto _ : state) {
        auto r = db::query(*f.db, BY_ID, {Json(pick(rng))});
        if (!r.ok() || r.value().size() != 1) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(r.value());
    }
}
BENCHMARK(BM_QueryByIdHelper);

// The same statement, prepared and finalized each time as the helper does,
// reading the columns without building JSON.
void BM_QueryByIdRawSqlite(benchmark::State& state) {
    auto& f = ReadFixture::get();
    sqlite3* c = f.db->conn();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(1, ROWS);
    for (auto _ : state) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(c, BY_ID, -1, &s, nullptr);
        sqlite3_bind_int64(s, 1, pick(rng));
        if (sqlite3_step(s) != SQLITE_ROW) {
            // The break skips the finalize at the end of the loop, so the statement is released
            // here.
            sqlite3_finalize(s);
            state.SkipWithError("step failed");
            break;
        }
        benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
        // The text pointer belongs to the statement and is valid only until the finalize below.
        benchmark::DoNotOptimize(sqlite3_column_text(s, 1));
        benchmark::DoNotOptimize(sqlite3_column_int64(s, 2));
        sqlite3_finalize(s);
    }
}
BENCHMARK(BM_QueryByIdRawSqlite);

}  // namespace
