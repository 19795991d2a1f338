#pragma once
// The template language of the patient mails: placeholders such as
// "{numero_facture}" filled from a list of values, the rule that drops a line
// whose closing placeholder is blank, dates in words and amounts in euros.
// Pure functions: no database, no settings, any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvi::mail {

struct PlaceholderValue {
    std::string name;  // without braces
    std::string value;
};
using PlaceholderValues = std::vector<PlaceholderValue>;

struct FilledTemplate {
    std::string text;
    // Names the text used and the list lacked, once each, by first use.
    std::vector<std::string> unknown_names;
};

// A subject is cut after this many characters, without a mark.
inline constexpr std::size_t kSubjectMaxChars = 200;

// Replaces each "{name}" (1 to 40 of a-z and "_") by its value; unknown
// names stay as written and are reported. Anything else in braces is text.
FilledTemplate substitute_placeholders(std::string_view text, const PlaceholderValues& values);

// Fills a body line by line: a line whose closing placeholder has a blank
// value is left out; runs of spaces become one; trailing white space goes.
FilledTemplate render_template(std::string_view body, const PlaceholderValues& values);

// Control characters become spaces, white space runs one space, no space at
// either end.
std::string one_line(std::string_view text);
PlaceholderValues one_line_values(const PlaceholderValues& values);

// "2026-11-07" gives "7 novembre 2026"; a text of another shape is returned
// unchanged.
std::string format_date_long(std::string_view text);

// 6000 gives "60,00 €".
std::string format_amount(std::int64_t cents);

// "Mme" for "F", "M." for "M", else empty.
std::string civilite(const std::optional<std::string>& sex);

// The subject rule: values on one line, the result on one line, at most
// 200 characters.
FilledTemplate fill_subject(std::string_view subject, const PlaceholderValues& values);

// `a`'s names, then those of `b` that `a` lacks.
std::vector<std::string> merge_names(std::vector<std::string> a, const std::vector<std::string>& b);

}  // namespace zuvi::mail
