/*
 * Seals an exchange payload into a JSON envelope under a passphrase, and opens such an envelope
 * again. Writing checks the passphrase, serialises, derives a key from a fresh salt, encrypts,
 * then encodes the binary parts as Base64. Reading goes the other way, with the cheap checks on
 * size, format, version and lengths before the costly key derivation. Both sides rebuild the same
 * associated data from the clear header, so a header value changed in the file makes decryption
 * fail. The plaintext is wiped once it has been sealed or parsed.
 */
#include "exchange/envelope.hpp"

#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "vault/keys.hpp"

namespace zuvi::exchange {

namespace {

// Every written file uses these; a read takes what its file says, within
// the bounds keys::derive_key enforces.
constexpr KdfParams kWriteParams{65536, 3, 1};

// Serialises derivation and decryption across reads (see read()).
std::mutex g_read_mutex;

// The file's members as text and numbers. nonce, data and the salt inside kdf stay in Base64 here;
// read() decodes them, and the salt's text is also needed unchanged for the associated data.
struct Envelope {
    std::string format;
    std::uint32_t version = 0;
    Kdf kdf;
    std::string nonce;
    std::string data;
};

// A view, not a copy: the text must outlive the span and must not be resized meanwhile.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A strict JSON reader for the envelope alone (RFC 8259: no comments, no
// trailing commas, strings valid UTF-8 without raw control characters),
// nesting at most jsonio::kMaxDepth. The `data` text is most of a file of
// up to 32 MiB: the general parser copies it character by character, this
// one in a single pass. Keeps only strict members: required, of their type,
// integers unsigned below 2^32 with no sign, fraction or exponent. Unknown
// members (whatever they hold) are ignored; a name given twice in the
// envelope or in `kdf` refuses the file.
class EnvelopeReader {
public:
    // Keeps a view of the text, which must outlive the reader.
    explicit EnvelopeReader(std::string_view text) : s_(text) {}

