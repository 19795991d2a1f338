#pragma once
// Accounting services shared with the rest of the system.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zuvi::accounting {

// Removes the folder "exports" with its contents. Never fails.
void clear_exports(const std::filesystem::path& data_dir) noexcept;

struct SplitDate {
    std::int32_t year;
    std::uint32_t month;
    std::uint32_t day;
};

// Splits a validated "AAAA-MM-JJ" at '-'; a part that is no number gives
// year 0, month 1 or day 1.
SplitDate split_date(std::string_view date);

}  // namespace zuvi::accounting
