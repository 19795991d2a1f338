#pragma once
// A host with a new store whose titulaire keeps its books under a chosen
// regime: the receipts, expenses and fixed charges the social estimates read
// are entered through the commands, as the page enters them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "books_host.hpp"

namespace zuvi::testkit {

struct SocialHost : BooksHost {
    explicit SocialHost(const std::string& clock) { h.set_clock(clock); }

    // "reel" (réel, classique) or "micro" (micro-BNC, micro-social) at the
    // default rates; `changes` replaces members of the form.
    void regime(const std::string& regime, const Json& changes = Json::object()) {
        Json in = {{"regime", regime}, {"abattement", "34"}, {"cotisations", "23,2"}, {"cfp", "0,2"},
                   {"plafond", "83 600"}};
        for (const auto& [k, v] : changes.items()) in[k] = v;
        ok_value("accounting_params_set", {{"input", in}});
    }
    void receipt(const std::string& date, const std::string& amount) {
        ok_value("external_receipt_create", {{"input",
                                              {{"receipt_date", date},
                                               {"source", "Cabinet Martin"},
                                               {"label", "Remplacement"},
                                               {"amount", amount},
                                               {"payment_method", "virement"}}}});
    }
    void expense(const std::string& date, const std::string& category, const std::string& amount,
                 const std::string& kind = "charge") {
        ok_value("expense_create", {{"input",
                                     {{"expense_date", date},
                                      {"label", "Dépense"},
                                      {"category", category},
                                      {"amount", amount},
                                      {"payment_method", "carte"},
                                      {"kind", kind}}}});
    }
    void monthly(const std::string& category, const std::string& amount, const std::string& start) {
        ok_value("recurring_create", {{"input",
                                       {{"label", "Appel mensuel"},
                                        {"category", category},
                                        {"amount", amount},
                                        {"frequency", "monthly"},
                                        {"start_date", start},
                                        {"end_date", nullptr}}}});
    }
    // The activity settings form; `changes` replaces members.
    Json activity_set(std::int32_t year, const Json& input) {
        return h.call("accounting_activity_set", {{"year", year}, {"input", input}});
    }
    Json activity(std::int32_t year) { return ok_value("accounting_activity_get", {{"year", year}}); }
};

}  // namespace zuvi::testkit
