// Fee statements through the dispatcher on six collaborators with 5,000
// issued invoices each over 2026, on 10 January 2027: the first generation
// (72 monthly drafts), a repeat that finds them all, the recompute of one
// draft and the forecast (six running estimates and 72 statement lines).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "db/db.hpp"
#include "fees/relations.hpp"
#include "practitioners/practitioners.hpp"

using namespace zuvi;
using benchkit::must;

namespace {

// 5,000 invoices of one practitioner spread over the days of 2026.
const char* kInvoices = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
INSERT INTO invoices (id, practitioner_id, year, seq, invoice_number, patient_name, issue_date, service_date,
                      act_label, amount_cents, payment_method)
SELECT printf('%08x-3333-4000-8000-%012x', ?2, i), ?1, 2026, i, printf('%s-2026-%06d', ?3, i), 'Patient ' || i,
       date('2026-01-01', '+' || ((i - 1) * 365 / 5000) || ' days'),
       date('2026-01-01', '+' || ((i - 1) * 365 / 5000) || ' days'),
       'Consultation ostéopathique', 6000, 'cheque'
FROM n;
)sql";

// Runs inside one transaction, so the 30,000 invoices, six practitioners and six relations are
// committed together. Every step goes through must, and the relation has to come after the
// practitioner because it carries the id that create returned.
void fill(const Db& db) {
    must(db::execute(db, "BEGIN", {}), "begin");
    for (int p = 0; p < 6; ++p) {
        // Gives AA for p = 0 up to AF for p = 5. The same text prefixes the invoice numbers, so
        // AA-2026-000001 and AB-2026-000001 stay distinct although each practitioner's sequence
        // restarts at 1.
        const std::string initials = fmt::format("A{}", static_cast<char>('A' + p));
        PractitionerInput in;
        in.display_name = "Praticien " + initials;
        in.role = "collaborateur";
        in.initials = initials;
        in.patients_scope = "own";
        in.agenda_scope = "none";
        in.compta_scope = "own";
        in.start_date = "2026-01-01";
        auto made = practitioners::create(db, in);
        must(made, "practitioner");
        // The second parameter, p + 1, becomes the first block of each invoice id and keeps the
        // ids of the six series apart. Dates come from an integer division: invoice 1 falls on 1
        // January, invoice 15 on 2 January (14 * 365 / 5000 = 1) and invoice 5000 on 31 December
        // (4999 * 365 / 5000 = 364).
        must(db::execute(db, kInvoices, {Json(made->id), Json(p + 1), Json(initials)}), "invoices");
        fees::RelationInput rel;
        rel.practitioner_id = made->id;
        // In basis points: 2500 is 25 %.
        rel.percent_bp = 2500;
        rel.amount_mode = "ht";
        must(fees::create_relation(db, rel), "relation");
    }
    must(db::execute(db, "INSERT INTO settings (key, value) VALUES ('fees.franchise', 'non')", {}), "franchise");
    must(db::execute(db, "COMMIT", {}), "commit");
}

// The base constructor fills the store first, and only then is the clock replaced by a fixed one.
// The local date stays in January 2027 whatever day the benchmark runs, so all twelve months of
// 2026 are over and the expected count holds: 6 relations * 12 months = 72.
struct FeesPractice : benchkit::OpenPractice {
    FeesPractice() : OpenPractice("zuvi-fees-bench", fill) {
        state->clock = core::Clock{[] { return LocalStamp{"2027-01-10", "101500"}; }, [] { return 1'799'000'000; }};
    }
    // Aborts the whole process instead of skipping one benchmark, since the later benchmarks share
    // this store and would measure a wrong state.
    void must_ok(const bridge::Reply& r, const char* what) {
        if (r.kind != bridge::Reply::Kind::Ok) {
            std::fprintf(stderr, "%s failed: %s %s\n", what, r.value.dump().c_str(), r.text.c_str());
            std::abort();
        }
    }
    // Holds the session lock while it deletes and releases it on return, before the caller issues
    // its next command.
    void clear_statements() {
        auto guard = core::lock_session(*state);
        must(db::execute(*guard.session()->db, "DELETE FROM fee_statements", {}), "clear");
    }
};

// Built on the first call and shared by the four benchmarks. Each calls it ahead of its loop, so
// the fill is not timed, and statements left by one benchmark are still there for the next.
FeesPractice& practice() {
    static FeesPractice p;
    return p;
}

// The table is emptied before each iteration with the timer paused; otherwise the second iteration
// would find the drafts already there and create none. The reply is the number created, and
// anything but 72 aborts.
void BM_FeesGenerateFirst(benchmark::State& s) {
    auto& p = practice();
    for (auto _ : s) {
        s.PauseTiming();
        p.clear_statements();
        s.ResumeTiming();
        auto r = p.call("fees_generate", Json::object());
        p.must_ok(r, "generate");
        if (r.value != 72) std::abort();
    }
}
// With a fixed count the library does not search for one: 5 iterations in each of 3 repetitions,
// hence 15 full generations.
BENCHMARK(BM_FeesGenerateFirst)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_FeesGenerateRepeat(benchmark::State& s) {
    auto& p = practice();
    // Creates whatever is missing before timing, so the benchmark also works when a filter runs it
    // alone. The loop then expects 0 new statements each time.
    p.must_ok(p.call("fees_generate", Json::object()), "generate");
    for (auto _ : s) {
        auto r = p.call("fees_generate", Json::object());
        if (r.value != 0) std::abort();
    }
}
BENCHMARK(BM_FeesGenerateRepeat)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FeesRecompute(benchmark::State& s) {
    auto& p = practice();
    p.must_ok(p.call("fees_generate", Json::object()), "generate");
    auto list = p.call("fees_statements", {{"year", 2026}});
    p.must_ok(list, "list");
    // Takes the first statement listed and recomputes that same one in every iteration. The
    // generation above ensures that the list is not empty.
    const Json args = {{"id", list.value.at(0).at("id")}};
    for (auto _ : s) p.must_ok(p.call("fees_recompute", args), "recompute");
}
BENCHMARK(BM_FeesRecompute)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FeesForecast(benchmark::State& s) {
    auto& p = practice();
    p.must_ok(p.call("fees_generate", Json::object()), "generate");
    for (auto _ : s) {
        auto r = p.call("fees_forecast", Json::object());
        p.must_ok(r, "forecast");
        // 78 is 6 + 72, so the count is right only once the statements exist, which is why a
        // generation precedes the loop.
        if (r.value.size() != 78) std::abort();
    }
}
BENCHMARK(BM_FeesForecast)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
