#pragma once
// Minisign signatures of the prehashed kind: Ed25519 over the BLAKE2b-512
// digest of the file, plus a global signature over the trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zuvi::update {

struct PublicKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// `base64_file`: Base64 of the two-line public-key file.
[[nodiscard]] Result<PublicKey, std::string> parse_public_key(std::string_view base64_file);

enum class SignatureError {
    Invalid,  // not signature data, another key, or the bytes do not verify
    Version,  // verifies, but does not name the announced version
};

// Checks `signature` (the text of a .minisig file) over the file's bytes
// with `key`, then that its trusted comment holds "version:<version>".
[[nodiscard]] Result<void, SignatureError> verify_file(const std::filesystem::path& file, std::string_view signature,
                                                       const PublicKey& key, std::string_view version);

}  // namespace zuvi::update
