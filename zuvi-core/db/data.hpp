#pragma once
// Field checks applied to every input record before anything is written.
// Each check takes the field's French label as the form shows it and returns
// the normalised value to store, or DomainError Invalid with the text
// "Champ « label » : reason.". None touches the database.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/db.hpp"

namespace zuvi::data {

using OptText = std::optional<std::string>;

// The Invalid error "Champ « {label} » : {reason}.".
DomainError field_error(std::string_view label, std::string_view reason);

// Trims Unicode white space; empty gives absent; at most `max_chars` code
// points; control characters refused (TAB, LF and CR allowed when multi_line).
[[nodiscard]] DomainResult<OptText> optional_text(std::string_view label, const OptText& value, std::size_t max_chars,
                                                  bool multi_line);
// optional_text, single-line, absent refused with "obligatoire".
[[nodiscard]] DomainResult<std::string> require_text(std::string_view label, const OptText& value,
                                                     std::size_t max_chars);

// True when `s` is a calendar date "AAAA-MM-JJ" of the Gregorian calendar
// with a year from 1850 to 2200.
bool parse_date(std::string_view s);
// A date of at most 10 characters; `today` is "AAAA-MM-JJ"; a later date is
// refused unless `future_allowed`.
[[nodiscard]] DomainResult<OptText> optional_date(std::string_view label, const OptText& value,
                                                  std::string_view today, bool future_allowed);
[[nodiscard]] DomainResult<std::string> require_date(std::string_view label, const OptText& value,
                                                     std::string_view today, bool future_allowed);

// A required time "HH:MM" (00:00 to 23:59).
[[nodiscard]] DomainResult<std::string> check_time(std::string_view label, const OptText& value);
[[nodiscard]] DomainResult<OptText> check_email(std::string_view label, const OptText& value);
// Digits with space, "+", "-", ".", "(" and ")"; kept as entered (trimmed).
[[nodiscard]] DomainResult<OptText> check_phone(std::string_view label, const OptText& value);
// Exact, case-sensitive match against `allowed`.
[[nodiscard]] DomainResult<OptText> check_choice(std::string_view label, const OptText& value,
                                                 std::span<const std::string_view> allowed);
[[nodiscard]] DomainResult<OptText> check_choice(std::string_view label, const OptText& value,
                                                 std::initializer_list<std::string_view> allowed);
// Exactly `count` ASCII digits once every white-space character is removed;
// returns the digits alone.
[[nodiscard]] DomainResult<OptText> check_digits(std::string_view label, const OptText& value, std::size_t count);

// "60", "60,5", "1 000,50" ... to cents; never negative, at most 10 000 000.
[[nodiscard]] DomainResult<std::int64_t> parse_amount_cents(std::string_view label, std::string_view text);

// The questionnaire's bounds, which the page holds as the user types.
inline constexpr std::size_t kAnswerTextMaxChars = 5000;   // one text answer
inline constexpr std::size_t kAnswerChoiceMaxChars = 500;  // one ticked choice
inline constexpr std::size_t kAnswerChoicesMax = 100;      // choices of one question

// The consultation questionnaire: a JSON object of simple answers, returned
// as compact JSON with its keys in byte order; empty text gives "{}". A
// refusal says which bound an answer breaks.
[[nodiscard]] DomainResult<std::string> check_triage_answers(std::string_view label, std::string_view text);

// "first family", or the one part present, or absent. Parts used as passed.
OptText join_name_parts(const OptText& family_name, const OptText& first_name);

}  // namespace zuvi::data
