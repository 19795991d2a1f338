#pragma once
// The gate of every year-based social operation: the accounting right
// first, then the year (2000 to 2100).
#include <cstdint>

#include "accounting/entries.hpp"
#include "db/data.hpp"
#include "db/db.hpp"

namespace zuvi::social {

[[nodiscard]] inline Result<void, DomainError> check_rights_and_year(const Db& db, std::int32_t year) {
    ZUVI_TRY(accounting::require_rights(db));
    if (year < 2000 || year > 2100) return err(data::field_error("Année", "entre 2000 et 2100"));
    return {};
}

}  // namespace zuvi::social
