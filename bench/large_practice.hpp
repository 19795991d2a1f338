#pragma once
// The large practice of the page benchmark (bench/page_lists.mjs, whose
// store bench/practice_store.cpp writes) and of the agenda benchmark's
// commands run at every change of screen: 10,000 patient files, 50,000
// notes over seven years up to today (one in four with a follow-up a month
// later), 12,000 appointments from January of this year to the end of next
// month, 20,000 invoices of the titulaire over this year and the last, 2,000
// expenses of this year up to today (a tenth of them refunds, one in fifty
// equipment), 50 fixed charges and 400 contacts.
#include <ctime>
#include <string>

#include "accounting_year.hpp"

namespace zuvi::benchkit {

namespace large {

// {today} is the local date the notes, appointments and invoices lead up to.
constexpr const char* kNotes = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)
INSERT INTO consultations (id, patient_id, consultation_date, reason, anamnesis_text, clinical_assessment,
                           treatment_performed, follow_up_date, status, triage_answers)
SELECT printf('%08x-1111-4000-8000-%012x', i, i),
       printf('%08x-0000-4000-8000-%012x', 1 + (i * 7919) % 10000, 1 + (i * 7919) % 10000),
       date('{today}', '-' || ((50000 - i) * 2555 / 50000) || ' days'),
       'Lombalgie',
       substr(hex(randomblob(150)), 1, 300),
       substr(hex(randomblob(100)), 1, 200),
       substr(hex(randomblob(100)), 1, 200),
       CASE WHEN i % 4 = 0 THEN date('{today}', '-' || ((50000 - i) * 2555 / 50000) || ' days', '+30 days') END,
       'final',
       '{{"douleur":5,"zone":["lombaire"]}}'
FROM n
)sql";

// Weekdays from 08:00, about 40 a working day, every tenth without a file.
constexpr const char* kAppointments = R"sql(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 11999),
     d(i, day) AS (SELECT i, date('{year}-01-01', '+' || (i * {span} / 12000) || ' days') FROM n)
INSERT INTO appointments (id, patient_id, who, date, start_time, duration_min, reason, note, status, type_id)
SELECT printf('%08x-5555-4000-8000-%012x', i, i),
       CASE WHEN i % 10 = 0 THEN NULL ELSE printf('%08x-0000-4000-8000-%012x', 1 + (i * 31) % 10000, 1 + (i * 31) % 10000) END,
       'Patient ' || (1 + (i * 31) % 10000),
       day,
       printf('%02d:%02d', 8 + (i % 40) / 4, (i % 4) * 15),
       CASE i % 3 WHEN 0 THEN 30 WHEN 1 THEN 45 ELSE 60 END,
       CASE WHEN i % 2 = 0 THEN 'Lombalgie' END,
       CASE WHEN i % 5 = 0 THEN 'Apporter les radios du genou' END,
       CASE WHEN i % 17 = 0 THEN 'cancelled' WHEN day < '{today}' THEN 'done' ELSE 'planned' END,
       (SELECT id FROM appointment_types WHERE duration_min = CASE i % 3 WHEN 0 THEN 30 WHEN 1 THEN 45 ELSE 60 END)
FROM d
)sql";

// 10,000 a year, last year's spread over the year, this year's up to today.
constexpr const char* kTwoYearsOfInvoices = R"sql(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999)
INSERT INTO invoices (id, practitioner_id, year, seq, invoice_number, patient_id, patient_name, patient_address,
                      issue_date, service_date, act_label, amount_cents, payment_method, status, emailed_at)
