#include "base/json.hpp"

#include <set>
#include <vector>

namespace zuvi::jsonio {

namespace {
// Thrown from the parser's callback to stop at the first level too deep,
// before anything below it is built.
struct TooDeep {};

// The code unit of the escape "\uXXXX" starting at `at`, or -1 when none does.
int escaped_unit(std::string_view text, std::size_t at) {
    if (text.size() < 6 || at > text.size() - 6 || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// JavaScript's JSON.stringify writes a surrogate without its other half as an
// escape ("\ud800"): a text pasted from some editors, or cut inside an emoji.
// nlohmann refuses the whole text for it (and has no option not to), so the
// request could not be answered under its id. Each such escape is read as
// U+FFFD instead, what String.prototype.toWellFormed makes of it. Returns the
// mended text, or nothing when no escape needs it. A backslash outside a
// string is refused by the parser whatever follows it, so only escapes are
// looked at; "\\" is stepped over whole, so "\\ud800" stays six characters.
std::optional<std::string> mend_lone_surrogates(std::string_view text) {
    std::optional<std::string> mended;
    std::size_t at = text.find('\\');
    while (at != std::string_view::npos) {
        const int unit = escaped_unit(text, at);
        if (unit < 0) {
            at = text.find('\\', at + 2);
            continue;
        }
        std::size_t next = at + 6;
        const bool lone = is_low(unit) || (is_high(unit) && !is_low(escaped_unit(text, next)));
        if (is_high(unit) && !lone) next += 6;
        if (lone) {
            if (!mended) mended.emplace(text);
            mended->replace(at + 2, 4, "fffd");
        }
        at = text.find('\\', next);
    }
    return mended;
}
}  // namespace

std::optional<Json> parse(std::string_view raw) {
    const std::optional<std::string> mended = mend_lone_surrogates(raw);
    const std::string_view text = mended ? std::string_view(*mended) : raw;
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
