/*
 * Judges new codes, turns codes and recovery secrets into key-encryption keys, and encrypts a
 * database key under them. A code goes through derive_key (NFC text, then Argon2id) and a recovery
 * secret through recovery_wrap_key (HKDF). Either result can serve as the kek that wrap_key and
 * unwrap_key hand to the AES-256-GCM helpers. No state is kept between calls. Bad user data comes
 * back as an empty optional, false or an error value, while a failing random source or an OpenSSL
 * call that cannot run throws through crypto_failure.
 */
#include "vault/keys.hpp"

#include <argon2.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sys/random.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <set>

#include "base/text.hpp"
#include "base/wipe.hpp"

namespace zuvi::keys {

namespace {
// Compared with the code in full lower case, as whole texts.
constexpr std::array<std::string_view, 22> kCommonCodes = {
    "password",     "12345678",     "azertyui",     "qwertyui",     "abcd1234",      "abcdefgh",
    "talvero1",     "password1",    "123456789",    "azerty123",    "motdepasse",    "1234567890",
    "azertyuiop",   "password123",  "talverozuvi",  "password1234", "123456789012",  "azertyuiop12",
    "azertyazerty", "qwertyuiop12", "talverozuvi1", "motdepasse123",
};
}  // namespace

// The tests run in a fixed order and the first that fails decides the answer: "aaaaaaaa" has 8
// characters but one distinct one, so it is TooRepetitive, while "12345678" has 8 distinct ones
// and is stopped only by the list.
std::optional<CodeWeakness> check_code_strength(std::string_view code) {
    const std::u32string cps = text::to_u32(code);
    if (cps.size() < kMinCodeChars) return CodeWeakness::TooShort;
    const std::set<char32_t> distinct(cps.begin(), cps.end());
    if (distinct.size() < 5) return CodeWeakness::TooRepetitive;
    // Upper case does not get round the list, but only whole texts match: "Password123" is refused
    // and "password1235" is not.
    const std::string lower = text::to_lower(code);
    if (std::find(kCommonCodes.begin(), kCommonCodes.end(), lower) != kCommonCodes.end())
        return CodeWeakness::TooCommon;
    return std::nullopt;
}

std::string weakness_message(CodeWeakness w) {
    switch (w) {
        case CodeWeakness::TooShort:
            return fmt::format("Le code doit comporter au moins {} caractères.", kMinCodeChars);
        case CodeWeakness::TooRepetitive:
            return "Ce code est trop répétitif : utilisez des caractères variés ou une phrase de plusieurs mots.";
        case CodeWeakness::TooCommon: return "Ce code est trop courant : choisissez-en un autre.";
        case CodeWeakness::InUse: return "Ce code est déjà utilisé : choisissez-en un autre.";
    }
    // Reached only by a value outside the enumerators. Leaving out a default label lets a compiler
    // warn when a new weakness has no message.
    return {};
}

// ---- key material -------------------------------------------------------------

void wipe(void* p, std::size_t n) noexcept {
    if (p && n) OPENSSL_cleanse(p, n);
}

void wipe(std::string& s) noexcept {
    // The capacity counts, not the size: a string that was shrunk, as nfc_wiped does, still holds
    // old characters past its end.
    zuvi::wipe::heap_block(s.data(), s.capacity());
    s.clear();
}

namespace {

// Stops the operation; nothing may go on with missing random bytes or a
// cipher that did not run.
[[noreturn]] void crypto_failure(const char* what) { throw InvariantViolation{what}; }

// This overload hides the outer ones inside the unnamed namespace, hence the explicit keys:: in
// the calls here. Capacity is counted in characters, so it is scaled to bytes.
void wipe(std::u32string& s) noexcept {
    keys::wipe(s.data(), s.capacity() * sizeof(char32_t));
    s.clear();
}

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Unicode NFC of a code into `out`, with every intermediate buffer in our
// hands so that it can be wiped (text::nfc leaves copies inside ICU).
// Invalid UTF-8 becomes U+FFFD.
bool nfc_wiped(std::string_view code, std::string& out) {
    // Worked example: "e" followed by U+0301 is 3 bytes, becomes 2 UTF-16 units, composes to the
    // single unit U+00E9 and leaves as the 2 bytes C3 A9, in an output first sized 1 * 3 + 1 = 4.
    UErrorCode st = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&st);
    // ICU lengths are int32_t. With at most 715827882 bytes, the threefold buffer plus one below
    // is at most 2147483647 units, which still fits.
    if (U_FAILURE(st) || code.size() > static_cast<std::size_t>(INT32_MAX / 3)) return false;
    const auto n = static_cast<int32_t>(code.size());
    // UTF-8 to UTF-16 never needs more units than bytes.
    std::vector<UChar> utf16(static_cast<std::size_t>(n) + 1);
    int32_t len16 = 0;
    u_strFromUTF8WithSub(utf16.data(), n + 1, &len16, code.data(), n, 0xFFFD, nullptr, &st);
    // NFC expands a text at most threefold.
    std::vector<UChar> normal(static_cast<std::size_t>(len16) * 3 + 1);
    int32_t len_nfc = 0;
    if (U_SUCCESS(st)) len_nfc = unorm2_normalize(nfc, utf16.data(), len16, normal.data(), int32_t(normal.size()), &st);
    // At most three UTF-8 bytes per UTF-16 unit.
    out.assign(static_cast<std::size_t>(len_nfc) * 3 + 1, '\0');
    int32_t len8 = 0;
    if (U_SUCCESS(st))
        u_strToUTF8WithSub(out.data(), int32_t(out.size()), &len8, normal.data(), len_nfc, 0xFFFD, nullptr, &st);
    // Wiped before the status is looked at, so that success and failure both leave these buffers
    // overwritten.
    keys::wipe(utf16.data(), utf16.size() * sizeof(UChar));
    keys::wipe(normal.data(), normal.size() * sizeof(UChar));
    if (U_FAILURE(st)) {
        keys::wipe(out);
        return false;
    }
    // Shrinking keeps the allocation, which the caller wipes whole.
    out.resize(static_cast<std::size_t>(len8));
    return true;
}

// Owning the context through unique_ptr frees it when crypto_failure throws halfway through a
// cipher operation too.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// OpenSSL takes these lengths as int; a larger size throws here instead of wrapping to a negative
// or shortened length.
int int_size(std::size_t n) {
    if (n > static_cast<std::size_t>(INT32_MAX)) crypto_failure("chiffrement : taille excessive");
    return static_cast<int>(n);
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may deliver fewer bytes than asked for, so each round requests only the
        // remainder, starting behind what is already filled.
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            // A signal interrupted the call before it gave any bytes; `done` is unchanged and the
            // same request is repeated.
            if (errno == EINTR) continue;
            crypto_failure("source d'aléa du système indisponible");
        }
        done += static_cast<std::size_t>(n);
    }
}

