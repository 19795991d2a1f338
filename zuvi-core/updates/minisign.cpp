/*
 * Reads a minisign public key and checks a file against a minisign signature text.
 * parse_public_key() unwraps the key into the form that verify_file() needs. verify_file() then
 * checks two Ed25519 signatures in turn, one over the file's BLAKE2b digest and one over the first
 * signature plus the trusted comment, before it looks for the expected version in that comment.
 * Every failure but the version one gives the same Invalid error.
 */
#include "updates/minisign.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/base64.hpp"

namespace zuvi::update {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};

// Returns views into `text`, which must outlive them. Both line endings are accepted and a final
// newline adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view t, std::size_t max) {
    auto d = base64::decode(t, max);
    if (!d.ok()) return std::nullopt;
    return std::move(d.value());
}

// `sig` must point to 64 readable bytes; callers check the decoded size first.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const std::uint8_t* msg, std::size_t len) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pk(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing and OpenSSL refuses one here.
    if (!pk || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pk.get()) != 1) return false;
    // Only 1 means valid: a wrong signature gives 0 and other failures may give a negative number,
    // which would count as true in a plain test.
    return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

// Reads in 64 KiB pieces, so memory use does not grow with the package.
std::optional<std::array<std::uint8_t, 64>> blake2b_of(const std::filesystem::path& file) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!f || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return std::nullopt;
    std::vector<unsigned char> buf(1 << 16);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0)
        if (EVP_DigestUpdate(ctx.get(), buf.data(), n) != 1) return std::nullopt;
    // fread returns 0 both at the end and on an error; without this test a partly read file would
    // yield a digest of its beginning.
    if (std::ferror(f.get())) return std::nullopt;
    std::array<std::uint8_t, 64> out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size()) return std::nullopt;
    return out;
}

// The comment names the version as one of its space-separated words.
bool names_version(std::string_view comment, std::string_view version) {
    const std::string want = "version:" + std::string(version);
    while (!comment.empty()) {
        const auto sp = comment.find_first_of(" \t");
        if (comment.substr(0, sp) == want) return true;
        if (sp == std::string_view::npos) break;
        comment.remove_prefix(sp + 1);
    }
    return false;
}

}  // namespace

// Base64 is undone twice: once for the whole key file, then for its second line, which holds the
// key itself.
Result<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
    const auto file = from_base64(base64_file, 4096);
    if (!file) return err(std::string("clé publique : Base64 invalide"));
    const std::string text(file->begin(), file->end());
    const auto lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
        return err(std::string("clé publique : fichier de clé invalide"));
    // The 42 bytes are 2 for the algorithm, 8 for the key's id and 32 for the key, hence the
    // offsets 2 and 10 below.
    const auto raw = from_base64(lines[1], 42);
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return err(std::string("clé publique : clé Ed25519 attendue"));
    PublicKey k;
    std::memcpy(k.id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

Result<void, SignatureError> verify_file(const std::filesystem::path& file, std::string_view signature,
                                         const PublicKey& key, std::string_view version) {
    const auto lines = lines_of(signature);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
        return err(SignatureError::Invalid);
    // The 74 bytes are 2 for the algorithm, 8 for the key's id and 64 for the signature, which
    // therefore starts at offset 10.
    const auto sig = from_base64(lines[1], 74);
    const auto global = from_base64(lines[3], 64);
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return err(SignatureError::Invalid);
    // Only the prehashed form: the legacy one signs the whole file in memory.
    if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return err(SignatureError::Invalid);
    // The id only tells which key was meant; a match proves nothing until the signature is
    // verified.
    if (std::memcmp(sig->data() + 2, key.id.data(), 8) != 0) return err(SignatureError::Invalid);

    const auto digest = blake2b_of(file);
    if (!digest || !ed25519_verify(key, sig->data() + 10, digest->data(), digest->size()))
        return err(SignatureError::Invalid);

    const std::string_view comment = lines[2].substr(kTrusted.size());
    // The second signature covers the 64 signature bytes followed by the comment without its
    // prefix, which ties the comment to this very file.
    std::vector<std::uint8_t> signed_comment(sig->begin() + 10, sig->end());
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (!ed25519_verify(key, global->data(), signed_comment.data(), signed_comment.size()))
        return err(SignatureError::Invalid);
    // Must come last: the comment's words count only once the second signature has vouched for
    // them.
    if (!names_version(comment, version)) return err(SignatureError::Version);
    return {};
}

}  // namespace zuvi::update
