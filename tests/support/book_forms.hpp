#pragma once
// Valid page forms of the accounting commands, for the tests that fill a
// year's books before reading its report.
#include <string>

#include "base/json.hpp"

namespace zuvi::testkit::book_forms {

// `regime` "micro", "reel" or empty; the default rates and ceiling.
inline Json params(const std::string& regime, const std::string& social = "") {
    return {{"regime", regime},      {"abattement", "34"},     {"cotisations", "23,2"},
            {"cfp", "0,2"},          {"plafond", "83 600"},    {"social_regime", social}};
}

inline Json receipt(const std::string& date, const std::string& amount, const std::string& method = "virement") {
    return {{"receipt_date", date}, {"source", "Cabinet Durand"}, {"label", "Remplacement"},
            {"amount", amount},     {"payment_method", method}};
}

// `years` only for kind "immobilisation".
inline Json expense(const std::string& date, const std::string& category, const std::string& amount,
                    const std::string& kind = "charge", const Json& years = nullptr,
                    const std::string& label = "Frais") {
    return {{"expense_date", date}, {"label", label},    {"category", category}, {"amount", amount},
            {"payment_method", "carte"}, {"kind", kind}, {"amort_years", years}};
}

inline Json monthly(const std::string& category, const std::string& amount, const std::string& start) {
    return {{"label", "Mensuel " + category}, {"category", category}, {"amount", amount},
            {"frequency", "monthly"},         {"start_date", start},  {"end_date", nullptr}};
}

}  // namespace zuvi::testkit::book_forms