// ---- hexadecimal text ---------------------------------------------------------

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High half first: 0xa7 gives index 10, "a", then index 7, "7".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The caller must pass an even length and room for half as many bytes, as text[i + 1] is read
// unchecked. Bytes before a bad digit are already written when this returns false, so both callers
// decode into a buffer of their own.
bool decode_hex_into(std::string_view text, std::uint8_t* out) {
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_value(text[i]);
        const int lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    // An empty text passes and yields an empty vector, which is distinct from nullopt.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 2);
    if (!decode_hex_into(text, out.data())) return std::nullopt;
    return out;
}

bool from_hex_exact(std::string_view text, std::span<std::uint8_t> out) {
    // Also rules out odd lengths, since twice a size is even; a 20-byte recovery secret needs
    // exactly 40 digits.
    if (text.size() != out.size() * 2) return false;
    // Decode into a scratch buffer so `out` is untouched on failure.
    std::vector<std::uint8_t> tmp(out.size());
    const bool ok = decode_hex_into(text, tmp.data());
    if (ok) std::copy(tmp.begin(), tmp.end(), out.begin());
    // The scratch copy may hold a recovery secret, so it is overwritten whether or not the
    // decoding succeeded.
    wipe(tmp.data(), tmp.size());
    return ok;
}

// ---- primitives -----------------------------------------------------------------

bool kdf_params_in_bounds(const KdfParams& p) {
    if (p.m_kib > 1048576) return false;
    if (p.t < 1 || p.t > 10) return false;
    if (p.p < 1 || p.p > 4) return false;
    // Argon2 needs 8 KiB per lane, so 4 lanes need at least 32. Testing p first keeps the product
    // small enough not to overflow.
    return p.m_kib >= 8u * p.p;
}

