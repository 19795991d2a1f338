#pragma once
// JSON as the system reads and writes it: member order is kept as written.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace zuvi {

namespace jsonio {

// The members of a JSON object, in the order written, and whether the text
// it was parsed from named a member twice. The mark sits beside the
// members, so no member name can forge or hide it, and copies keep it.
template <class K, class V, class Less = std::less<K>, class Alloc = std::allocator<std::pair<const K, V>>>
struct Members : nlohmann::ordered_map<K, V, Less, Alloc> {
    using nlohmann::ordered_map<K, V, Less, Alloc>::ordered_map;
    bool repeated = false;
};

}  // namespace jsonio

using Json = nlohmann::basic_json<jsonio::Members>;

namespace jsonio {

// The deepest nesting of arrays and objects parse() accepts. Copying, printing
// and comparing a value recurse once per level, so a request nested a few
// hundred thousand levels deep would otherwise overflow the stack.
inline constexpr int kMaxDepth = 128;

// Parses `text`. An object that held the same member twice keeps the last
// value and is marked, so that strict record readers can refuse it. A
// surrogate escape without its other half ("\ud800", "\udc00" alone, a
// low one before a high one) reads as U+FFFD, so every string is UTF-8.
// Returns nothing when the text is not JSON or nests deeper than kMaxDepth;
// nothing below that depth is built.
std::optional<Json> parse(std::string_view text);

// Whether parse() found a member named twice in this object (not in its
// children). Every strict record reader refuses such an object.
bool has_duplicate(const Json& object);

// The reader's name of a value's type, as used in argument failures.
std::string type_name(const Json& v);

// Appends `utf8` (valid UTF-8) as a JSON string, quotes included, written as
// Json::dump writes it: '"', '\\' and control characters escaped, the
// rest as is. For replies written straight from the store's cells.
void append_string(std::string& out, std::string_view utf8);

}  // namespace jsonio
}  // namespace zuvi
