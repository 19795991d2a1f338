#pragma once
// The official CSG statement of a year (the deductible CSG of the URSSAF
// certificate, typed in by the practitioner), stored as compact JSON in the
// per-practitioner settings; the year report prefers it to its own split.
// Also the entry of the yearly income forecast the report estimates from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounting/report.hpp"
#include "db/db.hpp"

namespace zuvi::accounting {

struct CsgOfficial {
    std::int64_t deductible_cents = 0;
    std::int64_t estimated_cents = 0;  // the report's own estimate when it was entered
    std::string set_on;
};

// An object with the three fields in any order (other keys ignored) or an
// array of the three in field order; white space around it only. A missing,
// repeated or mistyped field gives none.
std::optional<CsgOfficial> parse_csg_json(std::string_view text);
std::string write_csg_json(const CsgOfficial& c);
// None when the setting is absent or unreadable.
[[nodiscard]] DomainResult<std::optional<CsgOfficial>> load_csg_official(const Db& db, std::int32_t year);

// Stores the statement of `year` (none or blank clears it), checked against
// the CSG-CRDS paid in the year; answers the report built afterwards.
[[nodiscard]] DomainResult<AccountingReport> save_csg_official(const Db& db, std::int32_t year,
                                                               const std::optional<std::string>& amount,
                                                               std::string_view today);
// Stores the yearly income forecast (none or blank clears it); answers the
// report built afterwards.
[[nodiscard]] DomainResult<AccountingReport> save_forecast(const Db& db, std::int32_t year,
                                                           const std::optional<std::string>& amount,
                                                           std::string_view today);

}  // namespace zuvi::accounting
