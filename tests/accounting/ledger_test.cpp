// The receipts ledger and the recurring and asset calendars over a real
// store, in process behind the real dispatcher: invoices, fee lines and
// outside receipts in one list by date, each practitioner seeing only its
// own money; due dates of fixed charges and the social ones still to come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "accounting/depreciation.hpp"
#include "accounting/ledger.hpp"
#include "desk.hpp"

using namespace zuvi;
using testkit::Desk;

namespace {

// The practitioner a newly built desk acts as: rows under this id are what the ledger shows before
// any open_as.
const std::string kTitulaire = "00000000-0000-4000-a000-000000000001";

// Pads the number to twelve digits, so 1 ends in 000000000001. The b000 group keeps these ids
// apart from kTitulaire, which has a000.
std::string fake_id(int n) { return fmt::format("00000000-0000-4000-b000-{:012}", n); }

// Inserts rows directly with SQL and reads them back through the accounting functions, so a test
// can set any status, date or amount it needs. One counter, next, numbers the rows of all tables,
// which keeps the ids distinct. The desk d comes before other because the constructor needs it to
// add that second practitioner.
struct Books {
    Desk d{"2026-12-17"};
    std::string other;
    int next = 1;

    // Adding CB does not switch to it: the desk goes on acting as the titulaire until a test calls
    // open_as with this code.
    Books() { other = d.add("CB", "own", "Vert-Olive-77"); }

    // A refused statement is recorded with its SQL and the test goes on, so later differences in
    // the ledger may only be the consequence of a failed insert.
    void exec(const std::string& sql, const std::vector<Json>& params) {
        d.on_db([&](db::Db& db) {
            auto r = db::execute(db, sql, params);
            EXPECT_TRUE(r.ok()) << sql << " " << (r.ok() ? "" : db::error_message(r.error()));
        });
    }
    // The year column is cut from the first four characters of the date, so the date must be in
    // ISO form. Parameter ?6 serves as both issue and service date.
    void invoice(const std::string& who, const std::string& number, int seq, const std::string& date,
                 std::int64_t cents, const std::string& status = "issued") {
        exec("INSERT INTO invoices (id, practitioner_id, year, seq, invoice_number, patient_name, issue_date, "
             "service_date, act_label, amount_cents, payment_method, status) "
             "VALUES (?1, ?2, ?3, ?4, ?5, 'Martin Paul', ?6, ?6, 'Consultation', ?7, 'cheque', ?8)",
             {Json(fake_id(next++)), Json(who), Json(std::stoi(date.substr(0, 4))), Json(seq), Json(number),
              Json(date), Json(cents), Json(status)});
    }
    // The fixed source, Cabinet Roux, comes back as the counterpart in the ledger line.
    void outside(const std::string& who, const std::string& date, const std::string& label, std::int64_t cents) {
        exec("INSERT INTO external_receipts (id, practitioner_id, receipt_date, source, label, amount_cents, "
             "payment_method) VALUES (?1, ?2, ?3, 'Cabinet Roux', ?4, ?5, 'virement')",
             {Json(fake_id(next++)), Json(who), Json(date), Json(label), Json(cents)});
    }
    // Belongs to the second practitioner in every case. The period starts and ends on the same
    // day, since ?4 fills both columns.
    void statement(const std::string& period, const std::string& status, const std::string& collects,
                   const std::string& doc, const std::string& issued, std::int64_t ttc) {
        exec("INSERT INTO fee_statements (id, practitioner_id, kind, collects, period_start, period_end, status, "
             "ttc_cents, doc_number, issue_date) VALUES (?1, ?2, 'collaboration', ?3, ?4, ?4, ?5, ?6, ?7, ?8)",
             {Json(fake_id(next++)), Json(other), Json(collects), Json(period), Json(status), Json(ttc), Json(doc),
              Json(issued)});
    }
    // The amount includes VAT and ht is the part without it. The ledger shows ht as the amount and
    // the difference as VAT: 12000 paid with 10000 ht reads as 10000 and 2000.
    void payment(const std::string& period, const std::string& paid, std::int64_t amount, std::int64_t ht) {
        exec("INSERT INTO fee_payments (id, practitioner_id, period_start, amount_cents, ht_cents, paid_date) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
             {Json(fake_id(next++)), Json(other), Json(period), Json(amount), Json(ht), Json(paid)});
    }
    // One line per receipt: reference | date | label | method | counterpart | amount | VAT.
    std::vector<std::string> ledger(std::int32_t year) {
        return d.on_db([&](db::Db& db) {
            std::vector<std::string> out;
            auto r = accounting::list_receipts(db, year);
            EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
            // Returning early keeps value() from being read on a refusal; the EXPECT above has
            // already recorded it.
            if (!r.ok()) return out;
            for (const auto& x : r.value())
                out.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}", x.reference, x.date, x.label, x.payment_method,
                                          x.counterpart, x.amount_cents, x.vat_cents));
            return out;
        });
    }
};

}  // namespace