    // Works in two stages: the whole text is parsed first, filling e_ and kinds_, and then the
    // required members are checked. Anything but white space after the closing brace refuses the
    // file. Good for one call, since the position stays at the end and e_ is moved out.
    std::optional<Envelope> read() {
        skip_ws();
        if (!object(0)) return std::nullopt;
        skip_ws();
        if (i_ != s_.size() || duplicate_) return std::nullopt;
        // Members of the kdf object are recorded under a "kdf." prefix, which keeps them apart
        // from those of the envelope.
        for (const char* name : {"format", "nonce", "data", "kdf.alg", "kdf.salt"})
            if (!has(name, Kind::String)) return std::nullopt;
        for (const char* name : {"version", "kdf.m", "kdf.t", "kdf.p"})
            if (!has(name, Kind::U32)) return std::nullopt;
        if (!has("kdf", Kind::Object)) return std::nullopt;
        return std::move(e_);
    }

private:
    // Other marks a well-formed value that does not fit its member: "version": "1" is recorded as
    // Other, because version has no text target, and the file is then refused.
    enum class Kind { String, U32, Object, Other };
    // Where a value goes: `name` is "" for a value nobody keeps.
    struct Slot {
        std::string name;
        // At most one of text and number is set. Both point into e_, and both stay null for a
        // member that is not kept.
        std::string* text = nullptr;
        std::uint32_t* number = nullptr;
        bool kdf = false;  // the kdf object itself
    };

    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // Moves on only after a full match, so the caller can try one word after another from the same
    // place. Near the end substr returns a shorter piece, which simply differs.
    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    // `depth`: containers already open around this one.
    bool object(int depth, bool is_kdf = false) {
        // The limit bounds the recursion between object(), array() and value(), so a long row of
        // opening brackets is refused instead of using up the stack.
        if (depth >= jsonio::kMaxDepth || !eat('{')) return false;
        std::unordered_set<std::string> names;
        skip_ws();
        if (eat('}')) return true;
        while (true) {
            std::string name;
            skip_ws();
            if (!string(name)) return false;
            skip_ws();
            if (!eat(':')) return false;
            skip_ws();
            Slot slot;
            // Inside an unknown object the slot stays empty, so a "version" nested there cannot
            // overwrite the envelope's own, and repeated names there do no harm.
            if (depth == 0 || is_kdf) {
                if (!names.insert(name).second) duplicate_ = true;
                slot = slot_of(name, is_kdf);
            }
            if (!value(depth + 1, slot)) return false;
            skip_ws();
            if (eat('}')) return true;
            if (!eat(',')) return false;
        }
    }
    // Elements get an empty slot, so they are checked for syntax and dropped. After a comma a
    // value must follow, which refuses "[1,]".
    bool array(int depth) {
        if (depth >= jsonio::kMaxDepth || !eat('[')) return false;
        skip_ws();
        if (eat(']')) return true;
        while (true) {
            skip_ws();
            if (!value(depth + 1, Slot{})) return false;
            skip_ws();
            if (eat(']')) return true;
            if (!eat(',')) return false;
        }
    }
    // Gives unknown names a slot as well, with a name but no target; value() then records them as
    // Other, which has() does not look for.
    Slot slot_of(const std::string& name, bool in_kdf) {
        Slot slot;
        if (in_kdf) {
            slot.name = "kdf." + name;
            slot.text = name == "alg" ? &e_.kdf.alg : name == "salt" ? &e_.kdf.salt : nullptr;
            slot.number = name == "m" ? &e_.kdf.m : name == "t" ? &e_.kdf.t : name == "p" ? &e_.kdf.p : nullptr;
        } else {
            slot.name = name;
            slot.text = name == "format" ? &e_.format : name == "nonce" ? &e_.nonce : name == "data" ? &e_.data : nullptr;
            slot.number = name == "version" ? &e_.version : nullptr;
            slot.kdf = name == "kdf";
        }
        return slot;
    }
    // Picks the parser from the first character. The kind stays Other unless the value fits the
    // slot's target, so a wrong type is not a syntax error here but makes read() refuse the file
    // if the member is required.
    bool value(int depth, const Slot& slot) {
        if (i_ >= s_.size()) return false;
        Kind kind = Kind::Other;
        const char c = s_[i_];
        if (c == '{') {
            if (!object(depth, slot.kdf)) return false;
            if (slot.kdf) kind = Kind::Object;
        } else if (c == '[') {
            if (!array(depth)) return false;
        } else if (c == '"') {
            // Parsed into a local text first, so that unkept strings still have to be valid JSON.
            std::string text;
            if (!string(text)) return false;
            if (slot.text) {
                *slot.text = std::move(text);
                kind = Kind::String;
            }
        } else if (c == 't' || c == 'f' || c == 'n') {
            if (!literal("true") && !literal("false") && !literal("null")) return false;
        } else {
            // Every other first character lands here; number() refuses whatever does not start
            // with a digit or a minus sign.
            std::optional<std::uint32_t> n;
            if (!number(n)) return false;
            if (slot.number && n) {
                *slot.number = *n;
                kind = Kind::U32;
            }
        }
        if (!slot.name.empty()) kinds_[slot.name] = kind;
        return true;
    }
    // Sets `u32` only for an unsigned integer below 2^32 written without
    // sign, fraction or exponent.
    bool number(std::optional<std::uint32_t>& u32) {
        auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
        const bool negative = eat('-');
        if (!digit()) return false;
        std::uint64_t n = 0;
        bool fits = true;
        // A leading zero ends the integer part. In "012" the "12" stays unread, and the caller
        // then refuses it for want of a comma or closing bracket.
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (digit()) {
                n = n * 10 + static_cast<std::uint64_t>(s_[i_++] - '0');
                // Resetting n keeps a very long row of digits from overflowing the 64-bit sum,
                // while `fits` stays false. 4294967295 is the last value accepted; 4294967296 is
                // not.
                if (n > std::numeric_limits<std::uint32_t>::max()) fits = false, n = 0;
            }
        }
        // "-0", "1.0" and "1e0" are valid JSON but not plain, so they leave u32 empty and the
        // member counts as Other.
        bool plain = !negative;
        if (eat('.')) {
            plain = false;
            if (!digit()) return false;
            while (digit()) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            plain = false;
            if (!eat('+')) eat('-');
            if (!digit()) return false;
            while (digit()) ++i_;
        }
        if (plain && fits) u32 = static_cast<std::uint32_t>(n);
        return true;
    }
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Exactly four digits, either case. The length is tested once up front, so the loop can index
    // without further checks.
    bool hex4(std::uint32_t& out) {
        if (i_ + 4 > s_.size()) return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = hex(s_[i_++]);
            if (d < 0) return false;
            out = out * 16 + static_cast<std::uint32_t>(d);
        }
        return true;
    }
    bool string(std::string& out) {
        if (!eat('"')) return false;
        // `run` is the start of the plain text not yet copied. It is appended in one piece at the
        // next quote or backslash, so a long `data` text without escapes costs a single append.
        std::size_t run = i_;
        while (true) {
            while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20)
                ++i_;
            if (i_ >= s_.size() || static_cast<unsigned char>(s_[i_]) < 0x20) return false;
            out.append(s_.substr(run, i_ - run));
            // The closing quote ends the string. UTF-8 is checked on the decoded text as a whole,
            // whichever mix of raw bytes and escapes produced it.
            if (s_[i_++] == '"') return text::valid_utf8(out);
            if (i_ >= s_.size()) return false;
            const char esc = s_[i_++];
            switch (esc) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    // A low surrogate with no high one before it stands for no character.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (!eat('\\') || !eat('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        // Joins a surrogate pair: for D83D and DE00, 0x3D shifted left by ten bits
                        // is 0xF400, and adding 0x200 and 0x10000 gives U+1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    out += text::from_u32(std::u32string(1, static_cast<char32_t>(cp)));
                    break;
                }
                default: return false;
            }
            // The next run starts after the escape, whose decoded form is already in `out`.
            run = i_;
        }
    }

    // A missing member and one of the wrong type give the same answer.
    bool has(const char* name, Kind kind) const {
        auto it = kinds_.find(name);
        return it != kinds_.end() && it->second == kind;
    }

    std::string_view s_;
    // Position of the next unread byte.
    std::size_t i_ = 0;
    bool duplicate_ = false;
    Envelope e_;
    // What each named member turned out to hold, filled by value() once that value has been
    // parsed.
    std::unordered_map<std::string, Kind> kinds_;
};

