#include "base/json.hpp"

#include <set>
#include <vector>

namespace zuvi::jsonio {

namespace {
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
                if (dup.back()) parsed.get_ref<Json::object_t&>().repeated = true;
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
    return object.is_object() && object.get_ref<const Json::object_t&>().repeated;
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

void append_string(std::string& out, std::string_view utf8) {
    out += '"';
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(utf8.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            }
        }
    }
    out.append(utf8.data() + plain, utf8.size() - plain);
    out += '"';
}

}  // namespace zuvi::jsonio
