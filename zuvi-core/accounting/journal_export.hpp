#pragma once
// The livre-journal of a year: every receipt, expense, fixed-charge due date
// up to today and yearly depreciation, one CSV line each, by date. Its text
// does not depend on the regime; it serves as the receipts book as well.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/db.hpp"

namespace zuvi::accounting {

// The file's bytes. Year 2000 to 2100, then the accounting right; with
// `with_names` each receipt's label carries its counterpart. Due dates of
// fixed charges after `today` are left out.
[[nodiscard]] DomainResult<std::string> export_journal(const Db& db, std::int32_t year, std::string_view today,
                                                       bool with_names);

}  // namespace zuvi::accounting
