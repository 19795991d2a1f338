#pragma once
// The strict page forms of the agenda's two records (appointments and
// types), each made of text fields described by a records table plus one
// whole number.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "base/json.hpp"
#include "db/records.hpp"

namespace zuvi::agenda::form {

// A JSON integer that fits 64 signed bits; a number written with a fraction
// or an exponent is a float to the reader and is refused.
inline bool whole_number(const Json& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    if (!v.is_number_integer()) return false;
    out = v.get<std::int64_t>();
    return true;
}

// An object by key (no unknown or repeated key) or an array of exactly N
// values in table order. The entry at `number_at` names the whole-number
// field, stored in `number`; the others are text fields. The positions in
// `required` must be given and not null.
template <class R, std::size_t N>
std::optional<R> read(const Json& value, const std::array<records::TextField<R>, N>& fields, std::size_t number_at,
                      std::int64_t R::* number, std::span<const std::size_t> required) {
    R r{};
    std::array<bool, N> seen{};
    auto take = [&](std::size_t i, const Json& v) {
        seen[i] = !v.is_null();
        if (i == number_at) return whole_number(v, r.*number);
        return records::assign(r, fields[i], v);
    };
    if (value.is_array()) {
        if (value.size() != N) return std::nullopt;
        for (std::size_t i = 0; i < N; ++i)
            if (!take(i, value[i])) return std::nullopt;
    } else if (value.is_object()) {
        if (jsonio::has_duplicate(value)) return std::nullopt;
        for (const auto& [key, v] : value.items()) {
            auto i = records::find(fields, key);
            if (!i || !take(*i, v)) return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    for (std::size_t i : required)
        if (!seen[i]) return std::nullopt;
    return r;
}

}  // namespace zuvi::agenda::form
