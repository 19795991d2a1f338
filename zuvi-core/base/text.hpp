#pragma once
// Unicode text helpers (ICU) on UTF-8 strings.
#include <cstddef>
#include <string>
#include <string_view>

namespace zuvi::text {

// Code points of a UTF-8 text; invalid bytes count one each.
std::size_t code_point_count(std::string_view s);
// Unicode scalar values of a UTF-8 text (invalid bytes become U+FFFD).
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);
bool valid_utf8(std::string_view s);

// Full Unicode lower-case mapping (root locale).
std::string to_lower(std::string_view s);
// Unicode normalisation form C.
std::string nfc(std::string_view s);
// The form searches compare: NFC, full case folding ("ß" and "SS" both
// become "ss"), then NFC again, so texts that look the same compare equal
// however they were typed, pasted or imported. Invalid bytes become U+FFFD.
std::string fold(std::string_view s);
// Unicode White_Space property.
bool is_white_space(char32_t c);
// Removes leading and trailing White_Space characters.
std::string trim(std::string_view s);
// Removes leading White_Space characters only.
std::string_view trim_start(std::string_view s);

// The first `max` code points of a UTF-8 text, never cutting inside one;
// invalid bytes count one each, as in code_point_count.
std::string_view first_code_points(std::string_view s, std::size_t max);

// Full Unicode upper-case mapping (root locale): "ß" becomes "SS".
std::string to_upper(std::string_view s);

// A message set inside a longer one, up to the end of its sentence: as it
// is when it already ends one (".", "!", "?", "…"), else with "." added, so
// that a wrapped message never ends its sentence twice.
std::string ending_sentence(std::string_view message);

}  // namespace zuvi::text