bool argon2id_raw(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                  std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad, const KdfParams& params,
                  std::span<std::uint8_t> out) {
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<uint32_t>(out.size());
    // libargon2 takes non-const pointers but only reads these inputs.
    ctx.pwd = const_cast<uint8_t*>(password.data());
    ctx.pwdlen = static_cast<uint32_t>(password.size());
    ctx.salt = const_cast<uint8_t*>(salt.data());
    ctx.saltlen = static_cast<uint32_t>(salt.size());
    ctx.secret = secret.empty() ? nullptr : const_cast<uint8_t*>(secret.data());
    ctx.secretlen = static_cast<uint32_t>(secret.size());
    ctx.ad = ad.empty() ? nullptr : const_cast<uint8_t*>(ad.data());
    ctx.adlen = static_cast<uint32_t>(ad.size());
    ctx.t_cost = params.t;
    ctx.m_cost = params.m_kib;
    // The lane count is an input of Argon2 and changes the derived key; the thread count only
    // affects how the work is run.
    ctx.lanes = params.p;
    ctx.threads = params.p;
    ctx.version = ARGON2_VERSION_13;
    ctx.allocate_cbk = nullptr;
    ctx.free_cbk = nullptr;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    // The size tests come first in the chain, so argon2_ctx never runs with one of these lengths
    // cut down to 32 bits.
    if (out.size() > UINT32_MAX || password.size() > UINT32_MAX || salt.size() > UINT32_MAX ||
        argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) {
        wipe(out.data(), out.size());
        return false;
    }
    return true;
}

void aes256gcm_seal(std::span<const std::uint8_t, kKeySize> key, std::span<const std::uint8_t, kNonceSize> nonce,
                    std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out,
                    std::span<const std::uint8_t> aad) {
    // OpenSSL is not told how large the output buffer is, so the size has to be right before
    // anything is written.
    if (out.size() != plaintext.size() + kTagSize) crypto_failure("chiffrement : tampon de sortie invalide");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded, because the length decides how the nonce is read.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        crypto_failure("chiffrement impossible");
    // A null output pointer marks the data as authenticated but not encrypted. It has to be fed in
    // before any plaintext.
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), int_size(aad.size())) != 1)
        crypto_failure("chiffrement impossible");
    int written = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), int_size(plaintext.size())) != 1)
            crypto_failure("chiffrement impossible");
        written = len;
    }
    // GCM emits no further bytes here, but this step completes the tag, which can only be fetched
    // afterwards.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) crypto_failure("chiffrement impossible");
    written += len;
    if (static_cast<std::size_t>(written) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), out.data() + written) != 1)
        crypto_failure("chiffrement impossible");
}

bool aes256gcm_open(std::span<const std::uint8_t, kKeySize> key, std::span<const std::uint8_t, kNonceSize> nonce,
                    std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out,
                    std::span<const std::uint8_t> aad) {
    // The first test keeps the subtraction from wrapping below zero. A wrong buffer size is a
    // caller's mistake and throws, unlike a tag that does not verify, which returns false.
    if (sealed.size() < kTagSize || out.size() != sealed.size() - kTagSize)
        crypto_failure("déchiffrement : tampon de sortie invalide");
    const std::size_t ct_size = sealed.size() - kTagSize;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        crypto_failure("déchiffrement impossible");
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), int_size(aad.size())) != 1)
        crypto_failure("déchiffrement impossible");
    int written = 0;
    if (ct_size > 0) {
        if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), int_size(ct_size)) != 1)
            crypto_failure("déchiffrement impossible");
        written = len;
    }
    // OpenSSL only reads the expected tag, despite the non-const pointer.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize),
                            const_cast<std::uint8_t*>(sealed.data() + ct_size)) != 1)
        crypto_failure("déchiffrement impossible");
    // The decrypted bytes are already in `out` before the tag is compared, so they must not be
    // used until this succeeds, and they are erased when it fails.
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
        wipe(out.data(), out.size());
        return false;
    }
    return true;
}

void hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    EVP_PKEY_CTX* raw = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(raw, EVP_PKEY_CTX_free);
    // An empty salt means HashLen zero bytes (RFC 5869, 2.2).
    static const std::uint8_t kZeroSalt[32] = {};
    const std::uint8_t* salt_ptr = salt.empty() ? kZeroSalt : salt.data();
    const std::size_t salt_len = salt.empty() ? sizeof kZeroSalt : salt.size();
    std::size_t out_len = out.size();
    // The chain stops at the first call that fails. derive_init has to precede the setters, and a
    // derived length other than the one requested counts as a failure too.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt_ptr, int_size(salt_len)) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.data(), int_size(ikm.size())) <= 0 ||
        (!info.empty() && EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), int_size(info.size())) <= 0) ||
        EVP_PKEY_derive(ctx.get(), out.data(), &out_len) <= 0 || out_len != out.size()) {
        wipe(out.data(), out.size());
        crypto_failure("dérivation HKDF impossible");
    }
}

// ---- derivation, wrapping, recovery key ---------------------------------------