TEST(Ledger, InvoicesFeeLinesAndOutsideReceiptsInOneListByDateThenReference) {
    Books b;
    b.invoice(kTitulaire, "2026-0100", 1, "2026-05-02", 5000);
    // Entered after 2026-0100 on the same date but expected before it, so the reference decides,
    // not the order of entry.
    b.invoice(kTitulaire, "2026-0099", 2, "2026-05-02", 6000);
    b.invoice(kTitulaire, "2026-0101", 3, "2026-03-01", 7000, "cancelled");
    // This invoice and the next two stand on either side of the year's ends: 2026-12-31 is in,
    // while 2027-01-01 and 2025-12-31 are out.
    b.invoice(kTitulaire, "2026-0102", 4, "2026-12-31", 4500);
    b.invoice(kTitulaire, "2027-0001", 1, "2027-01-01", 4000);
    b.invoice(kTitulaire, "2025-0050", 50, "2025-12-31", 3000);
    b.invoice(b.other, "CB-2026-0001", 1, "2026-05-02", 9900);
    // Outside receipts all carry the reference Extérieur, so these two tie on date and reference;
    // A is expected first, as entered.
    b.outside(kTitulaire, "2026-05-02", "Remplacement A", 20000);
    b.outside(kTitulaire, "2026-05-02", "Remplacement B", 10000);
    b.outside(b.other, "2026-05-02", "Autre cabinet", 30000);
    b.payment("2026-04-01", "2026-05-02", 12000, 10000);
    // The reference keeps only the month of the period, so 2026-04-15 and 2026-04-01 both give
    // Perçu 2026-04.
    b.payment("2026-04-15", "2026-05-03", 5000, 5000);
    // Here ht exceeds the amount paid: the line shows 6000 and a VAT of 0, not -1000.
    b.payment("2026-05-01", "2026-06-01", 5000, 6000);
    // The payment date decides the year, not the period: this fee for December 2025 is missing
    // from both the 2025 and the 2026 lists.
    b.payment("2025-12-01", "2027-01-02", 5000, 5000);
    // Addressed to the other practitioner, whoever reads the ledger.
    b.statement("2026-01-01", "validee", "titulaire", "RET-2026-001", "2026-02-10", 30000);

    const std::vector<std::string> expected = {
        "2026-0099|2026-05-02|Consultation|cheque|Martin Paul|6000|0",
        "2026-0100|2026-05-02|Consultation|cheque|Martin Paul|5000|0",
        "Extérieur|2026-05-02|Remplacement A|virement|Cabinet Roux|20000|0",
        "Extérieur|2026-05-02|Remplacement B|virement|Cabinet Roux|10000|0",
        "Perçu 2026-04|2026-05-02|Redevance perçue (HT), Praticien CB|virement|Praticien CB|10000|2000",
        "Perçu 2026-04|2026-05-03|Redevance perçue (HT), Praticien CB|virement|Praticien CB|5000|0",
        "Perçu 2026-05|2026-06-01|Redevance perçue (HT), Praticien CB|virement|Praticien CB|6000|0",
        "2026-0102|2026-12-31|Consultation|cheque|Martin Paul|4500|0",
    };
    EXPECT_EQ(b.ledger(2026), expected);
    EXPECT_EQ(b.ledger(2025), std::vector<std::string>{"2025-0050|2025-12-31|Consultation|cheque|Martin Paul|3000|0"});
    EXPECT_EQ(b.ledger(2024), std::vector<std::string>{});
}

