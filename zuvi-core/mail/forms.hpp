#pragma once
// The strict reading of the mail settings forms: a JSON object holding each
// field once with its JSON type, or a JSON array of exactly as many values
// as fields, in field order. Null fits no field.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace zuvi::mail {

enum class FieldType { Text, Boolean, Integer };

struct FormField {
    std::string_view name;
    FieldType type;
};

// The values in field order, or why the form was refused. An integer field
// takes a whole number of the signed 64-bit range written without fraction
// or exponent. With `unknown_ignored`, members that are not fields are
// skipped instead of refusing the object.
[[nodiscard]] Result<std::vector<Json>, std::string> read_form(const Json& value, std::span<const FormField> fields,
                                                               bool unknown_ignored = false);

}  // namespace zuvi::mail
