// The invoice list of a calendar period through the real dispatcher: a
// busy year lists its oldest month whole, though the plain list stops at the
// newest 1,000; the bounds, one open side, the patient filter, another
// practitioner's invoices and a wrong date.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desk.hpp"

using namespace zuvi;
using testkit::Desk;

namespace {

const std::string kTitulaire = "00000000-0000-4000-a000-000000000001";
const std::string kPatient = "00000000-0000-4000-c000-000000000001";

// 1,200 invoices of `who` over 2026, numbered in date order; one in ten for
// the patient kPatient.
void fill_year(Desk& d, const std::string& who, const std::string& series) {
    d.on_db([&](db::Db& db) {
        auto r = db::execute(db,
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
                             "INSERT INTO invoices (id, practitioner_id, year, seq, invoice_number, patient_id, "
                             "patient_name, issue_date, service_date, act_label, amount_cents, payment_method) "
                             "SELECT printf('%08x-' || ?3 || '-4000-8000-%012x', i, i), ?1, 2026, i, "
                             "printf('2026-' || ?2 || '%06d', i), CASE WHEN i % 10 = 0 THEN ?4 END, 'Patient', "
                             "date('2026-01-01', '+' || ((i * 365) / 1201) || ' days'), '2026-01-01', 'Consultation', "
                             "6000, 'cheque' FROM n",
                             {Json(who), Json(series), Json(series == "" ? "1111" : "2222"), Json(kPatient)});
        ASSERT_TRUE(r.ok()) << db::error_message(r.error());
    });
}

std::vector<std::string> dates_of(const Json& list) {
    std::vector<std::string> out;
    for (const auto& inv : list) out.push_back(inv["issue_date"]);
    return out;
}

}  // namespace

TEST(InvoicePeriod, ACalendarPeriodListsAllItsInvoicesNewestFirst) {
    Desk d("2026-12-17");
    d.on_db([&](db::Db& db) {
        ASSERT_TRUE(db::execute(db, "INSERT INTO patients (id, first_name, last_name) VALUES (?1, 'Anne', 'Martin')",
                                {Json(kPatient)})
                        .ok());
    });
    fill_year(d, kTitulaire, "");
    const std::string other = d.add("CB", "own", "Vert-Olive-77");
    fill_year(d, other, "CB-");

    // Without a period the newest 1,000 alone: January is out of reach.
    bridge::Reply plain = d.call("invoice_list");
    ASSERT_EQ(Desk::code_of(plain), "ok");
    ASSERT_EQ(plain.value.size(), 1000u);
    EXPECT_GT(plain.value.back()["issue_date"].get<std::string>(), "2026-02-28");

    struct Case {
        Json args;
        std::size_t count;  // invoice i is issued on day (i * 365) / 1201 of the year
        std::string newest;
        std::string oldest;
    };
    const std::vector<Case> cases = {
        {{{"from", "2026-01-01"}, {"to", "2026-01-31"}}, 102, "2026-01-31", "2026-01-01"},
        {{{"from", "2026-12-30"}, {"to", nullptr}}, 6, "2026-12-31", "2026-12-30"},
        {{{"to", "2026-01-02"}}, 6, "2026-01-02", "2026-01-01"},
        {{{"from", " 2026-01-01 "}, {"to", "2026-01-31"}, {"patientId", kPatient}}, 10, "2026-01-31", "2026-01-04"},
        {{{"from", "2026-06-01"}, {"to", "2026-05-31"}}, 0, "", ""},
    };
    for (const Case& c : cases) {
        bridge::Reply r = d.call("invoice_list", c.args);
        ASSERT_EQ(Desk::code_of(r), "ok") << c.args.dump() << " " << Desk::message_of(r);
        const auto dates = dates_of(r.value);
        EXPECT_EQ(dates.size(), c.count) << c.args.dump();
        if (dates.empty()) continue;
        EXPECT_EQ(dates.front(), c.newest) << c.args.dump();
        EXPECT_EQ(dates.back(), c.oldest) << c.args.dump();
        EXPECT_TRUE(std::is_sorted(dates.rbegin(), dates.rend())) << c.args.dump();
        for (const auto& inv : r.value) EXPECT_EQ(inv["practitioner_id"], kTitulaire);
    }

    bridge::Reply wrong = d.call("invoice_list", {{"from", "2026-02-30"}, {"to", "2026-03-31"}});
    EXPECT_EQ(Desk::code_of(wrong) + ": " + Desk::message_of(wrong),
              "invalid: Champ « Du » : date invalide (attendu : AAAA-MM-JJ).");
}
