#pragma once
// Appointment types: the practice-wide list of names, usual durations and
// colour words. They belong to no practitioner: no right is tested and no
// journal row is written. Every function taking a Db runs under the session
// lock its caller holds.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/db.hpp"

namespace zuvi {

struct AppointmentType {
    std::string id;
    std::string name;
    std::int64_t duration_min = 0;
    std::string color;
};

// The form as sent; validate_type trims and checks it.
struct TypeInput {
    std::string name;
    std::int64_t duration_min = 0;
    std::string color;
};

namespace agenda {

// The page turns each word into a colour of its theme.
inline constexpr std::array<std::string_view, 6> kColors = {"petrol", "sage", "sand", "sky", "rose", "violet"};

// Strict reader: an object of exactly the three keys, or an array of
// exactly three values (name, duration, colour). No user text.
std::optional<TypeInput> type_input_from_json(const Json& value);
// {"id", "name", "duration_min", "color"}.
Json type_to_json(const AppointmentType& t);
// Database("ligne illisible") for a row that does not fit.
[[nodiscard]] DomainResult<AppointmentType> decode_type(Row row);

// The trimmed name, the duration and the trimmed colour word, or the first
// failing field's Invalid.
[[nodiscard]] DomainResult<TypeInput> validate_type(TypeInput input);

// Longest first, then by name (byte order).
[[nodiscard]] DomainResult<std::vector<AppointmentType>> list_types(const Db& db);
// NotFound for a malformed or missing id.
[[nodiscard]] DomainResult<AppointmentType> get_type(const Db& db, std::string_view id);
[[nodiscard]] DomainResult<AppointmentType> create_type(const Db& db, TypeInput input);
// NotFound before the form is checked; appointments of the type keep their durations.
[[nodiscard]] DomainResult<AppointmentType> update_type(const Db& db, std::string_view id, TypeInput input);
// The appointments of the type lose it and keep everything else.
[[nodiscard]] Result<void, DomainError> delete_type(const Db& db, std::string_view id);

}  // namespace agenda
}  // namespace zuvi
