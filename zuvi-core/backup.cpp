/*
 * Builds a stamp from a date and a time given as text, and returns nothing unless both have the
 * exact digit layout.
 */
#include "backup.hpp"

#include <algorithm>

namespace zuvi::backup {

namespace {
// True for an empty view, so make_stamp tests the lengths before it calls this.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

std::optional<LocalStamp> make_stamp(std::string_view date, std::string_view time) {
    // Exactly three parts split at '-', of 4, 2 and 2 digits.
    const std::size_t first = date.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = date.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    if (date.find('-', second + 1) != std::string_view::npos) return std::nullopt;
    const auto y = date.substr(0, first);
    const auto m = date.substr(first + 1, second - first - 1);
    const auto d = date.substr(second + 1);
    // "2026-3-12" stops here for its one-digit month, while "2026-13-45" goes through.
    if (y.size() != 4 || m.size() != 2 || d.size() != 2) return std::nullopt;
    if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
    if (time.size() != 6 || !all_digits(time)) return std::nullopt;
    return LocalStamp{std::string(date), std::string(time)};
}

}  // namespace zuvi::backup
