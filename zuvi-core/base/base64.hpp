#pragma once
// Base64 of the standard alphabet with "=" padding and no line breaks: the
// form every file content takes across the command bridge.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"  // DomainResult: a refusal reaches the caller as an invalid form

namespace zuvi::base64 {

// The bytes of `text`, at most `max` of them. Invalid "Fichier illisible."
// for a length that is not a multiple of 4, a text announcing more than
// max + 3 bytes (refused before any decoding), a character outside the
// alphabet, misplaced padding, or more than `max` decoded bytes. An empty
// text gives no bytes.
[[nodiscard]] DomainResult<std::vector<std::uint8_t>> decode(std::string_view text, std::size_t max);

std::string encode(std::span<const std::uint8_t> bytes);

}  // namespace zuvi::base64
