// The year report and the year summary file of a busy year: 10,000 issued
// invoices, 2,000 expenses (a tenth of them credits, a few dozen assets) and
// 50 recurring charges of the titulaire in 2026, with the system clock.
#include <benchmark/benchmark.h>

#include <string>

#include "accounting/accounting.hpp"
#include "accounting/exports.hpp"
#include "accounting/summary.hpp"
#include "bench_support.hpp"

using namespace zuvi;
using benchkit::must;

namespace {

const char* kInvoices = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO invoices (id, practitioner_id, year, seq, invoice_number, patient_name, issue_date, service_date,
                      act_label, amount_cents, payment_method)
SELECT printf('%08x-2222-4000-8000-%012x', i, i), '00000000-0000-4000-a000-000000000001', 2026, i,
       printf('2026-%06d', i), 'Patient ' || i,
       date('2026-01-01', '+' || ((i * 365) / 10001) || ' days'),
       date('2026-01-01', '+' || ((i * 365) / 10001) || ' days'),
       'Consultation ostéopathique', 6000,
       (SELECT value FROM json_each('["cheque","especes","carte","virement","autre"]') WHERE key = i % 5)
FROM n;
)sql";

const char* kExpenses = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO expenses (id, practitioner_id, expense_date, label, category, amount_cents, payment_method, kind,
                      amort_years)
SELECT printf('%08x-3333-4000-8000-%012x', i, i), '00000000-0000-4000-a000-000000000001',
       date('2026-01-01', '+' || ((i * 365) / 2001) || ' days'), 'Frais ' || i,
       CASE WHEN i % 50 = 0 THEN 'materiel'
            ELSE (SELECT value FROM json_each('["loyer","energie","assurance","telecom","fournitures","formation","deplacement","banque","cotisations_provision","csg_crds_provision","autres"]') WHERE key = i % 11) END,
       1000 + (i * 37) % 90000, 'carte',
       CASE WHEN i % 50 = 0 THEN 'immobilisation' WHEN i % 10 = 0 THEN 'credit' ELSE 'charge' END,
       CASE WHEN i % 50 = 0 THEN 1 + i % 7 END
FROM n;
)sql";

const char* kRecurring = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
INSERT INTO recurring_expenses (id, practitioner_id, label, category, amount_cents, frequency, start_date)
SELECT printf('%08x-4444-4000-8000-%012x', i, i), '00000000-0000-4000-a000-000000000001', 'Fixe ' || i,
       CASE WHEN i % 5 = 0 THEN 'cotisations_provision' ELSE 'loyer' END, 5000 + i * 100,
       (SELECT value FROM json_each('["monthly","quarterly","yearly"]') WHERE key = i % 3),
       printf('20%02d-%02d-%02d', 20 + i % 6, 1 + i % 12, 1 + i % 28)
FROM n;
)sql";

benchkit::OpenPractice& busy_year() {
    static benchkit::OpenPractice store("zuvi-accounting-bench", [](const Db& db) {
        must(db::execute(db, "BEGIN", {}), "begin");
        must(db::execute(db, kInvoices, {}), "invoices");
        must(db::execute(db, kExpenses, {}), "expenses");
        must(db::execute(db, kRecurring, {}), "recurring");
        must(db::execute(db, "COMMIT", {}), "commit");
    });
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
