#pragma once
// A draft becomes a numbered document with the payer's expense; a draft or
// a document is cancelled, its number kept. Needs the session lock.
#include <string_view>

#include "base/result.hpp"
#include "db/db.hpp"
#include "fees/statements.hpp"

namespace zuvi::fees {

// "RED" or "RET", the year of `issue_date` and a gapless six-digit (or
// longer) sequence per prefix and year.
[[nodiscard]] DomainResult<FeeStatement> validate(const Db& db, std::string_view id, std::string_view issue_date);
[[nodiscard]] DomainResult<FeeStatement> cancel(const Db& db, std::string_view id);

}  // namespace zuvi::fees
