/*
 * Fills an open store with one year's accounts, computed in SQL from a row counter, so every run
 * measures the same data. Each statement counts rows with a recursive query and derives ids,
 * dates, amounts and categories from the counter by division and remainder. The accounting
 * benchmark expects 10,000 receipts and at least 12,001 journal lines, so row counts change
 * together with those checks.
 */
#pragma once
// The busy accounting year the accounting and social benchmarks share:
// 10,000 issued invoices, 2,000 expenses (a tenth of them credits, a few
// dozen assets) and 50 recurring charges of the titulaire in 2026.
#include "bench_support.hpp"

namespace zuvi::benchkit {

// Dividing by 10001 rather than 10000 keeps the last invoice in the year: i = 10000 gives day
// offset 364, 31 December. Dates never go backwards as `seq` grows.
inline constexpr const char* kInvoices = R"sql(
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

// The test on 50 comes before the one on 10, which it would otherwise never get past: 40 rows
// become assets and 160 credits. Only assets get `amort_years`, from 1 to 7; i = 50 gives 2.
inline constexpr const char* kExpenses = R"sql(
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

// Start years run from 2020 to 2025, so every charge has begun before 2026, and days stop at 28 to
// exist in any month. i = 50 starts on 2022-03-23.
inline constexpr const char* kRecurring = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
INSERT INTO recurring_expenses (id, practitioner_id, label, category, amount_cents, frequency, start_date)
SELECT printf('%08x-4444-4000-8000-%012x', i, i), '00000000-0000-4000-a000-000000000001', 'Fixe ' || i,
       CASE WHEN i % 5 = 0 THEN 'cotisations_provision' ELSE 'loyer' END, 5000 + i * 100,
       (SELECT value FROM json_each('["monthly","quarterly","yearly"]') WHERE key = i % 3),
       printf('20%02d-%02d-%02d', 20 + i % 6, 1 + i % 12, 1 + i % 28)
FROM n;
)sql";

// One transaction holds the three inserts, so none of the rows is kept unless the commit is
// reached.
inline void fill_busy_year(const Db& db) {
    must(db::execute(db, "BEGIN", {}), "begin");
    must(db::execute(db, kInvoices, {}), "invoices");
    must(db::execute(db, kExpenses, {}), "expenses");
    must(db::execute(db, kRecurring, {}), "recurring");
    must(db::execute(db, "COMMIT", {}), "commit");
}

}  // namespace zuvi::benchkit
