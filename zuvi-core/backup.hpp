#pragma once
// Backups of the store. The store itself comes with the vault; for now only
// the stamp that names a backup.
#include <optional>
#include <string_view>

#include "core.hpp"

namespace zuvi::backup {

// A stamp from a date "AAAA-MM-JJ" (digits 4-2-2) and a time of 6 digits;
// nothing when either misses that form. No range check of the values.
std::optional<LocalStamp> make_stamp(std::string_view date, std::string_view time);

}  // namespace zuvi::backup
