/*
 * Deletes the exports folder and cuts a dash-separated date into three numbers, each with its own
 * default in place of an error.
 */
#include "accounting/accounting.hpp"

#include <charconv>
#include <vector>

#include "base/fsutil.hpp"

namespace zuvi::accounting {

void clear_exports(const std::filesystem::path& data_dir) noexcept {
    fsutil::remove_tree_quietly(data_dir / "exports");
}

namespace {
// An optional "+", then digits only, within T.
template <class T>
T number_or(std::string_view s, T fallback) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // from_chars would accept a minus sign for the signed year, so a digit is demanded first;
    // "+-5" gives the fallback too.
    if (s.empty() || s.front() < '0' || s.front() > '9') return fallback;
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Trailing characters or a value too large for T give the fallback: "12a" does not read as 12.
    if (ec != std::errc() || p != s.data() + s.size()) return fallback;
    return v;
}
}  // namespace

SplitDate split_date(std::string_view date) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto pos = date.find('-', start);
        parts.push_back(date.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    // Callers pass validated dates; a short text still gives the defaults.
    while (parts.size() < 3) parts.emplace_back();
    // Parts beyond the third are ignored, and month and day are not range-checked here.
    return SplitDate{number_or<std::int32_t>(parts[0], 0), number_or<std::uint32_t>(parts[1], 1),
                     number_or<std::uint32_t>(parts[2], 1)};
}

}  // namespace zuvi::accounting
