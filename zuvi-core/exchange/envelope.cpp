#include "exchange/envelope.hpp"

#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/json.hpp"
#include "mail/base64.hpp"
#include "vault/keys.hpp"

namespace zuvi::exchange {

namespace {

// Every written file uses these; a read takes what its file says, within
// the bounds keys::derive_key enforces.
constexpr KdfParams kWriteParams{65536, 3, 1};

// Serialises derivation and decryption across reads (see read()).
std::mutex g_read_mutex;

struct Envelope {
    std::string format;
    std::uint32_t version = 0;
    Kdf kdf;
    std::string nonce;
    std::string data;
};

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keeps only strict members: required, of their type, integers unsigned
// below 2^32 with no fraction or exponent. Unknown members are ignored.
const Json* member(const Json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool read_string(const Json& object, const char* name, std::string& out) {
    const Json* v = member(object, name);
    if (!v || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

bool read_u32(const Json& object, const char* name, std::uint32_t& out) {
    const Json* v = member(object, name);
    if (!v || !v->is_number_unsigned()) return false;
    std::uint64_t n = v->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
}

std::optional<Envelope> parse_envelope(std::string_view bytes) {
    std::optional<Json> doc = jsonio::parse(bytes);
    if (!doc || !doc->is_object() || jsonio::has_duplicate(*doc)) return std::nullopt;
    Envelope e;
    const Json* kdf = member(*doc, "kdf");
    if (!read_string(*doc, "format", e.format) || !read_u32(*doc, "version", e.version) || !kdf ||
        !kdf->is_object() || jsonio::has_duplicate(*kdf) || !read_string(*kdf, "alg", e.kdf.alg) ||
        !read_u32(*kdf, "m", e.kdf.m) || !read_u32(*kdf, "t", e.kdf.t) || !read_u32(*kdf, "p", e.kdf.p) ||
        !read_string(*kdf, "salt", e.kdf.salt) || !read_string(*doc, "nonce", e.nonce) ||
        !read_string(*doc, "data", e.data))
        return std::nullopt;
    return e;
}

std::string envelope_text(const Envelope& e) {
    Json kdf = Json::object();
    kdf["alg"] = e.kdf.alg;
    kdf["m"] = e.kdf.m;
    kdf["t"] = e.kdf.t;
    kdf["p"] = e.kdf.p;
    kdf["salt"] = e.kdf.salt;
    Json doc = Json::object();
    doc["format"] = e.format;
    doc["version"] = e.version;
    doc["kdf"] = std::move(kdf);
    doc["nonce"] = e.nonce;
    doc["data"] = e.data;
    // Two-space indent, "name": value, no line break after the last brace.
    return doc.dump(2, ' ', false, Json::error_handler_t::strict);
}

DomainError invalid(std::string_view text) { return DomainError::invalid(std::string(text)); }

}  // namespace

std::string associated_data(std::string_view format, std::uint32_t version, const Kdf& kdf) {
    std::string out(format);
    for (const std::string& part :
         {std::to_string(version), kdf.alg, std::to_string(kdf.m), std::to_string(kdf.t), std::to_string(kdf.p)}) {
        out += '|';
        out += part;
    }
    out += '|';
    out += kdf.salt;
    return out;
}

DomainResult<std::string> write(const Payload& payload, std::string_view passphrase) {
    if (auto weakness = keys::check_code_strength(passphrase))
        return err(DomainError::invalid("Phrase secrète : " + keys::weakness_message(*weakness)));
    auto plain = serialise(payload);
    if (!plain) return err(std::move(plain).error());
    std::string& plaintext = plain.value();

    keys::Salt salt{};
    keys::random_bytes(salt);
    Envelope e;
    e.format = std::string(kFormat);
    e.version = kVersion;
    e.kdf = Kdf{"argon2id", kWriteParams.m_kib, kWriteParams.t, kWriteParams.p, mail::encode_base64(salt)};

    std::optional<keys::Key> key = keys::derive_key(passphrase, salt, kWriteParams);
    if (!key) {
        keys::wipe(plaintext);
        return err(DomainError::database("dérivation impossible"));
    }
    std::array<std::uint8_t, keys::kNonceSize> nonce{};
    keys::random_bytes(nonce);
    const std::string aad = associated_data(e.format, e.version, e.kdf);
    std::vector<std::uint8_t> sealed(plaintext.size() + keys::kTagSize);
    keys::aes256gcm_seal(key->span(), nonce, bytes_of(plaintext), sealed, bytes_of(aad));
    keys::wipe(plaintext);

    e.nonce = mail::encode_base64(nonce);
    e.data = mail::encode_base64(sealed);
    try {
        return envelope_text(e);
    } catch (const Json::exception&) {
        return err(DomainError::database("export illisible"));
    }
}

DomainResult<Payload> read(std::string_view bytes, std::string_view passphrase) {
    if (bytes.size() > kMaxFileSize) return err(invalid(kTooLarge));
    std::optional<Envelope> e = parse_envelope(bytes);
    if (!e || e->format != kFormat) return err(invalid(kNotExchange));
    if (e->version != kVersion) return err(invalid(kNewerVersion));
    if (e->kdf.alg != "argon2id") return err(invalid(kNotExchange));

    auto salt = mail::decode_base64(e->kdf.salt, keys::kSaltSize);
    if (!salt || salt.value().size() != keys::kSaltSize) return err(invalid(kWrongPassphrase));
    auto nonce = mail::decode_base64(e->nonce, keys::kNonceSize);
    if (!nonce || nonce.value().size() != keys::kNonceSize) return err(invalid(kWrongPassphrase));
    auto data = mail::decode_base64(e->data, kMaxFileSize);
    if (!data || data.value().size() < keys::kTagSize) return err(invalid(kWrongPassphrase));

    std::string plaintext;
    {
        std::lock_guard lock(g_read_mutex);
        std::optional<keys::Key> key = keys::derive_key(
            passphrase, std::span<const std::uint8_t, keys::kSaltSize>(salt.value().data(), keys::kSaltSize),
            KdfParams{e->kdf.m, e->kdf.t, e->kdf.p});
        if (!key) return err(invalid(kWrongPassphrase));
        const std::string aad = associated_data(e->format, e->version, e->kdf);
        const std::vector<std::uint8_t>& sealed = data.value();
        plaintext.resize(sealed.size() - keys::kTagSize);
        auto out = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(plaintext.data()), plaintext.size());
        if (!keys::aes256gcm_open(key->span(),
                                  std::span<const std::uint8_t, keys::kNonceSize>(nonce.value().data(),
                                                                                  keys::kNonceSize),
                                  sealed, out, bytes_of(aad)))
            return err(invalid(kWrongPassphrase));
    }
    auto payload = parse_payload(plaintext);
    keys::wipe(plaintext);
    return payload;
}

}  // namespace zuvi::exchange