TEST(Ledger, AnotherPractitionerSeesItsRetrocessionsButNoFeePayments) {
    Books b;
    // The first two statements share an issue date and have document numbers opposite to their
    // order of entry, so the expected list shows the sort by number.
    b.statement("2026-01-01", "validee", "titulaire", "RET-2026-002", "2026-02-10", 30000);
    b.statement("2026-02-01", "validee", "titulaire", "RET-2026-001", "2026-02-10", 25000);
    // Each of these four is left out for a reason of its own: a draft, a cancelled statement, one
    // collected by the practitioner, and one issued in 2025.
    b.statement("2026-03-01", "brouillon", "titulaire", "RET-2026-003", "2026-04-10", 11100);
    b.statement("2026-04-01", "annulee", "titulaire", "RET-2026-004", "2026-05-10", 22200);
    b.statement("2026-05-01", "validee", "praticien", "RET-2026-005", "2026-06-10", 33300);
    b.statement("2025-12-01", "validee", "titulaire", "RET-2025-009", "2025-12-31", 44400);
    // This payment comes from the second practitioner, so it is a receipt of the titulaire and
    // must not appear in the payer's own ledger.
    b.payment("2026-04-01", "2026-05-02", 12000, 10000);
    b.invoice(b.other, "CB-2026-0001", 1, "2026-02-10", 9900);
    b.outside(b.other, "2026-02-10", "Autre cabinet", 30000);
    b.outside(kTitulaire, "2026-02-10", "Pas à lui", 1000);

    // The rows carry their owner explicitly, so the acting practitioner matters only for the read
    // that follows.
    b.d.open_as("Vert-Olive-77");
    const std::vector<std::string> expected = {
        "CB-2026-0001|2026-02-10|Consultation|cheque|Martin Paul|9900|0",
        "Extérieur|2026-02-10|Autre cabinet|virement|Cabinet Roux|30000|0",
        "RET-2026-001|2026-02-10|Rétrocession reçue|virement|Praticien CB|25000|0",
        "RET-2026-002|2026-02-10|Rétrocession reçue|virement|Praticien CB|30000|0",
    };
    EXPECT_EQ(b.ledger(2026), expected);
}