std::optional<Envelope> parse_envelope(std::string_view bytes) { return EnvelopeReader(bytes).read(); }

// Throws Json::exception for text that is not valid UTF-8, because of the strict handler; write()
// turns that into a Database error.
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

// With the parameters used for writing, the text has the shape format|1|argon2id|65536|3|1|salt,
// the salt being its Base64 text. Changing the order, the separator or the number format would
// stop existing files from opening.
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
    // A reference, so the wipes below clear the serialised buffer itself and not a copy.
    std::string& plaintext = plain.value();

    // A fresh salt gives each file its own key, even under the same passphrase.
    keys::Salt salt{};
    keys::random_bytes(salt);
    Envelope e;
    e.format = std::string(kFormat);
    e.version = kVersion;
    e.kdf = Kdf{"argon2id", kWriteParams.m_kib, kWriteParams.t, kWriteParams.p, base64::encode(salt)};

    std::optional<keys::Key> key = keys::derive_key(passphrase, salt, kWriteParams);
    if (!key) {
        keys::wipe(plaintext);
        return err(DomainError::database("dérivation impossible"));
    }
    // GCM must not use a nonce twice under one key, so it is drawn anew for each file.
    std::array<std::uint8_t, keys::kNonceSize> nonce{};
    keys::random_bytes(nonce);
    // Format, version and kdf must be final by now: the reader rebuilds this text from what the
    // file says.
    const std::string aad = associated_data(e.format, e.version, e.kdf);
    // GCM adds no padding, so the output is as long as the plaintext plus the tag.
    std::vector<std::uint8_t> sealed(plaintext.size() + keys::kTagSize);
    keys::aes256gcm_seal(key->span(), nonce, bytes_of(plaintext), sealed, bytes_of(aad));
    keys::wipe(plaintext);

    e.nonce = base64::encode(nonce);
    e.data = base64::encode(sealed);
    try {
        return envelope_text(e);
    } catch (const Json::exception&) {
        return err(DomainError::database("export illisible"));
    }
}

