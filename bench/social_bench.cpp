// The social estimates on the busy accounting year, through the dispatcher:
// each of the year-report readers beside `accounting_report` itself in the
// same run, and the micro-social dues of a quarter inside an ACRE window.
#include <benchmark/benchmark.h>

#include <string>

#include "accounting/params.hpp"
#include "accounting_year.hpp"
#include "bench_support.hpp"
#include "social/activity.hpp"

using namespace zuvi;
using benchkit::must;

namespace {

// The busy year under `regime`, started on 2026-07-01 with the ACRE granted.
void fill(const Db& db, const char* regime, const char* period) {
    // The year's entries come first; the parameters, the start of activity and the social table
    // are then added to the same store.
    benchkit::fill_busy_year(db);
    accounting::ParamsInput params;
    params.regime = regime;
    // Rates are passed as text with a decimal comma, as in 23,2.
    params.abattement = "34";
    params.cotisations = "23,2";
    params.cfp = "0,2";
    params.plafond = "83600";
    params.micro_period = period;
    must(accounting::save_params(db, params), "params");
    activity::ActivityInput start;
    start.start = "2026-07-01";
    start.acre_status = "accordee";
    must(activity::save(db, start), "activity");
    // Amounts are in cents. The 2025 lines have both figures, so maladie differs by 300000 -
    // 280000 = 20000, while the 2026 lines have only a provisional one and 0 as definitive.
    must(db::execute(db,
                     "INSERT INTO social_table (practitioner_id, year, line, provisional_cents, definitive_cents) "
                     "VALUES (?1, 2025, 'maladie', 280000, 300000), (?1, 2025, 'csg_crds', 900000, 970000), "
                     "(?1, 2026, 'maladie', 300000, 0), (?1, 2026, 'csg_crds', 970000, 0)",
                     {Json(db::TITULAIRE_ID)}),
         "table");
}

// The regime is saved in the store itself, so each regime needs a store of its own. The lambda
// supplies the regime and period, as the constructor passes its filler nothing but the database.
benchkit::OpenPractice& classic_year() {
    static benchkit::OpenPractice store("zuvi-social-bench", [](const Db& db) { fill(db, "reel", "quarterly"); });
    return store;
}

// Built only when BM_MicroDues runs; the other four benchmarks never touch it.
benchkit::OpenPractice& micro_year() {
    static benchkit::OpenPractice store("zuvi-social-micro-bench",
                                        [](const Db& db) { fill(db, "micro", "quarterly"); });
    return store;
}

// The store arrives already built, because the argument is evaluated before the call, so its
// filling stays out of the timing. On a refusal the error text names the command and the loop is
// left at once.
void run(benchmark::State& s, benchkit::OpenPractice& store, const char* name, const Json& args) {
    for (auto _ : s) {
        bridge::Reply r = store.call(name, args);
        if (r.kind != bridge::Reply::Kind::Ok) {
            s.SkipWithError((std::string(name) + " failed: " + r.value.dump()).c_str());
            return;
        }
        benchmark::DoNotOptimize(r.value);
    }
}

// Shared by the four readers of the classic store, so their times are compared on the same year.
const Json kYear = {{"year", 2026}};

void BM_Report(benchmark::State& s) { run(s, classic_year(), "accounting_report", kYear); }
void BM_Comparison(benchmark::State& s) { run(s, classic_year(), "accounting_comparison", kYear); }
void BM_ActivityGet(benchmark::State& s) { run(s, classic_year(), "accounting_activity_get", kYear); }
void BM_SocialTableGet(benchmark::State& s) { run(s, classic_year(), "social_table_get", kYear); }
// Sends no year, unlike the other four.
void BM_MicroDues(benchmark::State& s) { run(s, micro_year(), "accounting_micro_dues", Json::object()); }

// Gives the five benchmarks identical settings, so their figures can be set side by side:
// wall-clock time in milliseconds, with only the aggregates of five repetitions reported.
#define SOCIAL_BENCH(f) BENCHMARK(f)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond)
SOCIAL_BENCH(BM_Report);
SOCIAL_BENCH(BM_Comparison);
SOCIAL_BENCH(BM_ActivityGet);
SOCIAL_BENCH(BM_SocialTableGet);
SOCIAL_BENCH(BM_MicroDues);

}  // namespace
