#pragma once
// What the accountant's exports share: CSV cells guarded against formulas,
// French amount and date texts, the file names, the invoice period check,
// and the private folder each export is written to. The folder "exports"
// lives until the next lock or start (clear_exports).
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.hpp"

namespace zuvi::accounting {

// Line breaks to spaces, a leading formula character guarded by "'" (a
// negative amount text excepted), quotes doubled, the whole quoted.
std::string csv_cell(std::string_view text);
// The same cell appended to `out`.
void append_csv_cell(std::string& out, std::string_view text);
std::vector<std::string> csv_cells(const std::vector<std::string>& texts);
// The byte-order mark every export file begins with.
inline constexpr std::string_view kCsvBom = "\xEF\xBB\xBF";
// Appends the fields as cells joined by ";" and ended by CR LF.
void append_csv_line(std::string& out, std::initializer_list<std::string_view> fields);
// 123450 -> "1234,50", -1205 -> "-12,05".
std::string amount_text(std::int64_t cents);
// "2025-03-09" -> "09/03/2025".
std::string date_text(std::string_view date);

// Kind "journal" or "recapitulatif", year 2000 to 2100 (checked first).
[[nodiscard]] DomainResult<std::string> export_file_name(std::string_view kind, std::int32_t year);
// Both dates required and valid, the first not after the last; the two
// trimmed dates.
[[nodiscard]] DomainResult<std::pair<std::string, std::string>> check_period(std::string_view first,
                                                                            std::string_view last);
[[nodiscard]] DomainResult<std::string> invoices_file_name(std::string_view first, std::string_view last);
// Writes `content` as `file_name` (mode 0600) in a new folder of a random
// name (mode 0700) under `data_dir`/exports; the file's full path.
[[nodiscard]] DomainResult<std::filesystem::path> write_export(const std::filesystem::path& data_dir,
                                                               std::string_view file_name, std::string_view content);

}  // namespace zuvi::accounting
