#pragma once
// The settings table: one text value per dotted key. Needs the session lock.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "db/db.hpp"

namespace zuvi::settings {

// The stored value of `key`, or nothing when the key is absent.
[[nodiscard]] DomainResult<std::optional<std::string>> read(const Db& db, std::string_view key);
// Inserts or replaces the value of `key`, stamping `updated_at`.
[[nodiscard]] Result<void, DomainError> write(const Db& db, std::string_view key, std::string_view value);

}  // namespace zuvi::settings
