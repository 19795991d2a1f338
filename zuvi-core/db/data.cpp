/*
 * Checks field values and returns them in a normal form: trimmed text, dates, times, contact
 * details, digit strings, amounts in cents and questionnaire answers as compact JSON. Most field
 * checks first pass through optional_text, which trims, bounds the length and refuses control
 * characters, then test the trimmed result. A blank optional field is a success without a value,
 * while the required variants turn it into an error. Refusals are Invalid errors whose French text
 * field_error builds from the label and a reason. Nothing here keeps state or reads the database.
 */
#include "db/data.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/text.hpp"

namespace zuvi::data {

namespace {

// Covers U+0000 to U+001F, DEL, and U+0080 to U+009F. TAB, LF and CR are among them, so callers
// that accept these must exempt them.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text. parse_amount_cents relies on this when there are no decimals; callers
// that need digits must test the length too.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_ascii_digit); }

// Tests neither the characters nor overflow. Callers first make sure of ASCII digits, six at most.
int to_int(std::string_view digits) {
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}

DomainResult<OptText> single_line(std::string_view label, const OptText& value, std::size_t max_chars) {
    return optional_text(label, value, max_chars, false);
}

// A text inside the questionnaire: bounded length, no control character but
// TAB, LF and CR. Empty when it holds, else what is wrong in the user's words.
std::string answer_text_fault(const std::string& s, std::size_t max_chars, std::string_view what) {
    // The limit counts code points, not bytes, so an accented letter stored as one code point
    // counts once.
    const std::u32string cps = text::to_u32(s);
    if (cps.size() > max_chars) return fmt::format("{} dépasse {} caractères", what, max_chars);
    const bool clean = std::none_of(cps.begin(), cps.end(), [](char32_t c) {
        return is_control(c) && c != U'\t' && c != U'\n' && c != U'\r';
    });
    return clean ? std::string() : fmt::format("{} contient un caractère non permis", what);
}

bool answer_key_ok(const std::string& k) {
    if (k.empty() || k.size() > 100) return false;
    // The character rule below would let these three names through. They have a special meaning on
    // JavaScript objects and could reach the prototype instead of naming a plain answer.
    if (k == "__proto__" || k == "prototype" || k == "constructor") return false;
    return std::all_of(k.begin(), k.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_'; });
}

// Empty when the answer holds, else what is wrong with it.
std::string answer_value_fault(const nlohmann::json& v) {
    static const std::string kNotAnAnswer = "valeur de réponse non permise";
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::boolean:
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return {};
        case nlohmann::json::value_t::number_float:
            // JSON has no form for infinity or NaN, and dump would write null in its place.
            return std::isfinite(v.get<double>()) ? std::string() : kNotAnAnswer;
        case nlohmann::json::value_t::string:
            return answer_text_fault(v.get_ref<const std::string&>(), kAnswerTextMaxChars, "une réponse");
        case nlohmann::json::value_t::array:
            // The number of choices is bounded before their texts are read. An empty array passes,
            // and one element that is not a string refuses the whole answer.
            if (v.size() > kAnswerChoicesMax)
                return fmt::format("une question a plus de {} choix cochés", kAnswerChoicesMax);
            for (const auto& e : v) {
                if (!e.is_string()) return kNotAnAnswer;
                auto fault = answer_text_fault(e.get_ref<const std::string&>(), kAnswerChoiceMaxChars, "un choix");
                if (!fault.empty()) return fault;
            }
            return {};
        // Nested objects end here, so an answer is a single value or a flat list of texts.
        default:
            return kNotAnAnswer;
    }
}

}  // namespace

// The closing full stop is added here, so a reason comes without one: "Nom" and "obligatoire" give
// "Champ « Nom » : obligatoire."
DomainError field_error(std::string_view label, std::string_view reason) {
    return DomainError::invalid(fmt::format("Champ « {} » : {}.", label, reason));
}

DomainResult<OptText> optional_text(std::string_view label, const OptText& value, std::size_t max_chars,
                                    bool multi_line) {
    if (!value) return OptText{};
    // Trimming comes first, so outer spaces do not count towards the limit and a text of spaces
    // alone is the same as no value.
    std::string t = text::trim(*value);
    if (t.empty()) return OptText{};
    const std::u32string cps = text::to_u32(t);
    if (cps.size() > max_chars) return err(field_error(label, fmt::format("{} caractères au plus", max_chars)));
    for (char32_t c : cps) {
        if (!is_control(c)) continue;
        // Trimming has removed only the outer line breaks; one between two words passes here in
        // multi-line fields and is refused in the others.
        if (multi_line && (c == U'\t' || c == U'\n' || c == U'\r')) continue;
        return err(field_error(label, "caractère non autorisé"));
    }
    return OptText{std::move(t)};
}

DomainResult<std::string> require_text(std::string_view label, const OptText& value, std::size_t max_chars) {
    auto r = optional_text(label, value, max_chars, false);
    if (!r) return err(std::move(r).error());
    if (!r.value()) return err(field_error(label, "obligatoire"));
    return std::move(*r.value());
}

// Gives a verdict only, with no parsed value: true for a day that exists in the calendar, from
// 1850 to 2200.
bool parse_date(std::string_view s) {
    // Exactly three parts of 4, 2 and 2 ASCII digits around two hyphens.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    const std::string_view ys = s.substr(0, 4), ms = s.substr(5, 2), ds = s.substr(8, 2);
    if (!all_digits(ys) || !all_digits(ms) || !all_digits(ds)) return false;
    const int y = to_int(ys), m = to_int(ms), d = to_int(ds);
    // The month must be tested before it indexes kDays, where 0 or 13 would read outside the
    // table.
    if (y < 1850 || y > 2200 || m < 1 || m > 12 || d < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int len = kDays[m - 1];
    // 2024 and 2000 have 29 days in February, 1900 and 2023 have 28; so 2023-02-29 is refused.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) len = 29;
    return d <= len;
}

DomainResult<OptText> optional_date(std::string_view label, const OptText& value, std::string_view today,
                                    bool future_allowed) {
    auto r = single_line(label, value, 10);
    // Hands back both an error and an empty field as they are; past this line the value exists.
    // The other optional checks use the same step.
    if (!r || !r.value()) return r;
    const std::string& d = *r.value();
    if (!parse_date(d)) return err(field_error(label, "date invalide (attendu : AAAA-MM-JJ)"));
    // Comparing as text gives calendar order because year, month and day are zero-padded and in
    // that order. `today` must have the same form; a date equal to it passes.
    if (!future_allowed && std::string_view(d) > today)
        return err(field_error(label, "la date ne peut pas être dans le futur"));
    return r;
}

DomainResult<std::string> require_date(std::string_view label, const OptText& value, std::string_view today,
                                       bool future_allowed) {
    auto r = optional_date(label, value, today, future_allowed);
    if (!r) return err(std::move(r).error());
    if (!r.value()) return err(field_error(label, "obligatoire"));
    return std::move(*r.value());
}

// The time is mandatory although the parameter is optional: a missing or blank value is an error.
DomainResult<std::string> check_time(std::string_view label, const OptText& value) {
    auto r = single_line(label, value, 5);
    if (!r) return err(std::move(r).error());
    if (!r.value()) return err(field_error(label, "obligatoire"));
    const std::string& t = *r.value();
    const bool form = t.size() == 5 && is_ascii_digit(t[0]) && is_ascii_digit(t[1]) && t[2] == ':' &&
                      is_ascii_digit(t[3]) && is_ascii_digit(t[4]);
    // `form` is tested first, so to_int only sees digits. "09:30" passes; "9:30" and "24:00" are
    // refused.
    if (!form || to_int(std::string_view(t).substr(0, 2)) > 23 || to_int(std::string_view(t).substr(3, 2)) > 59)
        return err(field_error(label, "heure invalide (attendu : HH:MM)"));
    return std::string(t);
}

DomainResult<OptText> check_email(std::string_view label, const OptText& value) {
    auto r = single_line(label, value, 254);
    if (!r || !r.value()) return r;
    const std::string& e = *r.value();
    const std::u32string cps = text::to_u32(e);
    const bool has_space = std::any_of(cps.begin(), cps.end(), text::is_white_space);
    const std::size_t at = e.find('@');
    const bool ok = !has_space && at != std::string::npos && at != 0 && e.find('@', at + 1) == std::string::npos &&
                    e.find('.', at + 1) != std::string::npos && e[at + 1] != '.' && e.back() != '.';
    if (!ok) return err(field_error(label, "adresse e-mail invalide"));
    return r;
}

DomainResult<OptText> check_phone(std::string_view label, const OptText& value) {
    auto r = single_line(label, value, 40);
    if (!r || !r.value()) return r;
    const std::string& p = *r.value();
    bool digit = false, ok = true;
    for (char c : p) {
        if (is_ascii_digit(c)) {
            digit = true;
        } else if (c != ' ' && c != '+' && c != '-' && c != '.' && c != '(' && c != ')') {
            ok = false;
            break;
        }
    }
    // Punctuation alone, such as "()", is refused for want of a digit. An accepted number keeps
    // its separators as typed.
    if (!ok || !digit) return err(field_error(label, "numéro de téléphone invalide"));
    return r;
}

DomainResult<OptText> check_choice(std::string_view label, const OptText& value,
                                   std::span<const std::string_view> allowed) {
    auto r = single_line(label, value, 40);
    if (!r || !r.value()) return r;
    // The match is exact after trimming, so a difference in case is refused.
    if (std::find(allowed.begin(), allowed.end(), std::string_view(*r.value())) == allowed.end())
        return err(field_error(label, "valeur non permise"));
    return r;
}

DomainResult<OptText> check_choice(std::string_view label, const OptText& value,
                                   std::initializer_list<std::string_view> allowed) {
    // The span only borrows the list's elements, which live until the caller's full expression
    // ends; it must not be kept.
    return check_choice(label, value, std::span<const std::string_view>(allowed.begin(), allowed.size()));
}

DomainResult<OptText> check_digits(std::string_view label, const OptText& value, std::size_t count) {
    auto r = single_line(label, value, 40);
    if (!r || !r.value()) return r;
    std::u32string kept;
    for (char32_t c : text::to_u32(*r.value()))
        if (!text::is_white_space(c)) kept.push_back(c);
    // White space is dropped from the result as well as from the test: with a count of 5, "12 345"
    // returns "12345". The 40-character limit was applied before that, spaces included.
    const std::string digits = text::from_u32(kept);
    if (digits.size() != count || !all_digits(digits))
        return err(field_error(label, fmt::format("{} chiffres attendus", count)));
    return OptText{digits};
}

DomainResult<std::int64_t> parse_amount_cents(std::string_view label, std::string_view input) {
    std::string s = text::trim(input);
    // Removes spaces used to group digits: "1 250,50" becomes "1250,50", then "1250.50" once the
    // comma is replaced.
    std::erase(s, ' ');
    if (s.empty()) return err(field_error(label, "obligatoire"));
    std::replace(s.begin(), s.end(), ',', '.');
    const std::size_t dot = s.find('.');
    const std::string_view whole = std::string_view(s).substr(0, dot);
    const std::string_view frac = dot == std::string::npos ? std::string_view() : std::string_view(s).substr(dot + 1);
    // Six whole digits at most keep to_int within range. "60," passes as 60, while ",50" is
    // refused for its empty whole part; a minus sign fails the digit test.
    const bool ok = !whole.empty() && whole.size() <= 6 && all_digits(whole) && frac.size() <= 2 &&
                    all_digits(frac) && std::count(s.begin(), s.end(), '.') <= 1;
    if (!ok) return err(field_error(label, "montant invalide (exemple : 60 ou 60,50)"));
    std::int64_t cents = static_cast<std::int64_t>(to_int(whole)) * 100;
    // A first decimal counts tens of cents: "60,5" gives 6000 + 50 = 6050, and "60,05" gives 6000
    // + 0 + 5 = 6005.
    if (frac.size() >= 1) cents += (frac[0] - '0') * 10;
    if (frac.size() == 2) cents += frac[1] - '0';
    // The limit itself passes: 100000 gives exactly 10,000,000 cents, and 100000,01 is refused.
    if (cents > 10'000'000) return err(field_error(label, "montant trop élevé"));
    return cents;
}

// Returns the answers rewritten rather than as received: {"b": 1, "a": "oui", "b": 2} becomes
// {"a":"oui","b":2}. The same answers in another order thus give the same text.
DomainResult<std::string> check_triage_answers(std::string_view label, std::string_view input) {
    const std::string s = text::trim(input);
    if (s.empty()) return std::string("{}");
    // Counted in bytes and tested before parsing, so an oversized text is never built into a
    // document.
    if (s.size() > 200'000) return err(field_error(label, "trop volumineuses"));
    // nlohmann::json keeps object members in std::map order (byte order of
    // the keys) and a repeated key keeps its last value.
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(s);
    } catch (const nlohmann::json::exception&) {
        return err(field_error(label, "format illisible"));
    }
    if (!doc.is_object()) return err(field_error(label, "un objet est attendu"));
    if (doc.size() > 1000) return err(field_error(label, "trop de réponses"));
    for (const auto& [key, v] : doc.items()) {
        if (!answer_key_ok(key)) return err(field_error(label, "clé de réponse non permise"));
        if (auto fault = answer_value_fault(v); !fault.empty()) return err(field_error(label, fault));
    }
    try {
        // Indent -1 writes everything on one line, and false leaves accented letters unescaped.
        // The strict handler throws on invalid UTF-8 instead of replacing it, hence the catch
        // below.
        return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return err(field_error(label, "format illisible"));
    }
}

// The parameters take the family name first but the result puts it last: "Durand" and "Anne" give
// "Anne Durand". With one part missing the other is returned alone, and with both missing there is
// no value.
OptText join_name_parts(const OptText& family_name, const OptText& first_name) {
    if (family_name && first_name) return *first_name + " " + *family_name;
    if (first_name) return first_name;
    return family_name;
}

}  // namespace zuvi::data
