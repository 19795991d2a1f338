#pragma once
// What every fee operation shares: the titulaire gate, money arithmetic that
// fails rather than overflows, date steps, lenient column readers and the
// strict reading of the page's records.
#include <cstdint>
#include <optional>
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

// A figure that leaves the signed 64-bit range is never answered cut to its
// end: it fails with the words the database's own SUM gives ("integer
// overflow", a Database error).
DomainError overflow();
// `v` when it fits in signed 64 bits.
std::optional<std::int64_t> narrow(__int128 v);
// a + b, or overflow().
[[nodiscard]] DomainResult<std::int64_t> add(std::int64_t a, std::int64_t b);
// bp basis points of `amount`, rounded half up to the cent; exact.
__int128 percent_of(std::int64_t amount, std::int64_t bp);
// The part before VAT of `amount` (VAT included) at `rate_bp`, nearest
// cent; exact, and never beyond `amount` when it is not negative.
__int128 before_vat(std::int64_t amount, std::int64_t rate_bp);
// A stored rate as the computations use it: 0 to 10000 basis points, so
// no division meets a zero or negative divisor.
std::int64_t usable_rate(std::int64_t rate_bp);

// The exact sums of the first `columns` columns over the rows of `sql` (a
// value that is not an integer counts 0).
[[nodiscard]] DomainResult<std::vector<__int128>> wide_sums(const Db& db, std::string_view sql,
                                                            const std::vector<Json>& params, std::size_t columns);
// The same sums as 64-bit figures, or overflow().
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