SELECT printf('%08x-2222-4000-8000-%012x', i, i), '00000000-0000-4000-a000-000000000001',
       {year} - 1 + i / 10000, 1 + i % 10000, printf('%04d-%06d', {year} - 1 + i / 10000, 1 + i % 10000),
       printf('%08x-0000-4000-8000-%012x', 1 + (i * 13) % 10000, 1 + (i * 13) % 10000),
       'Patient ' || (1 + (i * 13) % 10000), '3 rue Neuve, 69001 Lyon',
       date(printf('%04d-01-01', {year} - 1 + i / 10000), '+' || ((i % 10000) * CASE WHEN i < 10000 THEN 364 ELSE {elapsed} END / 10000) || ' days'),
       date(printf('%04d-01-01', {year} - 1 + i / 10000), '+' || ((i % 10000) * CASE WHEN i < 10000 THEN 364 ELSE {elapsed} END / 10000) || ' days'),
       'Consultation ostéopathique', 6000,
       (SELECT value FROM json_each('["cheque","especes","carte","virement","autre"]') WHERE key = i % 5),
       CASE WHEN i % 53 = 0 THEN 'cancelled' ELSE 'issued' END,
       CASE WHEN i % 3 = 0 THEN '{today}T12:00:00' END
FROM n
)sql";

// The accounting benchmark's year of expenses, moved to this year up to
// today (the native side refuses an expense dated in the future).
constexpr const char* kExpensesThisYear =
    "UPDATE expenses SET expense_date = date('{year}-01-01', '+' || "
    "(CAST(julianday(expense_date) - julianday('2026-01-01') AS INTEGER) * {elapsed} / 364) || ' days')";

constexpr const char* kContacts = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)
INSERT INTO contacts (id, name, specialty, phone, city)
SELECT printf('%08x-6666-4000-8000-%012x', i, i), 'Dr Contact ' || i,
       (SELECT value FROM json_each('["Médecin généraliste","Kinésithérapeute","Podologue","Sage-femme","Dentiste"]') WHERE key = i % 5),
       printf('04 %02d %02d %02d %02d', i % 100, (i / 3) % 100, (i / 7) % 100, (i / 11) % 100), 'Lyon'
FROM n
)sql";

inline std::string fill_in(std::string sql, const std::string& today) {
    const int year = std::stoi(today.substr(0, 4));
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = std::stoi(today.substr(5, 2)) - 1;
    t.tm_mday = std::stoi(today.substr(8, 2));
    t.tm_hour = 12;
    std::mktime(&t);
    const int elapsed = t.tm_yday;  // days from the 1st of January to today
    // Appointments run to the end of next month.
    std::tm end = t;
    end.tm_mon += 2;
    end.tm_mday = 0;
    std::mktime(&end);
    const int span = end.tm_yday + (end.tm_year > t.tm_year ? 365 : 0) + 1;
    auto put = [&sql](const std::string& key, const std::string& value) {
        for (auto at = sql.find(key); at != std::string::npos; at = sql.find(key, at + value.size())) sql.replace(at, key.size(), value);
    };
    put("{today}", today);
    put("{year}", std::to_string(year));
    put("{elapsed}", std::to_string(elapsed));
    put("{span}", std::to_string(span));
    put("{{", "{");
    return sql;
}

inline std::string local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char text[11];
    std::strftime(text, sizeof text, "%Y-%m-%d", &t);
    return text;
}

}  // namespace large

// Fills the store in one transaction, its dates leading up to `today`.
inline void fill_large_practice(const Db& db, const std::string& today) {
    must(db::execute(db, "BEGIN", {}), "begin");
    std::string_view all(kPracticeFill);
    must(db::execute(db, all.substr(0, all.find("WITH", all.find("INSERT"))), {}), "patients");
    must(db::execute(db, large::fill_in(large::kNotes, today), {}), "notes");
    must(db::execute(db, large::fill_in(large::kAppointments, today), {}), "appointments");
    must(db::execute(db, large::fill_in(large::kTwoYearsOfInvoices, today), {}), "invoices");
    must(db::execute(db, kExpenses, {}), "expenses");
    must(db::execute(db, large::fill_in(large::kExpensesThisYear, today), {}), "expenses' year");
    must(db::execute(db, std::string(kRecurring), {}), "recurring");
    must(db::execute(db, large::kContacts, {}), "contacts");
    must(db::execute(db, "COMMIT", {}), "commit");
}

}  // namespace zuvi::benchkit
