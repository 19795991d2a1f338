#pragma once
// JSON as the system reads and writes it: member order is kept as written.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zuvi {

using Json = nlohmann::ordered_json;

namespace jsonio {

// The deepest nesting of arrays and objects parse() accepts. Copying, printing
// and comparing a value recurse once per level, so a request nested a few
// hundred thousand levels deep would otherwise overflow the stack.
inline constexpr int kMaxDepth = 128;

// Parses `text`. An object that held the same member twice keeps the last
// value and is marked, so that strict record readers can refuse it.
// Returns nothing when the text is not JSON or nests deeper than kMaxDepth;
// nothing below that depth is built.
std::optional<Json> parse(std::string_view text);

// Whether parse() found a duplicate member in this object (not in its children).
bool has_duplicate(const Json& object);

// The reader's name of a value's type, as used in argument failures.
std::string type_name(const Json& v);

// Appends `utf8` (valid UTF-8) as a JSON string, quotes included, written as
// Json::dump writes it: '"', '\\' and control characters escaped, the
// rest as is. For replies written straight from the store's cells.
void append_string(std::string& out, std::string_view utf8);

}  // namespace jsonio
}  // namespace zuvi
