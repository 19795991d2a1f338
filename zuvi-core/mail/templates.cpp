/*
 * Fills French mail texts by replacing {name} placeholders with values, and formats dates, amounts
 * and titles for use in such texts. A body goes through line by line: a line ending in a
 * placeholder whose value is blank disappears, the rest are substituted and tidied. A subject
 * takes the same substitution but is flattened to one line and cut to length. Names without a
 * value stay visible in the text and are reported once each, in order of first appearance. The
 * functions share no mutable state, so they can be called in any order.
 */
#include "mail/templates.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace zuvi::mail {

namespace {

constexpr std::size_t kNameMaxChars = 40;

// Digits, capitals and accented letters are excluded, so "{Nom}" or "{a1}" stays plain text and is
// not reported as unknown.
bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }
// UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts characters rather than
// bytes.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The first entry wins when a name occurs twice. The pointer refers into `values` and must not
// outlive it.
const PlaceholderValue* find_value(const PlaceholderValues& values, std::string_view name) {
    for (const auto& v : values)
        if (v.name == name) return &v;
    return nullptr;
}

void add_name(std::vector<std::string>& names, std::string_view name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

// The closing brace of a placeholder opened at `open`, searched among the
// next 41 characters; npos when there is none.
std::size_t closing_brace(std::string_view s, std::size_t open) {
    std::size_t chars = 0;
    for (std::size_t i = open + 1; i < s.size(); ++i) {
        if (is_continuation(s[i])) continue;
        // The extra one leaves room for the brace itself after a name of 40 characters.
        if (++chars > kNameMaxChars + 1) break;
        if (s[i] == '}') return i;
    }
    return std::string_view::npos;
}

// `s` without its trailing white space.
std::string trim_end(std::string_view s) {
    // Length of the leading white space, which is put back so that indentation survives the trim.
    const std::size_t lead = s.size() - text::trim_start(s).size();
    if (lead == s.size()) return {};
    return std::string(s.substr(0, lead)) + text::trim(s);
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

// The name between the last "{" and a final "}" of a line, or nothing.
std::optional<std::string_view> closing_placeholder(std::string_view trimmed) {
    if (trimmed.empty() || trimmed.back() != '}') return std::nullopt;
    const std::size_t open = trimmed.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    // The last character is a brace, so `open` lies before it and the length cannot wrap; "{}"
    // gives an empty name.
    return trimmed.substr(open + 1, trimmed.size() - open - 2);
}

// Only U+0020 is collapsed, tabs are not; a leading run shrinks to one space.
std::string collapse_spaces(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}

// An unsigned decimal: an optional "+" then one or more ASCII digits, below
// `limit`.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t limit) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // `limit` itself is accepted, so month 12 passes. Checking after every digit also stops
        // long input before the 64-bit value can overflow.
        if (v > limit) return std::nullopt;
    }
    return v;
}

constexpr std::array<const char*, 12> kMonths = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                                 "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};

}  // namespace

FilledTemplate substitute_placeholders(std::string_view text, const PlaceholderValues& values) {
    FilledTemplate out;
    out.text.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '{') {
            out.text += c;
            ++i;
            continue;
        }
        const std::size_t close = closing_brace(text, i);
        const std::string_view name =
            close == std::string_view::npos ? std::string_view() : text.substr(i + 1, close - i - 1);
        // For "{{nom}}" the first try yields "{nom", which fails here; the second brace then opens
        // a valid name, giving the value between single braces.
        if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char)) {
            // The brace is text; what follows it is walked again, so a
            // placeholder inside a second pair of braces is still filled.
            out.text += '{';
            ++i;
            continue;
        }
        if (const PlaceholderValue* v = find_value(values, name)) {
            out.text += v->value;
        } else {
            add_name(out.unknown_names, name);
            out.text.append(text.substr(i, close - i + 1));
        }
        // Resuming after the closing brace means an inserted value is never scanned for
        // placeholders itself.
        i = close + 1;
    }
    return out;
}

FilledTemplate render_template(std::string_view body, const PlaceholderValues& values) {
    FilledTemplate out;
    bool first = true;
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = body.find('\n', start);
        const std::string_view line = body.substr(start, lf == std::string_view::npos ? body.npos : lf - start);
        const std::string trimmed = trim_end(line);
        bool dropped = false;
        if (auto name = closing_placeholder(trimmed)) {
            const PlaceholderValue* v = find_value(values, *name);
            // An unknown name does not drop the line, so it stays visible and gets reported. Text
            // after the placeholder, even a full stop, also keeps the line.
            dropped = v && blank(v->value);
        }
        if (!dropped) {
            FilledTemplate filled = substitute_placeholders(line, values);
            for (const auto& n : filled.unknown_names) add_name(out.unknown_names, n);
            // The separator depends on lines kept, not lines read, so dropping the first line
            // leaves no empty line at the top.
            if (!first) out.text += '\n';
            out.text += trim_end(collapse_spaces(filled.text));
            first = false;
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return out;
}

std::string one_line(std::string_view text) {
    std::u32string words;
    bool gap = false;
    for (char32_t c : text::to_u32(text)) {
        if (is_control(c) || text::is_white_space(c)) {
            // A gap is only noted here and written before the next visible character, so leading
            // and trailing white space vanish and a run becomes one space.
            gap = !words.empty();
            continue;
        }
        if (gap) words += U' ';
        gap = false;
        words += c;
    }
    return text::from_u32(words);
}

PlaceholderValues one_line_values(const PlaceholderValues& values) {
    PlaceholderValues out = values;
    for (auto& v : out) v.value = one_line(v.value);
    return out;
}

// Turns "2024-03-05" into "5 mars 2024". Text with fewer than three parts, or an unusable month or
// day, comes back unchanged.
std::string format_date_long(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dash = text.find('-', start);
        parts.push_back(text.substr(start, dash == std::string_view::npos ? text.npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (parts.size() < 3) return std::string(text);
    const auto month = parse_unsigned(parts[1], 12);
    const auto day = parse_unsigned(parts[2], 0xFFFFFFFFu);
    if (!month || *month < 1 || !day) return std::string(text);
    return std::to_string(*day) + " " + kMonths[*month - 1] + " " + std::string(parts[0]);
}

std::string format_amount(std::int64_t cents) {
    const std::string sign = cents < 0 ? "-" : "";
    // Negating in unsigned arithmetic keeps the smallest int64 value defined. For -1205 this gives
    // 1205, printed as "-12,05 €".
    const std::uint64_t abs = cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    const std::uint64_t rest = abs % 100;
    return sign + std::to_string(abs / 100) + "," + (rest < 10 ? "0" : "") + std::to_string(rest) + " €";
}

std::string civilite(const std::optional<std::string>& sex) {
    // An empty optional compares unequal to both letters, so a missing value gives an empty title
    // without a separate test.
    if (sex == "F") return "Mme";
    if (sex == "M") return "M.";
    return {};
}

FilledTemplate fill_subject(std::string_view subject, const PlaceholderValues& values) {
    FilledTemplate f = substitute_placeholders(subject, one_line_values(values));
    // The second flattening handles breaks in the subject's own text and the double spaces left by
    // empty values. Cutting comes last so the limit applies to the final characters.
    f.text = std::string(text::first_code_points(one_line(f.text), kSubjectMaxChars));
    return f;
}

// Keeps the order of `a` and appends the names of `b` it lacks.
std::vector<std::string> merge_names(std::vector<std::string> a, const std::vector<std::string>& b) {
    for (const auto& n : b) add_name(a, n);
    return a;
}

}  // namespace zuvi::mail
