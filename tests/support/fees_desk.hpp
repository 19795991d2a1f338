#pragma once
// An open practice behind the real dispatcher for the fee flows: other
// practitioners with a role and dates, invoices written straight into the
// store, and the replies of the fee commands. The clock's day is `today`.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desk.hpp"

namespace zuvi::testkit {

struct FeesDesk : Desk {
    static constexpr const char* kTitulaire = "00000000-0000-4000-a000-000000000001";
    int next = 1;

    explicit FeesDesk(std::string day) : Desk(std::move(day)) {}

    // A practitioner with `role` and profile dates, named `name`.
    std::string practitioner(const std::string& initials, const std::string& role, const std::string& start,
                             std::optional<std::string> end = std::nullopt, const std::string& name = {}) {
        const std::string id = add(initials, "own", "Code-" + initials + "-7391");
        profile(id, role, start, std::move(end));
        exec("UPDATE practitioners SET display_name = ?2 WHERE id = ?1",
             {Json(id), Json(name.empty() ? "Praticien " + initials : name)});
        return id;
    }

    void profile(const std::string& id, const std::string& role, const std::string& start,
                 std::optional<std::string> end) {
        exec("UPDATE practitioners SET role = ?2, start_date = ?3, end_date = ?4 WHERE id = ?1",
             {Json(id), Json(role), Json(start), end ? Json(*end) : Json(nullptr)});
    }

    void exec(const std::string& sql, const std::vector<Json>& params = {}) {
        on_db([&](db::Db& db) {
            auto r = db::execute(db, sql, params);
            EXPECT_TRUE(r.ok()) << sql << " " << (r.ok() ? "" : db::error_message(r.error()));
        });
    }

    // An issued invoice of `who`; `performer` when the titulaire issued it for another.
    void invoice(const std::string& who, const std::string& date, std::int64_t cents,
                 std::optional<std::string> performer = std::nullopt, const std::string& status = "issued") {
        const int n = next++;
        exec("INSERT INTO invoices (id, practitioner_id, performed_by_id, year, seq, invoice_number, patient_name, "
             "issue_date, service_date, act_label, amount_cents, payment_method, status) VALUES (?1, ?2, ?3, ?4, ?5, "
             "?6, 'Martin Paul', ?7, ?7, 'Consultation', ?8, 'cheque', ?9)",
             {Json(fmt::format("00000000-0000-4000-b000-{:012}", n)), Json(who),
              performer ? Json(*performer) : Json(nullptr), Json(std::stoi(date.substr(0, 4))), Json(n),
              Json(fmt::format("T-{:06}", n)), Json(date), Json(cents), Json(status)});
    }

    // The value of a call that must succeed; null after a reported failure.
    Json ok(const std::string& name, Json args = Json::object()) {
        auto r = call(name, std::move(args));
        EXPECT_EQ(code_of(r), "ok") << name << ": " << message_of(r);
        return code_of(r) == "ok" ? r.value : Json();
    }
    // "ok", or the code and message of a refusal.
    std::string outcome(const std::string& name, Json args = Json::object()) {
        auto r = call(name, std::move(args));
        return code_of(r) == "ok" ? "ok" : code_of(r) + ": " + message_of(r);
    }

    // A relation form; `changes` replaces members.
    static Json form(const std::string& practitioner_id, const Json& changes = Json::object()) {
        Json in = {{"practitioner_id", practitioner_id}, {"percent_bp", 2500}, {"fixed_cents", 0},
                   {"amount_mode", "ht"}};
        for (const auto& [k, v] : changes.items()) in[k] = v;
        return in;
    }
    Json relation(const std::string& practitioner_id, const Json& changes = Json::object()) {
        return ok("fees_relation_create", {{"input", form(practitioner_id, changes)}});
    }

    void vat(const std::string& franchise, std::int64_t rate = 2000, std::int64_t base = 3750000,
             std::int64_t major = 4125000) {
        ok("fees_vat_set", {{"input", {{"franchise", franchise},
                                       {"vat_rate_bp", rate},
                                       {"threshold_base_cents", base},
                                       {"threshold_major_cents", major}}}});
    }

    // Every statement of `who` as "start..end status", by start.
    std::vector<std::string> periods(const std::string& who) {
        std::vector<std::string> out;
        for (const Row& r : rows("SELECT period_start, period_end, status FROM fee_statements WHERE practitioner_id "
                                 "= ?1 ORDER BY period_start",
                                 {Json(who)}))
            out.push_back(r.at("period_start").get<std::string>() + ".." + r.at("period_end").get<std::string>() +
                          " " + r.at("status").get<std::string>());
        return out;
    }

    // The statement of `who` starting on `start`, as the list gives it.
    Json statement(const std::string& who, const std::string& start) {
        for (const Json& s : ok("fees_statements", {{"year", nullptr}}))
            if (s["practitioner_id"] == who && s["period_start"] == start) return s;
        ADD_FAILURE() << "no statement of " << who << " on " << start;
        return Json();
    }
};

}  // namespace zuvi::testkit
