#pragma once
// Keys and codes: the policy every new code must pass, key derivation from a
// code (Argon2id), wrapping of the database key (AES-256-GCM), the recovery
// key (HKDF-SHA256) and the fixed-size buffers that hold key material.
// Everything here is a pure function of its inputs and the random bytes it
// draws; any thread may call it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core.hpp"
#include "base/result.hpp"

namespace zuvi::keys {

// ---- code policy ------------------------------------------------------------

// The policy answers the first three; InUse is the key file's refusal of a
// code that already opens another slot (it would open the store as someone
// else).
// The shortest code accepted, in characters (code points).
inline constexpr std::size_t kMinCodeChars = 8;

enum class CodeWeakness { TooShort, TooRepetitive, TooCommon, InUse };

// Judges a new code exactly as received (no trimming, no normalisation).
std::optional<CodeWeakness> check_code_strength(std::string_view code);
std::string weakness_message(CodeWeakness w);

// ---- key material -------------------------------------------------------------

// Overwrites memory so that the compiler cannot drop the stores.
void wipe(void* p, std::size_t n) noexcept;
// Overwrites a text over its whole capacity, then empties it (a long one's
// whole pages are given back instead: base/wipe.hpp).
void wipe(std::string& s) noexcept;

// N bytes of key material, zero at construction and overwritten with zeros
// when destroyed, moved from or cleared (also when an operation stops early).
template <std::size_t N>
class SecretBytes {
public:
    SecretBytes() noexcept = default;
    explicit SecretBytes(std::span<const std::uint8_t, N> src) noexcept {
        std::copy(src.begin(), src.end(), bytes_.begin());
    }
    SecretBytes(const SecretBytes& o) noexcept : bytes_(o.bytes_) {}
    SecretBytes(SecretBytes&& o) noexcept : bytes_(o.bytes_) { o.clear(); }
    SecretBytes& operator=(const SecretBytes& o) noexcept {
        bytes_ = o.bytes_;
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& o) noexcept {
        if (this != &o) {
            bytes_ = o.bytes_;
            o.clear();
        }
        return *this;
    }
    ~SecretBytes() { clear(); }

    void clear() noexcept { wipe(bytes_.data(), N); }
    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    static constexpr std::size_t size() noexcept { return N; }
    std::span<std::uint8_t, N> span() noexcept { return std::span<std::uint8_t, N>(bytes_); }
    std::span<const std::uint8_t, N> span() const noexcept { return std::span<const std::uint8_t, N>(bytes_); }
    operator std::span<const std::uint8_t, N>() const noexcept { return span(); }

    // Hands the bytes over to a plain array (the session's key) and wipes
    // this buffer.
    void move_into(std::array<std::uint8_t, N>& out) noexcept {
        out = bytes_;
        clear();
    }

private:
    std::array<std::uint8_t, N> bytes_{};
};

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kWrapSize = kNonceSize + kKeySize + kTagSize;  // 60
inline constexpr std::size_t kRecoverySecretSize = 20;

using Key = SecretBytes<kKeySize>;  // a database key or a key-encryption key
using RecoverySecret = SecretBytes<kRecoverySecretSize>;
using Salt = std::array<std::uint8_t, kSaltSize>;
using Wrap = std::array<std::uint8_t, kWrapSize>;  // nonce, ciphertext, tag

// Fixed for every installation: binds the recovery wrap key to its purpose
// and to version 1 of the scheme (24 ASCII characters).
inline constexpr std::string_view kRecoveryLabel = "talvero-zuvi recovery v1";

// Fills `out` from the operating system's random source. There is no
// fallback: when the source fails this throws InvariantViolation, so the
// operation stops (the command answers "internal") and buffers already
// filled are wiped by their destructors.
void random_bytes(std::span<std::uint8_t> out);

// ---- hexadecimal text ---------------------------------------------------------

// Lower-case digits, two per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);
// Accepts 0-9, a-f, A-F; nothing for an odd length or any other character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);
// As from_hex, but the text must decode to exactly out.size() bytes; `out`
// is untouched on failure.
bool from_hex_exact(std::string_view text, std::span<std::uint8_t> out);

// ---- primitives -----------------------------------------------------------------

// Bounds every derivation obeys, whatever the source of the parameters:
// m_kib <= 1048576, 1 <= t <= 10, 1 <= p <= 4, m_kib >= 8 * p.
bool kdf_params_in_bounds(const KdfParams& params);

// Argon2id version 0x13 through libargon2, with optional secret and
// associated data; writes out.size() bytes. False when libargon2 refuses
// (the output is then zeroed). No bounds check of its own.
bool argon2id_raw(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                  std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad, const KdfParams& params,
                  std::span<std::uint8_t> out);

// AES-256-GCM with a 12-byte nonce. `out` receives the ciphertext followed
// by the 16-byte tag: out.size() == plaintext.size() + 16.
void aes256gcm_seal(std::span<const std::uint8_t, kKeySize> key, std::span<const std::uint8_t, kNonceSize> nonce,
                    std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out,
                    std::span<const std::uint8_t> aad = {});
// The reverse: `sealed` is ciphertext then tag, out.size() == sealed.size() - 16.
// False when the tag does not verify; `out` is then zeroed.
bool aes256gcm_open(std::span<const std::uint8_t, kKeySize> key, std::span<const std::uint8_t, kNonceSize> nonce,
                    std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out,
                    std::span<const std::uint8_t> aad = {});

// HKDF with SHA-256 (RFC 5869): extract with `salt` (empty: 32 zero bytes),
// expand with `info` to out.size() bytes (at most 8160).
void hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

// ---- derivation, wrapping, recovery key ---------------------------------------

// The key-encryption key of a code: bounds check, then Argon2id over the
// UTF-8 bytes of the code in Unicode NFC (nothing else changes it). Nothing
// when the parameters are out of bounds or the derivation cannot run. The
// normalised copy of the code is wiped before returning.
std::optional<Key> derive_key(std::string_view code, std::span<const std::uint8_t, kSaltSize> salt,
                              const KdfParams& params);

// The database key under a key-encryption key, with a fresh random nonce.
Wrap wrap_key(std::span<const std::uint8_t, kKeySize> key, std::span<const std::uint8_t, kKeySize> kek);

enum class UnwrapError {
    WrongKey,   // the tag does not verify: wrong code or key, or an altered wrap
    Malformed,  // not 60 bytes, or not 32 bytes of plaintext
};
Result<Key, UnwrapError> unwrap_key(std::span<const std::uint8_t> wrap, std::span<const std::uint8_t, kKeySize> kek);

// 40 upper-case hexadecimal digits in ten groups of four joined by "-".
std::string format_recovery_key(const RecoverySecret& secret);
// Tolerant reading of what the user typed back: white space and "-" are
// dropped, ASCII letters upper-cased, I and L read as 1, O as 0; the rest
// must be exactly 40 hexadecimal digits. The working copies are wiped.
std::optional<RecoverySecret> parse_recovery_key(std::string_view text);
// HKDF-SHA256 of the secret without salt, info kRecoveryLabel, 32 bytes.
Key recovery_wrap_key(const RecoverySecret& secret);

}  // namespace zuvi::keys
