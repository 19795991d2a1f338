/*
 * Checks a JSON value against a list of typed fields and returns the accepted values in the order
 * of that list, whatever order the keys came in. An array is read by position and an object by
 * name. The first problem found stops the reading with its message, so a caller gets either a
 * complete set of values or none.
 */
#include "mail/forms.hpp"

#include <limits>
#include <optional>

#include <fmt/format.h>

namespace zuvi::mail {

namespace {

const char* expected(FieldType t) {
    switch (t) {
        case FieldType::Text: return "a string";
        case FieldType::Boolean: return "a boolean";
        case FieldType::Integer: return "i64";
    }
    return "";
}

bool fits(FieldType t, const Json& v) {
    switch (t) {
        case FieldType::Text: return v.is_string();
        case FieldType::Boolean: return v.is_boolean();
        case FieldType::Integer:
            // The reader keeps "2.0" and "2e0" as floating numbers, and a
            // whole number above the signed range as unsigned.
            if (v.is_number_unsigned())
                return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            // Also true for unsigned numbers, so the range test above must come first:
            // 9223372036854775808, one past the signed maximum, would otherwise pass.
            return v.is_number_integer();
    }
    return false;
}

std::optional<std::string> check(const FormField& f, const Json& v) {
    // A null fits no type, so it is reported as an invalid type and not as a missing field.
    if (fits(f.type, v)) return std::nullopt;
    return fmt::format("invalid type for `{}`: {}, expected {}", f.name, jsonio::type_name(v), expected(f.type));
}

}  // namespace

Result<std::vector<Json>, std::string> read_form(const Json& value, std::span<const FormField> fields,
                                                 bool unknown_ignored) {
    std::vector<Json> out(fields.size());
    if (value.is_array()) {
        // Positions carry the meaning here, so the length must match exactly; unknown_ignored does
        // not excuse extra elements.
        if (value.size() != fields.size())
            return err(fmt::format("invalid length {}, expected {} elements", value.size(), fields.size()));
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (auto why = check(fields[i], value[i])) return err(std::move(*why));
            out[i] = value[i];
        }
        return out;
    }
    if (!value.is_object()) return err(fmt::format("invalid type: {}, expected a form", jsonio::type_name(value)));
    // Refused before any key is read, otherwise a repeated key would just overwrite the earlier
    // value in `out`.
    if (jsonio::has_duplicate(value)) return err(std::string("duplicate field"));
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, v] : value.items()) {
        std::size_t i = 0;
        while (i < fields.size() && fields[i].name != key) ++i;
        if (i == fields.size()) {
            // An ignored key is skipped without its value being checked.
            if (unknown_ignored) continue;
            return err(fmt::format("unknown field `{}`", key));
        }
        if (auto why = check(fields[i], v)) return err(std::move(*why));
        out[i] = v;
        seen[i] = true;
    }
    // Goes through the fields in list order, so with several missing the message names the first
    // one listed.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!seen[i]) return err(fmt::format("missing field `{}`", fields[i].name));
    return out;
}

}  // namespace zuvi::mail
