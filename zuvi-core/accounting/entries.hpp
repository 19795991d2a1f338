#pragma once
// The vocabulary of the expense book (categories, kinds, payment methods),
// the check every expense form passes, and what the accounting entries
// share: the rights gate, the strict reading of their page forms and the
// transaction around a write and its read-back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <span>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "db/db.hpp"
#include "db/ids.hpp"

namespace zuvi::accounting {

struct Labelled {
    std::string_view code;
    std::string_view label;
};

// In the order of the allowed values; the summaries show the labels.
extern const std::array<Labelled, 24> kCategories;
extern const std::array<Labelled, 6> kPaymentMethods;
extern const std::array<std::string_view, 24> kCategoryCodes;
extern const std::array<std::string_view, 6> kPaymentCodes;
inline constexpr std::array<std::string_view, 3> kKinds = {"charge", "credit", "immobilisation"};

// The label of a category code, or empty for an unknown one.
std::string_view category_label(std::string_view code);
// The label of a payment code; "Autre" for any code outside the table.
std::string_view payment_label(std::string_view code);

inline constexpr const char* kNoRights = "Vos droits ne permettent pas cette action.";

DomainError err_nature_required();
DomainError err_category_required();
DomainError err_payment_required();
DomainError err_frequency_required();

// The expense form as the page sends it, untrimmed.
struct ExpenseInput {
    std::string expense_date;
    std::string label;
    std::string category;
    std::string amount;
    std::string payment_method;
    std::string kind;
    std::optional<std::int64_t> amort_years;
    std::optional<std::string> note;
    std::optional<std::int64_t> meals;
};

// What the expenses table receives; texts trimmed.
struct ValidExpense {
    std::string expense_date;
    std::string label;
    std::string category;
    std::int64_t amount_cents = 0;
    std::string payment_method;
    std::string kind;
    std::optional<std::int64_t> amort_years;
    std::optional<std::string> note;
    std::optional<std::int64_t> paid_cents;
    std::optional<std::int64_t> meals;
};

// True for an absent text or one of white space only.
bool is_blank(const std::optional<std::string>& text);
// The first four characters as a decimal year; nothing when they are not one.
std::optional<std::int32_t> parse_year4(std::string_view date);

// The first failing rule's Invalid, else the values to store. The date must
// lie in 2000 to 2100, the years the lists show. Reads no table.
[[nodiscard]] DomainResult<ValidExpense> check_expense(ExpenseInput input, std::string_view today);

// The titulaire, or a practitioner whose compta_scope is "own"; Invalid
// otherwise, and load_context's own failure unchanged.
[[nodiscard]] Result<void, DomainError> require_rights(const Db& db);

// check_choice where an absent value has its own fixed message.
[[nodiscard]] DomainResult<std::string> required_choice(std::string_view label, const std::string& value,
                                                        std::span<const std::string_view> allowed,
                                                        DomainError (*missing)());

// Deletes the acting practitioner's row `id` of `table` (a literal name);
// NotFound for a malformed id (no statement), an unknown or a foreign one.
[[nodiscard]] Result<void, DomainError> delete_own_row(const Db& db, std::string_view table, std::string_view id);
// The acting practitioner's row `id`, read by `select` ("SELECT ... FROM t "),
// decoded; NotFound for a malformed (no statement), unknown or foreign id.
template <class T, class Decode>
DomainResult<T> get_own_row(const Db& db, const std::string& select, std::string_view id, Decode decode) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto rows = db::query(db, select + "WHERE id = ?1 AND practitioner_id = ?2",
                          {Json(std::string(id)), Json(db::acting_practitioner(db))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return err(DomainError::not_found());
    return decode(rows->front());
}
// Decodes every row in order; the first that fails fails the whole list.
template <class T, class Decode>
DomainResult<std::vector<T>> decode_rows(const std::vector<Row>& rows, Decode decode) {
    std::vector<T> out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
        auto r = decode(row);
        if (!r) return err(std::move(r).error());
        out.push_back(std::move(r.value()));
    }
    return out;
}

// "{year}-01-01" and "{year}-12-31".
std::string first_day(std::int32_t year);
std::string last_day(std::int32_t year);

// ---- strict page forms ------------------------------------------------------

template <class R>
using FormMember =
    std::variant<std::string R::*, std::optional<std::string> R::*, std::optional<std::int64_t> R::*>;

// A text member is required; the optional ones may be null or, in an
// object, absent.
template <class R>
struct FormField {
    std::string_view name;
    FormMember<R> member;
};

namespace detail {
template <class R>
bool assign(R& r, const FormMember<R>& member, const Json& v) {
    return std::visit(
        [&](auto m) -> bool {
            using M = std::remove_reference_t<decltype(r.*m)>;
            if constexpr (std::is_same_v<M, std::string>) {
                if (!v.is_string()) return false;
                r.*m = v.template get<std::string>();
            } else if (v.is_null()) {
                r.*m = std::nullopt;
            } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
                if (!v.is_string()) return false;
                r.*m = v.template get<std::string>();
            } else {
                if (!v.is_number_integer()) return false;
                if (v.is_number_unsigned() && v.template get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
                    return false;
                r.*m = v.template get<std::int64_t>();
            }
            return true;
        },
        member);
}
}  // namespace detail

// An object whose members are fields (no unknown, repeated or mistyped one,
// every required one given), or an array of exactly N values in field order.
template <class R, std::size_t N>
std::optional<R> read_form(const Json& value, const std::array<FormField<R>, N>& fields) {
    R r{};
    std::array<bool, N> seen{};
    if (value.is_array()) {
        if (value.size() != N) return std::nullopt;
        for (std::size_t i = 0; i < N; ++i) {
            if (!detail::assign(r, fields[i].member, value[i])) return std::nullopt;
            seen[i] = true;
        }
    } else if (value.is_object()) {
        if (jsonio::has_duplicate(value)) return std::nullopt;
        for (const auto& [key, v] : value.items()) {
            std::size_t i = 0;
            while (i < N && fields[i].name != key) ++i;
            if (i == N || !detail::assign(r, fields[i].member, v)) return std::nullopt;
            seen[i] = true;
        }
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < N; ++i)
        if (!seen[i] && std::holds_alternative<std::string R::*>(fields[i].member)) return std::nullopt;
    return r;
}

// ---- rows -------------------------------------------------------------------

// Strict readers of one column: false when it is missing or of another type.
bool read_text(const Row& row, const char* col, std::string& out);
bool read_integer(const Row& row, const char* col, std::int64_t& out);
// NULL or missing gives none; false for another type.
bool read_opt_text(const Row& row, const char* col, std::optional<std::string>& out);
bool read_opt_integer(const Row& row, const char* col, std::optional<std::int64_t>& out);

inline Json opt_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
inline Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace zuvi::accounting
