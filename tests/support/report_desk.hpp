#pragma once
// An open practice behind the real dispatcher for the year report and its
// summary file: the book commands for what they write, and plain writes for
// what no command writes yet (invoices without a patient file, settings of
// the social estimates, the social charges table).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "accounting/params.hpp"
#include "book_forms.hpp"
#include "desk.hpp"

namespace zuvi::testkit {

struct ReportDesk {
    inline static const std::string kTitulaire = "00000000-0000-4000-a000-000000000001";

    Desk d;
    int next = 1;

    explicit ReportDesk(std::string day = "2026-12-17") : d(std::move(day)) {}

    void exec(const std::string& sql, const std::vector<Json>& params) {
        d.on_db([&](db::Db& db) {
            auto r = db::execute(db, sql, params);
            EXPECT_TRUE(r.ok()) << sql << " " << (r.ok() ? "" : db::error_message(r.error()));
        });
    }
    // The acting practitioner's setting `name`.
    void setting(const std::string& name, const std::string& value) {
        d.on_db([&](db::Db& db) { EXPECT_TRUE(accounting::write_setting(db, name, value).ok()) << name; });
    }
    void invoice(const std::string& number, int seq, const std::string& date, std::int64_t cents,
                 const std::string& status = "issued") {
        exec("INSERT INTO invoices (id, practitioner_id, year, seq, invoice_number, patient_name, issue_date, "
             "service_date, act_label, amount_cents, payment_method, status) "
             "VALUES (?1, ?2, ?3, ?4, ?5, 'Martin Paul', ?6, ?6, 'Consultation', ?7, 'cheque', ?8)",
             {Json(fmt::format("00000000-0000-4000-b000-{:012}", next++)), Json(kTitulaire),
              Json(std::stoi(date.substr(0, 4))), Json(seq), Json(number), Json(date), Json(cents), Json(status)});
    }

    // The value of a command that must succeed; null after a reported failure.
    Json ok(const std::string& cmd, const Json& args) {
        bridge::Reply r = d.call(cmd, args);
        EXPECT_EQ(Desk::code_of(r), "ok") << cmd << " " << args.dump() << ": " << Desk::message_of(r);
        return r.kind == bridge::Reply::Kind::Ok ? r.value : Json();
    }
    Json report(int year) { return ok("accounting_report", {{"year", year}}); }

    // One form of book_forms through its create command.
    void input(const std::string& cmd, const Json& form) { ok(cmd, {{"input", form}}); }
};

}  // namespace zuvi::testkit
