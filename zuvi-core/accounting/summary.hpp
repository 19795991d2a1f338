#pragma once
// The accountant's one-page year summary ("récapitulatif"): the totals of
// the year report laid out as a CSV file of two-column lines. Computes
// nothing of its own beyond the count of issued invoices.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/db.hpp"

namespace zuvi::accounting {

// The whole file (byte-order mark, CR LF line ends, every cell guarded by
// csv_cell), ready for write_export under export_file_name("recapitulatif",
// year). Fails only as build_report fails (rights, then the year 2000 to
// 2100, then the database). Call it under the session lock; it holds no
// patient or counterpart name, so it takes no names flag.
[[nodiscard]] DomainResult<std::string> export_summary(const Db& db, std::int32_t year, std::string_view today);

}  // namespace zuvi::accounting