TEST(Ledger, RecurringOccurrencesAndTheSocialChargesStillDue) {
    Books b;
    // The ASSERT leaves only this lambda, so after a refused creation the rest of the test still
    // runs.
    const auto create = [&](const std::string& label, const std::string& category, const std::string& amount,
                            const std::string& frequency, const std::string& start) {
        auto r = b.d.call("recurring_create",
                          {{"input", {{"label", label}, {"category", category}, {"amount", amount},
                                      {"frequency", frequency}, {"start_date", start}, {"end_date", nullptr}}}});
        ASSERT_EQ(Desk::code_of(r), "ok") << Desk::message_of(r);
    };
    // A start on the 31st falls on the last day of shorter months and returns to the 31st
    // afterwards: 28 February, 31 March, 30 April. Stepping from the previous occurrence instead
    // would stay on the 28th.
    create("Provision URSSAF", "cotisations_provision", "100", "monthly", "2026-01-31");
    // Starting on 29 February, it falls on the 28th in 2026 and on the 29th in 2024.
    create("Régularisation CSG", "csg_crds_regul", "50", "yearly", "2020-02-29");
    // Rent is listed among the occurrences but is no social charge, so it adds nothing to the sums
    // below.
    create("Loyer", "loyer", "600", "quarterly", "2026-01-01");

    const std::vector<std::string> occurrences = b.d.on_db([&](db::Db& db) {
        std::vector<std::string> out;
        // The limit is inclusive: the occurrence of 2026-04-30 is still listed.
        auto r = accounting::recurring_occurrences(db, 2026, "2026-04-30");
        EXPECT_TRUE(r.ok());
        if (r.ok())
            for (const auto& o : r.value()) out.push_back(o.date + " " + o.recurring.label);
        return out;
    });
    const std::vector<std::string> expected = {
        "2026-01-01 Loyer",
        "2026-01-31 Provision URSSAF",
        "2026-02-28 Provision URSSAF",
        "2026-02-28 Régularisation CSG",
        "2026-03-31 Provision URSSAF",
        "2026-04-01 Loyer",
        "2026-04-30 Provision URSSAF",
    };
    EXPECT_EQ(occurrences, expected);

    struct Case {
        std::int32_t year;
        std::string cutoff;
        std::int64_t cents;
    };
    // Only occurrences after the cutoff count. From 2025-06-01, 2026 holds twelve provisions of
    // 10000 and one yearly 5000, so 125000. On 2026-02-27 January has passed, leaving 115000; a
    // day later both February charges are gone, leaving 100000. In 2024 the provision has not
    // started, so only the 5000 of 29 February can remain.
    const std::vector<Case> cases = {
        {2026, "2026-12-31", 0},    {2026, "2027-03-01", 0},      {2026, "2026-12-30", 10000},
        {2026, "2025-06-01", 125000}, {2026, "2026-02-27", 115000}, {2026, "2026-02-28", 100000},
        {2024, "2024-02-28", 5000},   {2024, "2024-02-29", 0},
    };
    for (const auto& c : cases) {
        const auto got = b.d.on_db([&](db::Db& db) {
            auto r = accounting::remaining_social_recurring(db, c.year, c.cutoff);
            EXPECT_TRUE(r.ok());
            // No case expects -1, so a failed read cannot pass for a correct sum.
            return r.ok() ? r.value() : -1;
        });
        EXPECT_EQ(got, c.cents) << c.year << " " << c.cutoff;
    }
}

TEST(Ledger, AssetsAreEveryYearsEquipmentOfTheActingPractitioner) {
    Books b;
    const auto create = [&](Desk& d, const std::string& label, const std::string& date, const Json& kind_years) {
        Json in = {{"expense_date", date}, {"label", label}, {"category", "materiel"}, {"amount", "1000"},
                   {"payment_method", "carte"}};
        // Merged last, so a caller can also replace a default: Papier turns the category into
        // fournitures this way.
        in.update(kind_years);
        auto r = d.call("expense_create", {{"input", in}});
        ASSERT_EQ(Desk::code_of(r), "ok") << Desk::message_of(r);
    };
    create(b.d, "Table", "2025-03-01", {{"kind", "immobilisation"}, {"amort_years", 5}});
    create(b.d, "Lampe", "2024-07-01", {{"kind", "immobilisation"}, {"amort_years", 3}});
    create(b.d, "Papier", "2026-01-05", {{"kind", "charge"}, {"category", "fournitures"}});
    b.d.open_as("Vert-Olive-77");
    // Created while the second practitioner is acting, so it belongs to that one; the desk must be
    // switched back before the list is read.
    create(b.d, "Pas la mienne", "2026-01-05", {{"kind", "immobilisation"}, {"amort_years", 2}});
    b.d.open_as(testkit::Practice::kOpening);

    const auto labels = b.d.on_db([&](db::Db& db) {
        std::vector<std::string> out;
        auto r = accounting::list_assets(db);
        EXPECT_TRUE(r.ok());
        if (r.ok())
            for (const auto& e : r.value())
                out.push_back(fmt::format("{} {} {}", e.expense_date, e.label,
                                          accounting::depreciation_for_year(e.amount_cents, e.expense_date,
                                                                            e.amort_years.value_or(1), 2026)));
        return out;
    });
    // Oldest first, whatever the order of entry, and without the plain charge. Each asset costs
    // 100000 cents, so its share for 2026 is 100000 / 3 = 33333 and 100000 / 5 = 20000.
    EXPECT_EQ(labels, (std::vector<std::string>{"2024-07-01 Lampe 33333", "2025-03-01 Table 20000"}));
}
