/*
 * Shared ground of the fee code: the role check, amounts in cents, sums over queries, date steps
 * and the strict reading of JSON records. Arithmetic is done in 128 bits and brought back to 64
 * through narrow, so a result that does not fit becomes an error or an empty value instead of
 * wrapping. Rates are in basis points, 10000 being the whole. Dates are year-first texts, which
 * lets callers compare them as strings.
 */
#include "fees/rules.hpp"

#include <fmt/format.h>

#include <limits>

#include "accounting/accounting.hpp"
#include "db/access.hpp"

namespace zuvi::fees {

Result<void, DomainError> require_titulaire(const Db& db) {
    // The context is loaded at each call, so the answer follows the store's present state. A
    // failure to load it is returned as it is, not as a refusal.
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    if (!ctx->is_titulaire) return err(DomainError::invalid(kTitulaireOnly));
    return {};
}

// Gives zero for a missing column, a null or another type, so callers cannot tell these from a
// stored zero. An unsigned value above the signed maximum also gives zero, as converting it would
// change its value.
std::int64_t int_of(const Row& row, const char* col) {
    auto it = row.find(col);
    if (it == row.end() || !it->second.is_number_integer()) return 0;
    if (it->second.is_number_unsigned() &&
        it->second.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return 0;
    return it->second.get<std::int64_t>();
}

DomainError overflow() { return DomainError::database("integer overflow"); }

std::optional<std::int64_t> narrow(__int128 v) {
    if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return static_cast<std::int64_t>(v);
}

DomainResult<std::int64_t> add(std::int64_t a, std::int64_t b) {
    auto sum = narrow(static_cast<__int128>(a) + b);
    if (!sum) return err(overflow());
    return *sum;
}

// Adding half the divisor rounds amounts of zero or more to the nearest cent: 1050 at 2550 is
// 267.75 and gives 268.
__int128 percent_of(std::int64_t amount, std::int64_t bp) { return (static_cast<__int128>(amount) * bp + 5000) / 10000; }

// Takes the tax out of a sum that includes it: 10000 at 2000 is 100000000 / 12000, rounded to
// 8333. The rate is clamped first, which keeps the divisor between 10000 and 20000 and thus never
// zero.
__int128 before_vat(std::int64_t amount, std::int64_t rate_bp) {
    const __int128 divisor = 10000 + static_cast<__int128>(usable_rate(rate_bp));
    return (static_cast<__int128>(amount) * 10000 + divisor / 2) / divisor;
}

std::int64_t usable_rate(std::int64_t rate_bp) { return rate_bp < 0 ? 0 : rate_bp > 10000 ? 10000 : rate_bp; }

DomainResult<std::vector<__int128>> wide_sums(const Db& db, std::string_view sql, const std::vector<Json>& params,
                                              std::size_t columns) {
    // 128 bits hold the sum of any count of rows a store can have.
    std::vector<__int128> sums(columns, 0);
    auto r = db::query_each(db, sql, params, [&](db::RowCells cells) {
        // Cells that are not integers, such as nulls, add nothing, and a query without rows leaves
        // every sum at zero. Cells beyond `columns` are ignored.
        for (std::size_t i = 0; i < columns && i < cells.size(); ++i)
            if (cells[i].kind == db::Cell::Kind::Integer) sums[i] += cells[i].integer;
    });
    if (!r) return err(domain::from_db_error(r.error()));
    return sums;
}

DomainResult<std::vector<std::int64_t>> column_sums(const Db& db, std::string_view sql,
                                                   const std::vector<Json>& params, std::size_t columns) {
    auto wide = wide_sums(db, sql, params, columns);
    if (!wide) return err(std::move(wide).error());
    std::vector<std::int64_t> sums;
    sums.reserve(columns);
    // Narrowed after all rows are added, so a running total may exceed 64 bits as long as the
    // final one fits.
    for (__int128 w : wide.value()) {
        auto v = narrow(w);
        if (!v) return err(overflow());
        sums.push_back(*v);
    }
    return sums;
}

namespace {

std::uint32_t month_length(std::int32_t year, std::uint32_t month) {
    if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
    // Century years are leap years just when divisible by 400: 2000 has 29 days in February, 1900
    // has 28.
    if (month == 2) return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    return 31;
}

std::string date_of(std::int32_t y, std::uint32_t m, std::uint32_t d) { return fmt::format("{:04}-{:02}-{:02}", y, m, d); }

}  // namespace

// Carries over month and year ends: 2024-02-28 gives 2024-02-29, and 2023-12-31 gives 2024-01-01.
std::string next_day(std::string_view date) {
    auto [y, m, d] = accounting::split_date(date);
    if (d < month_length(y, m)) return date_of(y, m, d + 1);
    if (m < 12) return date_of(y, m + 1, 1);
    return date_of(y + 1, 1, 1);
}

std::string previous_day(std::string_view date) {
    auto [y, m, d] = accounting::split_date(date);
    if (d > 1) return date_of(y, m, d - 1);
    // The length is that of the month before, so 2024-03-01 gives 2024-02-29.
    if (m > 1) return date_of(y, m - 1, month_length(y, m - 1));
    return date_of(y - 1, 12, 31);
}

std::pair<std::string, std::string> year_bounds(std::int32_t year) {
    return {std::to_string(year) + "-01-01", std::to_string(year) + "-12-31"};
}

namespace {

bool fits_i64(const Json& v) {
    if (!v.is_number_integer()) return false;
    return !v.is_number_unsigned() ||
           v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

std::optional<std::string> wrong_type(const FieldSpec& f, const Json& v) {
    if (f.integer) {
        if (fits_i64(v)) return std::nullopt;
        if (v.is_number_integer())
            return fmt::format("invalid value: integer `{}` for `{}`, expected i64", v.dump(), f.name);
        return fmt::format("invalid type: {} for `{}`, expected i64", jsonio::type_name(v), f.name);
    }
    if (v.is_string()) return std::nullopt;
    return fmt::format("invalid type: {} for `{}`, expected a string", jsonio::type_name(v), f.name);
}

}  // namespace

Result<std::vector<Json>, std::string> read_strict(const Json& value, std::span<const FieldSpec> fields,
                                                   std::size_t min_items, std::string_view record) {
    // Fields left out stay null. An explicit null is refused by wrong_type, so a null in the
    // result means the field was omitted.
    std::vector<Json> out(fields.size(), Json(nullptr));
    std::vector<bool> seen(fields.size(), false);
    if (value.is_array()) {
        // The array form has no names to check for required fields; `min_items` must therefore
        // reach past the last required one.
        if (value.size() < min_items || value.size() > fields.size())
            return err(fmt::format("invalid length {}, expected {} to {} elements for struct {}", value.size(),
                                   min_items, fields.size(), record));
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto why = wrong_type(fields[i], value[i])) return err(std::move(*why));
            out[i] = value[i];
            seen[i] = true;
        }
        return out;
    }
    if (!value.is_object())
        return err(fmt::format("invalid type: {}, expected struct {}", jsonio::type_name(value), record));
    if (jsonio::has_duplicate(value)) return err(fmt::format("duplicate field in struct {}", record));
    for (const auto& [key, v] : value.items()) {
        std::size_t i = 0;
        while (i < fields.size() && fields[i].name != key) ++i;
        if (i == fields.size()) return err(fmt::format("unknown field `{}` in struct {}", key, record));
        if (auto why = wrong_type(fields[i], v)) return err(std::move(*why));
        out[i] = v;
        seen[i] = true;
    }
    // Runs after the loop, so an unknown or mistyped member is reported before a missing one.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!seen[i] && fields[i].required) return err(fmt::format("missing field `{}`", fields[i].name));
    return out;
}

}  // namespace zuvi::fees