DomainResult<Payload> read(std::string_view bytes, std::string_view passphrase) {
    if (bytes.size() > kMaxFileSize) return err(invalid(kTooLarge));
    std::optional<Envelope> e = parse_envelope(bytes);
    // The format is tested before the version, so a foreign JSON file is not reported as a newer
    // exchange file.
    if (!e || e->format != kFormat) return err(invalid(kNotExchange));
    if (e->version != kVersion) return err(invalid(kNewerVersion));
    if (e->kdf.alg != "argon2id") return err(invalid(kNotExchange));

    // The exact length matters beyond the message: the fixed-size spans below read kSaltSize and
    // kNonceSize bytes without checking. A damaged salt or nonce gets the same text as a wrong
    // passphrase.
    auto salt = base64::decode(e->kdf.salt, keys::kSaltSize);
    if (!salt || salt.value().size() != keys::kSaltSize) return err(invalid(kWrongPassphrase));
    auto nonce = base64::decode(e->nonce, keys::kNonceSize);
    if (!nonce || nonce.value().size() != keys::kNonceSize) return err(invalid(kWrongPassphrase));
    // At least a tag is needed, or the subtraction that sizes the plaintext would wrap round to a
    // huge number.
    auto data = base64::decode(e->data, kMaxFileSize);
    if (!data || data.value().size() < keys::kTagSize) return err(invalid(kWrongPassphrase));
    // Swapping with an empty string gives the memory back, which clear() need not do. The other
    // members of e are still needed below.
    std::string().swap(e->data);  // not held through the derivation's own 64 MiB or more

    std::string plaintext;
    {
        std::lock_guard lock(g_read_mutex);
        std::optional<keys::Key> key = keys::derive_key(
            passphrase, std::span<const std::uint8_t, keys::kSaltSize>(salt.value().data(), keys::kSaltSize),
            KdfParams{e->kdf.m, e->kdf.t, e->kdf.p});
        // No key also covers parameters in the file that derive_key does not accept.
        if (!key) return err(invalid(kWrongPassphrase));
        // Built from the values as read, salt text included, so they must match what the writer
        // sealed.
        const std::string aad = associated_data(e->format, e->version, e->kdf);
        const std::vector<std::uint8_t>& sealed = data.value();
        plaintext.resize(sealed.size() - keys::kTagSize);
        auto out = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(plaintext.data()), plaintext.size());
        // Fails if the key, the nonce, the header or the data differs from what was sealed,
        // without telling which; hence the double wording of the message.
        if (!keys::aes256gcm_open(key->span(),
                                  std::span<const std::uint8_t, keys::kNonceSize>(nonce.value().data(),
                                                                                  keys::kNonceSize),
                                  sealed, out, bytes_of(aad)))
            return err(invalid(kWrongPassphrase));
    }
    // The lock is already released, so parsing one file does not hold up the derivation of
    // another. The wipe follows whether or not the payload was accepted.
    auto payload = parse_payload(plaintext);
    keys::wipe(plaintext);
    return payload;
}

}  // namespace zuvi::exchange
