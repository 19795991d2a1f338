#pragma once
// The list of the acting practitioner's invoices issued in a period, issued
// and cancelled alike, as a CSV file for the accountant.
#include <string>
#include <string_view>

#include "db/db.hpp"

namespace zuvi::accounting {

// The file's bytes: the accounting right, then the period check; invoices
// by issue date, then year and number. The patient's name is a column only
// `with_names`.
[[nodiscard]] DomainResult<std::string> export_invoices(const Db& db, std::string_view first, std::string_view last,
                                                        bool with_names);

}  // namespace zuvi::accounting
