#include "base/json.hpp"

#include <set>
#include <vector>

namespace zuvi::jsonio {

namespace {
// A member name no JSON text can carry through parse() unescaped as a real
// member: it starts with a NUL character.
const std::string kDuplicateMark("\0duplicate", 10);

// Thrown from the parser's callback to stop at the first level too deep,
// before anything below it is built.
struct TooDeep {};
}  // namespace

std::optional<Json> parse(std::string_view text) {
    std::vector<std::set<std::string>> keys;
    std::vector<bool> dup;
    // `depth` counts the containers already open around this one.
    auto cb = [&](int depth, Json::parse_event_t ev, Json& parsed) {
        switch (ev) {
            case Json::parse_event_t::array_start:
                if (depth >= kMaxDepth) throw TooDeep{};
                break;
            case Json::parse_event_t::object_start:
                if (depth >= kMaxDepth) throw TooDeep{};
                keys.emplace_back();
                dup.push_back(false);
                break;
            case Json::parse_event_t::key: {
                const auto& k = parsed.get_ref<const std::string&>();
                if (!keys.back().insert(k).second) dup.back() = true;
                break;
            }
            case Json::parse_event_t::object_end:
                // The repeated name already holds its last value.
                if (dup.back()) parsed[kDuplicateMark] = true;
                keys.pop_back();
                dup.pop_back();
                break;
            default:
                break;
        }
        return true;
    };
    try {
        Json j = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true);
        return j;
    } catch (const Json::exception&) {
        return std::nullopt;
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

bool has_duplicate(const Json& object) {
    return object.is_object() && object.contains(kDuplicateMark);
}

std::string type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace zuvi::jsonio
