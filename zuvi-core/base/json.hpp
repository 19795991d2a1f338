#pragma once
// JSON as the system reads and writes it: member order is kept as written.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zuvi {

using Json = nlohmann::ordered_json;

namespace jsonio {

// Parses `text`. An object that held the same member twice keeps the last
// value and is marked, so that strict record readers can refuse it.
// Returns nothing when the text is not JSON.
std::optional<Json> parse(std::string_view text);

// Whether parse() found a duplicate member in this object (not in its children).
bool has_duplicate(const Json& object);

// The reader's name of a value's type, as used in argument failures.
std::string type_name(const Json& v);

}  // namespace jsonio
}  // namespace zuvi
