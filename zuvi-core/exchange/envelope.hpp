#pragma once
// The exchange file itself: an indented JSON envelope naming its format,
// version and key derivation, around the payload sealed with AES-256-GCM
// under an Argon2id key derived from a passphrase. Pure with respect to the
// store: neither the database nor the file system is touched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "exchange/payload.hpp"

namespace zuvi::exchange {

struct Kdf {
    std::string alg;
    std::uint32_t m = 0;
    std::uint32_t t = 0;
    std::uint32_t p = 0;
    std::string salt;  // Base64 text, as it stands in the file
};

inline constexpr std::string_view kFormat = "talvero-echange";
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kMaxFileSize = 33'554'432;

inline constexpr std::string_view kTooLarge = "Ce fichier est trop volumineux pour un fichier d'échange.";
inline constexpr std::string_view kNotExchange = "Ce fichier n'est pas un fichier d'échange Talvero.";
inline constexpr std::string_view kNewerVersion =
    "Ce fichier vient d'une version plus récente du format : mettez à jour Talvero Zuvi.";
inline constexpr std::string_view kWrongPassphrase = "Phrase secrète incorrecte, ou fichier altéré.";

// The seven header values joined by "|": binds the clear header to the
// ciphertext, the same text on both sides.
std::string associated_data(std::string_view format, std::uint32_t version, const Kdf& kdf);

// The complete file content. Invalid "Phrase secrète : {reason}" for a weak
// passphrase; Database for a derivation or serialisation failure.
[[nodiscard]] DomainResult<std::string> write(const Payload& payload, std::string_view passphrase);

// Checks in a fixed order, each refusal Invalid with its own text. Only one
// call derives and decrypts at a time: the file chooses the Argon2 memory
// (up to 1 GiB), so concurrent reads must not multiply it.
[[nodiscard]] DomainResult<Payload> read(std::string_view bytes, std::string_view passphrase);

}  // namespace zuvi::exchange
