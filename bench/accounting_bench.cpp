// The year report and the year summary file of a busy year: 10,000 issued
// invoices, 2,000 expenses (a tenth of them credits, a few dozen assets) and
// 50 recurring charges of the titulaire in 2026, with the system clock.
#include <benchmark/benchmark.h>

#include <string>

#include "accounting/accounting.hpp"
#include "accounting/exports.hpp"
#include "accounting/summary.hpp"
#include "accounting_year.hpp"
#include "bench_support.hpp"

using namespace zuvi;
using benchkit::must;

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

}  // namespace
