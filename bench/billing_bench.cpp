// Invoicing in process: issuing 10,000 invoices in a row (the cost of one
// issue must not grow with the series), and the invoice list of 1,000 rows
// through the dispatcher on a store of 20,000 invoices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "bench_support.hpp"
#include "billing/issue.hpp"
#include "billing/profile.hpp"
#include "patients/patients.hpp"

using namespace zuvi;
using benchkit::must;

namespace {

// 10,000 invoices of the titulaire over two years and as many of another
// practitioner, interleaved by date as in a shared practice.
const char* kFill = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO invoices (id, practitioner_id, year, seq, invoice_number, patient_name, patient_address, issue_date,
                      service_date, act_label, amount_cents, payment_method, notes)
SELECT printf('%08x-2222-4000-8000-%012x', i, i),
       CASE WHEN i % 2 = 0 THEN '00000000-0000-4000-a000-000000000001' ELSE '11111111-1111-4111-8111-111111111111' END,
       2024 + (i / 2) / 5000,
       1 + (i / 2) % 5000,
       printf('%04d-%s%06d', 2024 + (i / 2) / 5000, CASE WHEN i % 2 = 0 THEN '' ELSE 'AB-' END, 1 + (i / 2) % 5000),
       'Patient ' || i, '3 rue Neuve, 69001 Lyon',
       date(printf('%04d-01-01', 2024 + (i / 2) / 5000), '+' || (((i / 2) % 5000) * 365 / 5000) || ' days'),
       date(printf('%04d-01-01', 2024 + (i / 2) / 5000), '+' || (((i / 2) % 5000) * 365 / 5000) || ' days'),
       'Consultation ostéopathique', 6000, 'cheque', CASE WHEN i % 7 = 0 THEN 'Réglé en deux fois' END
FROM n;
)sql";

// The titulaire's billing profile named and one patient file, whose id it returns.
std::string name_and_patient(const Db& db) {
    BillingProfileInput profile;
    profile.practitioner_name = "Durand";
    must(billing::save_profile(db, profile), "profile");
    PatientInput anne;
    anne.first_name = "Anne";
    anne.last_name = "Martin";
    anne.city = "Lyon";
    auto made = patients::create(db, anne, "2026-01-01");
    must(made, "patient");
    return made->id;
}

double median_us(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Pages the connection fetched (from its cache or the file) since the last
// call: the work of an issue in a measure the machine's load does not blur.
double pages_fetched(const Db& db) {
    int hit = 0, miss = 0, high = 0;
    sqlite3_db_status(db.conn(), SQLITE_DBSTATUS_CACHE_HIT, &hit, &high, 1);
    sqlite3_db_status(db.conn(), SQLITE_DBSTATUS_CACHE_MISS, &miss, &high, 1);
    return hit + miss;
}

std::chrono::duration<double, std::micro> thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// A journal of the newest 5,000 changes, as a store in use holds.
const char* kFullJournal = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
INSERT INTO activity_log (practitioner_id, action, entity, entity_id, label)
SELECT '00000000-0000-4000-a000-000000000001', 'émise', 'facture', NULL, printf('2025-%06d', i) FROM n;
)sql";

// One run of 10,000 issues in a row, each under the session lock as its
// command would take it; the counters compare the first and the last
// thousand, in elapsed time (which includes the commits' flushes to disk),
// in processor time of this thread (which does not), and in pages fetched.
// The series' next place and the clock check are index reads, so each pair
// should be alike. On a new store (argument 0) the first thousand also finds
// the B-trees a level lower and the journal not yet pruning; on a store in
// use (1: the invoices of `kFill` and a full journal) only the year's series
// differs between the two.
void BM_IssueTenThousandInARow(benchmark::State& s) {
    const bool in_use = s.range(0) == 1;
    for (auto _ : s) {
        std::string patient;
        benchkit::OpenPractice store("zuvi-billing-bench-issue", [&](const Db& db) {
            patient = name_and_patient(db);
            if (!in_use) return;
            must(db::execute(db, kFill, {}), "invoices");
            must(db::execute(db, kFullJournal, {}), "journal");
        });
        InvoiceInput in{patient, std::nullopt, "2020-01-02", "Consultation", "60", "cheque", std::nullopt,
                        std::nullopt};
        const std::string today = core::today(*store.state);
        constexpr int kCount = 10'000;
        std::vector<double> wall, cpu, pages;
        wall.reserve(kCount);
        cpu.reserve(kCount);
        pages.reserve(kCount);
        for (int i = 0; i < kCount; ++i) {
            const auto w0 = std::chrono::steady_clock::now();
            const auto c0 = thread_cpu();
            auto guard = core::lock_session(*store.state);
            const Db& db = *guard.session()->db;
            (void)pages_fetched(db);
            auto issued = billing::issue_invoice(db, in, today);
            pages.push_back(pages_fetched(db));
            cpu.push_back((thread_cpu() - c0).count());
            wall.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - w0).count());
            if (!issued.ok()) {
                s.SkipWithError("issue failed");
                return;
            }
        }
        auto first = [](const std::vector<double>& v) { return median_us({v.begin(), v.begin() + 1000}); };
        auto last = [](const std::vector<double>& v) { return median_us({v.end() - 1000, v.end()}); };
        s.counters["first_1000_median_us"] = first(wall);
        s.counters["last_1000_median_us"] = last(wall);
        s.counters["first_1000_cpu_median_us"] = first(cpu);
        s.counters["last_1000_cpu_median_us"] = last(cpu);
        s.counters["first_1000_pages_median"] = first(pages);
        s.counters["last_1000_pages_median"] = last(pages);
        // Every thousand's pages: the journal keeps its newest 5,000 rows, so
        // from the 5,001st issue on each one also prunes a row.
        for (int k = 0; k < 10; ++k)
            s.counters[fmt::format("pages_median_{:02}", k + 1)] =
                median_us({pages.begin() + k * 1000, pages.begin() + (k + 1) * 1000});
    }
}
BENCHMARK(BM_IssueTenThousandInARow)
    ->ArgName("in_use")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_InvoiceList(benchmark::State& s) {
    static benchkit::OpenPractice store("zuvi-billing-bench-list", [](const Db& db) {
        (void)name_and_patient(db);
        must(db::execute(db, kFill, {}), "invoices");
    });
    std::string last;
    for (auto _ : s) {
        bridge::Reply r = store.call("invoice_list", Json::object());
        if (r.kind != bridge::Reply::Kind::Written) {
            s.SkipWithError("invoice_list failed");
            return;
        }
        last = std::move(r.text);
    }
    // Read back once, outside the timing: the page parses it, not the bridge.
    auto list = jsonio::parse(last);
    const std::size_t rows = list && list->is_array() ? list->size() : 0;
    if (rows != 1000) s.SkipWithError("not 1000 rows");
    s.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_InvoiceList)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