std::optional<Key> derive_key(std::string_view code, std::span<const std::uint8_t, kSaltSize> salt,
                              const KdfParams& params) {
    // Checked before any work because argon2id_raw would take the memory and time that the
    // parameters ask for.
    if (!kdf_params_in_bounds(params)) return std::nullopt;
    std::string normalised;
    Key out;
    // Argon2id is skipped when normalisation fails. The result is kept in `ok` rather than
    // returned at once, so that the wipe below runs in both cases.
    const bool ok = nfc_wiped(code, normalised) && argon2id_raw(bytes_of(normalised), salt, {}, {}, params, out.span());
    wipe(normalised);
    if (!ok) return std::nullopt;
    return out;
}

Wrap wrap_key(std::span<const std::uint8_t, kKeySize> key, std::span<const std::uint8_t, kKeySize> kek) {
    Wrap w{};
    // GCM must not meet the same nonce twice under one key, so each wrap draws a new one and
    // stores it in front: bytes 0-11 nonce, 12-43 ciphertext, 44-59 tag.
    random_bytes(std::span(w).first<kNonceSize>());
    aes256gcm_seal(kek, std::span<const std::uint8_t, kNonceSize>(w.data(), kNonceSize), key,
                   std::span(w).subspan<kNonceSize>());
    return w;
}

Result<Key, UnwrapError> unwrap_key(std::span<const std::uint8_t> wrap, std::span<const std::uint8_t, kKeySize> kek) {
    // The length must be known before the spans are cut. It also satisfies the size check in
    // aes256gcm_open: 60 - 12 = 48 sealed bytes, 48 - 16 = 32 of plaintext.
    if (wrap.size() != kWrapSize) return err(UnwrapError::Malformed);
    const auto nonce = wrap.first<kNonceSize>();
    const auto sealed = wrap.subspan(kNonceSize);
    // Decrypted into a fixed buffer that wipes itself on every path.
    SecretBytes<kWrapSize - kNonceSize - kTagSize> plain;
    if (!aes256gcm_open(kek, nonce, sealed, plain.span())) return err(UnwrapError::WrongKey);
    static_assert(decltype(plain)::size() == kKeySize, "a wrap holds exactly one key");
    return Key(plain.span());
}

std::string format_recovery_key(const RecoverySecret& secret) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // 20 bytes make 40 digits, plus 9 hyphens between the ten groups.
    out.reserve(49);
    for (std::size_t i = 0; i < secret.size(); ++i) {
        // A hyphen goes before every second byte except the first: 12 34 AB CD becomes
        // "1234-ABCD".
        if (i > 0 && i % 2 == 0) out.push_back('-');
        out.push_back(kDigits[secret.data()[i] >> 4]);
        out.push_back(kDigits[secret.data()[i] & 0x0f]);
    }
    return out;
}

std::optional<RecoverySecret> parse_recovery_key(std::string_view text_in) {
    std::u32string cps = text::to_u32(text_in);
    std::string digits;
    // Reserving for the longest possible result avoids a reallocation, which would leave an
    // unwiped copy of the digits in freed memory.
    digits.reserve(cps.size());
    bool foreign = false;
    for (char32_t c : cps) {
        if (c == U'-' || text::is_white_space(c)) continue;
        // Upper-casing comes before the look-alike letters, so a small "l" is read as 1 too:
        // "l2o4" becomes "1204". I, L and O are not hexadecimal digits, so no genuine digit is
        // altered.
        if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
        if (c == U'I' || c == U'L') c = U'1';
        if (c == U'O') c = U'0';
        // Anything outside ASCII can never be a digit: the text is wrong.
        if (c > 0x7f) {
            foreign = true;
            break;
        }
        // The cast loses nothing after the ASCII test; without it U+0130 would shrink to 0x30 and
        // pass as "0".
        digits.push_back(static_cast<char>(c));
    }
    wipe(cps);
    std::optional<RecoverySecret> out;
    if (!foreign) {
        RecoverySecret secret;
        // ASCII characters that are not digits, such as "G", get this far and are refused here, as
        // is any count other than 40.
        if (from_hex_exact(digits, secret.span())) out = std::move(secret);
    }
    wipe(digits);
    return out;
}

// Draws no random bytes: one secret always gives the same key, which is what lets a typed-back
// recovery key open an earlier wrap. Changing kRecoveryLabel would change the result and make
// those wraps fail to open.
Key recovery_wrap_key(const RecoverySecret& secret) {
    Key out;
    hkdf_sha256(secret.span(), {}, bytes_of(kRecoveryLabel), out.span());
    return out;
}

}  // namespace zuvi::keys
