#pragma once
// Records made of text fields, described once as a table of names and
// members: their JSON form, their reading from a page form and from a row.
// Each module keeps its own table; the rules live here.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "base/json.hpp"

namespace zuvi::records {

using OptText = std::optional<std::string>;

// A required text (`text`) or an optional one (`opt`); exactly one is set.
template <class R>
struct TextField {
    std::string_view name;
    std::string R::* text = nullptr;
    OptText R::* opt = nullptr;
};

inline Json opt_json(const OptText& v) { return v ? Json(*v) : Json(nullptr); }

// Sets one field from a JSON value; false when the type does not fit
// (null only for optional fields). `v` is left as it was.
template <class R>
bool assign(R& r, const TextField<R>& f, const Json& v) {
    if (f.text) {
        if (!v.is_string()) return false;
        r.*f.text = v.get<std::string>();
        return true;
    }
    if (v.is_null()) {
        r.*f.opt = std::nullopt;
        return true;
    }
    if (!v.is_string()) return false;
    r.*f.opt = v.get<std::string>();
    return true;
}

template <class R, std::size_t N>
std::optional<std::size_t> find(const std::array<TextField<R>, N>& fields, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].name == name) return i;
    return std::nullopt;
}

// The JSON object of a record: every field in table order, absent ones null.
template <class R, std::size_t N>
Json to_json(const R& r, const std::array<TextField<R>, N>& fields) {
    Json j = Json::object();
    for (const auto& f : fields) j[std::string(f.name)] = f.text ? Json(r.*f.text) : opt_json(r.*f.opt);
    return j;
}

// How many values the array form of a record holds: all N, or the first
// ones in table order, the fields after them left out.
enum class ArrayForm { Whole, Leading };

// A page form: an object (unknown, repeated or mistyped members refuse it)
// or an array in table order, as `array` says. Fields not given keep the
// record's defaults; the fields at the `required` positions must be given.
template <class R, std::size_t N>
std::optional<R> read_form(const Json& value, const std::array<TextField<R>, N>& fields,
                           std::span<const std::size_t> required, ArrayForm array) {
    R r{};
    std::array<bool, N> seen{};
    if (value.is_array()) {
        if (value.size() > N || (array == ArrayForm::Whole && value.size() != N)) return std::nullopt;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!assign(r, fields[i], value[i])) return std::nullopt;
            seen[i] = true;
        }
    } else if (value.is_object()) {
        if (jsonio::has_duplicate(value)) return std::nullopt;
        for (const auto& [key, v] : value.items()) {
            auto i = find(fields, key);
            if (!i || !assign(r, fields[*i], v)) return std::nullopt;
            seen[*i] = true;
        }
    } else {
        return std::nullopt;
    }
    for (std::size_t i : required)
        if (!seen[i]) return std::nullopt;
    return r;
}

// A row read back: columns outside the table are ignored; a value of the
// wrong type, or a missing column at a `required` position, gives nothing.
template <class R, std::size_t N>
std::optional<R> from_row(Row row, const std::array<TextField<R>, N>& fields, std::span<const std::size_t> required) {
    R r{};
    std::array<bool, N> seen{};
    for (auto& [name, v] : row) {
        auto i = find(fields, name);
        if (!i) continue;
        const auto& f = fields[*i];
        if (f.text) {
            if (!v.is_string()) return std::nullopt;
            r.*f.text = std::move(v.template get_ref<std::string&>());
        } else if (v.is_string()) {
            r.*f.opt = std::move(v.template get_ref<std::string&>());
        } else if (!v.is_null()) {
            return std::nullopt;
        }
        seen[*i] = true;
    }
    for (std::size_t i : required)
        if (!seen[i]) return std::nullopt;
    return r;
}

// Decodes the rows in order with `decode` (a Row -> DomainResult<T>); the
// first row that fails fails the whole read.
template <class T, class Decode>
DomainResult<std::vector<T>> decode_all(std::vector<Row> rows, Decode decode) {
    std::vector<T> out;
    out.reserve(rows.size());
    for (Row& r : rows) {
        auto v = decode(std::move(r));
        if (!v) return err(std::move(v).error());
        out.push_back(std::move(v.value()));
    }
    return out;
}


// Lenient readers of one column, for rows whose shape the schema fixes:
// a missing or mistyped value reads as empty, absent or false.
inline std::string text_of(const Row& row, const char* col) {
    auto it = row.find(col);
    return it != row.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}

inline OptText opt_text_of(const Row& row, const char* col) {
    auto it = row.find(col);
    if (it == row.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

inline bool flag_of(const Row& row, const char* col) {
    auto it = row.find(col);
    return it != row.end() && it->second.is_number_integer() && it->second.get<std::int64_t>() != 0;
}

}  // namespace zuvi::records
