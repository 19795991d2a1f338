#pragma once
// What every fee operation shares: the titulaire gate, money arithmetic that
// cannot overflow, date steps, lenient column readers and the strict reading
// of the page's records.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/db.hpp"

namespace zuvi::fees {

inline constexpr const char* kTitulaireOnly = "Réservé au titulaire du cabinet.";
inline constexpr const char* kBadDate = "Champ « Date » : date invalide.";

// Invalid "Réservé au titulaire du cabinet." unless the acting practitioner
// is the titulaire; the context's own failure unchanged.
[[nodiscard]] Result<void, DomainError> require_titulaire(const Db& db);

// Integer column within the signed 64-bit range, else 0.
std::int64_t int_of(const Row& row, const char* col);

// A 128-bit value brought back into the signed 64-bit range.
std::int64_t saturate(__int128 v);
// a + b without overflow (saturating).
std::int64_t add(std::int64_t a, std::int64_t b);
// bp basis points of `amount`, rounded half up to the cent.
std::int64_t percent_of(std::int64_t amount, std::int64_t bp);
// The part before VAT of `amount` (VAT included) at `rate_bp`, nearest cent.
std::int64_t before_vat(std::int64_t amount, std::int64_t rate_bp);
// A stored rate as the computations use it: 0 to 10000 basis points, so
// no division meets a zero or negative divisor.
std::int64_t usable_rate(std::int64_t rate_bp);

// The sums of the first `columns` columns over the rows of `sql`, added
// without overflow (a value that is not an integer counts 0): one sum
// received may be as large as the 64-bit range allows.
[[nodiscard]] DomainResult<std::vector<std::int64_t>> column_sums(const Db& db, std::string_view sql,
                                                                  const std::vector<Json>& params,
                                                                  std::size_t columns);

// The day after an "AAAA-MM-JJ" date, same form.
std::string next_day(std::string_view date);
// The day before an "AAAA-MM-JJ" date, same form.
std::string previous_day(std::string_view date);
// "{year}-01-01" and "{year}-12-31".
std::pair<std::string, std::string> year_bounds(std::int32_t year);

// One field of a record the page sends.
struct FieldSpec {
    std::string_view name;
    bool integer;   // a signed 64-bit JSON integer; otherwise a JSON text
    bool required;  // refused when absent
};

// Reads an object (unknown or repeated members refused) or an array of at
// least `min_items` values in field order. The values by field position,
// null for a field not given; the reason of a refusal otherwise.
Result<std::vector<Json>, std::string> read_strict(const Json& value, std::span<const FieldSpec> fields,
                                                   std::size_t min_items, std::string_view record);

}  // namespace zuvi::fees
