// The year report and the year summary file of a busy year: 10,000 issued
// invoices, 2,000 expenses (a tenth of them credits, a few dozen assets) and
// 50 recurring charges of the titulaire in 2026, with the system clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "accounting/accounting.hpp"
#include "accounting/exports.hpp"
#include "accounting/summary.hpp"
#include "accounting_year.hpp"
#include "bench_support.hpp"

using namespace zuvi;
using benchkit::must;
namespace fs = std::filesystem;

namespace {

benchkit::OpenPractice& busy_year() {
    static benchkit::OpenPractice store("zuvi-accounting-bench", benchkit::fill_busy_year);
    return store;
}

// `accounting_report` through the dispatcher, as the Synthèse screen asks it.
void BM_AccountingReport(benchmark::State& s) {
    auto& store = busy_year();
    std::int64_t count = 0;
    for (auto _ : s) {
        bridge::Reply r = store.call("accounting_report", {{"year", 2026}});
        if (r.kind != bridge::Reply::Kind::Ok) {
            s.SkipWithError("accounting_report failed");
            return;
        }
        count = r.value["receipts_count"].get<std::int64_t>();
    }
    if (count != 10000) s.SkipWithError("not 10,000 receipts");
}
BENCHMARK(BM_AccountingReport)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

// The summary file built under the session lock, then written to its own
// export folder.
void BM_SummaryExport(benchmark::State& s) {
    auto& store = busy_year();
    const std::string today = core::today(*store.state);
    for (auto _ : s) {
        std::string bytes;
        {
            auto guard = core::lock_session(*store.state);
            auto built = accounting::export_summary(*guard.session()->db, 2026, today);
            if (!built) {
                s.SkipWithError("export_summary failed");
                return;
            }
            bytes = std::move(built.value());
        }
        auto written = accounting::write_export(store.dir, "Talvero-recapitulatif-2026.csv", bytes);
        if (!written) {
            s.SkipWithError("write_export failed");
            return;
        }
    }
    accounting::clear_exports(store.dir);
}
BENCHMARK(BM_SummaryExport)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

// The file of one export command's last run: at least `lines` lines, else
// the benchmark measured something else.
void check_export(benchmark::State& s, const fs::path& dir, const bridge::Reply& last, std::size_t lines) {
    if (last.kind != bridge::Reply::Kind::Ok) return s.SkipWithError("export failed");
    std::size_t found = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "exports"))
        if (e.is_regular_file() && e.path().filename() == last.value.get<std::string>()) {
            std::ifstream in(e.path(), std::ios::binary);
            found = static_cast<std::size_t>(
                std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
        }
    accounting::clear_exports(dir);
    if (found < lines) s.SkipWithError("the file lacks lines");
}

// The livre-journal through the dispatcher: built and written under the
// session lock, shown to a platform that does nothing.
void BM_JournalExport(benchmark::State& s) {
    auto& store = busy_year();
    bridge::Reply r;
    for (auto _ : s) r = store.call("accounting_export", {{"kind", "journal"}, {"year", 2026}, {"withNames", true}});
    check_export(s, store.dir, r, 1 + 10000 + 2000);
}
BENCHMARK(BM_JournalExport)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

// The year's 10,000 invoices with their patients' names.
void BM_InvoicesExport(benchmark::State& s) {
    auto& store = busy_year();
    bridge::Reply r;
    for (auto _ : s)
        r = store.call("invoices_export", {{"from", "2026-01-01"}, {"to", "2026-12-31"}, {"withNames", true}});
    check_export(s, store.dir, r, 1 + 10000);
}
BENCHMARK(BM_InvoicesExport)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
