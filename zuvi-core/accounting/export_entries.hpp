#pragma once
// The accountant's two export commands as whole operations: name checks
// before the lock (so they answer while the store is locked), the file text
// built and written under the session lock, the full path returned.
//
// The write stays under the lock on purpose: a vault lock clears the export
// folder, and a file landing after that clearing would be left in clear.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/core.hpp"

namespace zuvi::core {

// Kind "journal" (with or without the receipts' counterparts) or
// "recapitulatif"; the year checked before the kind.
[[nodiscard]] Result<std::filesystem::path, CoreError> accounting_export(CoreState& st, std::string_view kind,
                                                                         std::int32_t year, bool with_names);
// The invoices issued from `first` to `last`.
[[nodiscard]] Result<std::filesystem::path, CoreError> invoices_export(CoreState& st, std::string_view first,
                                                                       std::string_view last, bool with_names);

}  // namespace zuvi::core
