/*
 * Finds a newer release and brings its package onto the disk, verified. find_release() asks the
 * endpoints in turn and lets read_manifest() judge each body; the Release it yields goes to
 * fetch_package(), which streams the archive through libcurl callbacks into a private folder while
 * hashing it, then checks the signature and the signed version. A Download object carries the
 * state between the callbacks and fetch_package(). The last functions locate the installed program
 * and test whether its folder can be replaced.
 */
#include "updates/install.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/base64.hpp"
#include "base/fsutil.hpp"
#include "base/json.hpp"
#include "base/net.hpp"
#include "base/text.hpp"
#include "updates/check.hpp"
#include "updates/limits.hpp"
#include "updates/minisign.hpp"

namespace zuvi::update {

namespace {

constexpr std::size_t kMaxManifest = 64 * 1024;

InstallFailure unreachable(std::string why) { return {InstallFailure::Kind::Unreachable, std::move(why)}; }
InstallFailure other(std::string why) { return {InstallFailure::Kind::Other, std::move(why)}; }

// https only, redirects included, with a bounded wait for a stalled server.
bool https_only(CURL* c, const std::string& url) {
    // A transfer slower than 1 byte per second for 30 seconds is aborted. There is no limit on the
    // total time, so a large package on a slow line can still finish.
    return curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
           curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
           curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
           curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
           curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
           curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L) == CURLE_OK &&
           curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
           curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L) == CURLE_OK &&
           curl_easy_setopt(c, CURLOPT_USERAGENT, "TalveroZuvi/" ZUVI_VERSION) == CURLE_OK;
}

// After redirects this is the status of the last response. The code stays 0, and so is refused,
// when no response came.
bool status_ok(CURL* c) {
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    return code >= 200 && code <= 299;
}

bool is_https(std::string_view url) { return url.starts_with("https://"); }

size_t append_capped(char* data, size_t size, size_t n, void* user) {
    auto* out = static_cast<std::string*>(user);
    const size_t len = size * n;
    // Returning less than was offered makes libcurl abort the transfer, so find_release() sees a
    // failed request and moves on to the next endpoint.
    if (out->size() + len > kMaxManifest) return 0;
    out->append(data, len);
    return len;
}

}  // namespace

// Has three kinds of outcome: an empty result with `usable` false means try another endpoint, an
// empty result with `usable` true means nothing newer, and an error means that a newer release
// exists but cannot be installed from this manifest.
Result<std::optional<Release>, InstallFailure> read_manifest(std::string_view body, std::string_view current, bool& usable) {
    usable = false;
    auto doc = jsonio::parse(body);
    if (!doc || !doc->is_object()) return std::optional<Release>{};
    const Json& j = *doc;
    const auto version = j.find("version");
    const auto platforms = j.find("platforms");
    if (version == j.end() || !version->is_string() || platforms == j.end() || !platforms->is_object())
        return std::optional<Release>{};
    if (const auto notes = j.find("notes"); notes != j.end() && !notes->is_string() && !notes->is_null())
        return std::optional<Release>{};
    const auto theirs = parse_version(version->get<std::string>());
    const auto ours = parse_version(current);
    if (!theirs || !ours) return std::optional<Release>{};
    // Every platform is checked, not just ours: one malformed entry makes the whole manifest
    // unusable.
    for (const auto& [name, entry] : platforms->items()) {
        if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
            !entry["signature"].is_string())
            return std::optional<Release>{};
    }
    // Set before the versions are compared, so that a well-formed manifest with nothing newer
    // still ends the search.
    usable = true;
    // Arrays compare number by number from the left: 1.10.0 is newer than 1.9.3 because 10 > 9,
    // where a comparison of the texts would say the opposite. Equal versions give no release.
    if (!(*theirs > *ours)) return std::optional<Release>{};
    const auto mine = platforms->find(kPlatform);
    if (mine == platforms->end()) return err(other(std::string("aucun paquet publié pour ") + kPlatform + "."));
    Release r;
    // parse_version() allows white space around the number, but verify_file() later looks for the
    // version as an exact word, so it is trimmed here.
    r.version = text::trim(version->get<std::string>());
    r.url = (*mine)["url"].get<std::string>();
    if (!is_https(r.url)) return err(other("l'adresse du paquet n'utilise pas https."));
    auto sig = base64::decode((*mine)["signature"].get<std::string>(), 4096);
    if (!sig.ok()) return err(InstallFailure{InstallFailure::Kind::Signature, {}});
    r.signature.assign(sig.value().begin(), sig.value().end());
    return std::optional<Release>{std::move(r)};
}

namespace {

// Shared by the two libcurl callbacks and fetch_package(). The descriptor, digest context and
// callback are borrowed: they must stay valid until the transfer ends, and nothing here releases
// them.
struct Download {
    int fd = -1;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    bool too_big = false;
    bool write_failed = false;
    EVP_MD_CTX* sha = nullptr;
    const OnChunk* on_chunk = nullptr;
};

// Every response of a redirect chain starts with its status line: only the
// last one's length counts.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* d = static_cast<Download*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    // If a 302 announces 154 bytes and the 200 after it gives no length, the total ends up unknown
    // instead of 154.
    if (line.starts_with("HTTP/")) d->total.reset();
    constexpr std::string_view kName = "content-length:";
    if (line.size() > kName.size()) {
        std::string lower(line.substr(0, kName.size()));
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == kName) {
            std::string_view v = line.substr(kName.size());
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
                v.remove_suffix(1);
            std::uint64_t value = 0;
            // At most 19 digits are accepted because the largest such number, 9999999999999999999,
            // still fits in 64 bits. A longer run may wrap in the loop below, but its value is
            // then dropped.
            bool plain = !v.empty() && v.size() <= 19;
            for (char c : v) {
                if (c < '0' || c > '9') plain = false;
                else value = value * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (plain) d->total = value;
        }
    }
    return len;
}

// Writes, hashes and counts one chunk, in that order. Any return other than `len` makes libcurl
// stop with a write error, so the two flags record the real cause for fetch_package().
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* d = static_cast<Download*>(user);
    const size_t len = size * n;
    // The limit applies to the bytes that really arrive, not to the announced length, which serves
    // only for progress. It is tested before writing, so the file never exceeds kMaxPackage.
    if (d->received + len > kMaxPackage) {
        d->too_big = true;
        return 0;
    }
    for (size_t done = 0; done < len;) {
        // write() may take only part of the chunk; the loop carries on from where it stopped and
        // retries when a signal interrupts it.
        const ssize_t w = ::write(d->fd, data + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            d->write_failed = true;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    EVP_DigestUpdate(d->sha, data, len);
    d->received += len;
    // Runs inside libcurl's C code, so the callback must be set and must not throw.
    if (len > 0) (*d->on_chunk)(len, d->total);
    return len;
}

struct MdFree {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

// Two digits per byte, high half first: 0xAF gives "af".
std::string hex(const unsigned char* p, unsigned int n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

// Removes the private folder unless the package is handed on.
struct FolderGuard {
    std::filesystem::path folder;
    bool keep = false;
    ~FolderGuard() {
        if (keep || folder.empty()) return;
        // The error code keeps remove_all from throwing out of a destructor; a folder that cannot
        // be removed is left behind silently.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

}  // namespace

std::string install_message(const InstallFailure& f) {
    switch (f.kind) {
        case InstallFailure::Kind::Unreachable:
            return "Impossible de joindre le serveur de mises à jour, ou aucune mise à jour n'y est publiée. "
                   "Vérifiez la connexion Internet, puis réessayez.";
        case InstallFailure::Kind::Signature:
            return "La signature de la mise à jour n'est pas valide : elle n'a pas été installée. "
                   "Téléchargez la nouvelle version depuis le site.";
        case InstallFailure::Kind::Other: return "La mise à jour a échoué : " + f.text;
    }
    return "La mise à jour a échoué : " + f.text;
}

Result<std::optional<Release>, InstallFailure> find_release(const Config& cfg, std::string_view current) {
    if (cfg.endpoints.empty()) return err(other("aucune adresse de mise à jour n'est configurée."));
    // All addresses are checked before any request: a single one without https fails the whole
    // search, even when an earlier one could have answered.
    for (const auto& url : cfg.endpoints)
        if (!is_https(url)) return err(other("l'adresse de mise à jour n'utilise pas https."));
    for (const auto& url : cfg.endpoints) {
        auto h = net::new_handle();
        std::string body;
        if (!h || !https_only(h.get(), url) ||
            curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &append_capped) != CURLE_OK ||
            curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &body) != CURLE_OK)
            return err(other("le client HTTP n'a pas pu être préparé."));
        if (curl_easy_perform(h.get()) != CURLE_OK || !status_ok(h.get())) continue;
        bool usable = false;
        auto r = read_manifest(body, current, usable);
        // The first usable manifest decides, even when it offers nothing newer or reports an
        // error. Later endpoints are asked only after a failed transfer, a status outside 200 to
        // 299 or an unusable body.
        if (!r.ok() || usable) return r;
    }
    return err(unreachable("aucun manifeste valide"));
}

Result<Package, InstallFailure> fetch_package(const Config& cfg, const Release& r, const std::filesystem::path& under,
                                              const OnChunk& on_chunk) {
    if (!is_https(r.url)) return err(other("l'adresse du paquet n'utilise pas https."));
    std::error_code ec;
    // The error is ignored because mkdtemp fails just below when the folder is missing, and
    // reports it.
    std::filesystem::create_directories(under, ec);
    std::string pattern = (under / "mise-a-jour-XXXXXX").string();
    // mkdtemp overwrites the six X in place and creates the folder with mode 0700; from here on
    // `pattern` is the real path.
    if (!::mkdtemp(pattern.data())) return err(other("dossier temporaire impossible : " + fsutil::error_text(errno)));
    FolderGuard guard{pattern};
    Package p;
    p.folder = pattern;
    p.file = p.folder / "paquet.tar.gz";

    Download d;
    d.on_chunk = &on_chunk;
    // O_EXCL refuses a name that already exists, so the package always starts as a new, empty
    // file.
    d.fd = ::open(p.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (d.fd < 0) return err(other("fichier temporaire impossible : " + fsutil::error_text(errno)));
    std::unique_ptr<EVP_MD_CTX, MdFree> sha(EVP_MD_CTX_new());
    d.sha = sha.get();
    auto h = net::new_handle();
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1 || !h || !https_only(h.get(), r.url) ||
        curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, &on_header) != CURLE_OK ||
        curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &d) != CURLE_OK ||
        curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &on_body) != CURLE_OK ||
        curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &d) != CURLE_OK) {
        ::close(d.fd);
        return err(other("le client HTTP n'a pas pu être préparé."));
    }
    const CURLcode done = curl_easy_perform(h.get());
    // Both run whatever the transfer gave: the descriptor is closed on every path, and a disk
    // error that shows up only at this point is still noticed. The file must be complete before
    // verify_file() reopens it by path.
    const bool synced = ::fsync(d.fd) == 0;
    const bool closed = ::close(d.fd) == 0;
    // The causes on our side come first, because they also make curl_easy_perform() fail and would
    // otherwise be reported as an unreachable server.
    if (d.too_big) return err(other("le paquet est trop volumineux."));
    if (d.write_failed || !synced || !closed) return err(other("le paquet n'a pas pu être enregistré."));
    if (done != CURLE_OK || !status_ok(h.get())) return err(unreachable("téléchargement"));

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(sha.get(), digest, &len) != 1) return err(other("empreinte du paquet impossible."));
    // Recorded for the caller and compared with nothing here; the signature alone decides whether
    // the package is accepted.
    p.sha256 = hex(digest, len);

    auto key = parse_public_key(cfg.pubkey);
    if (!key) return err(InstallFailure{InstallFailure::Kind::Signature, key.error()});
    auto verified = verify_file(p.file, r.signature, key.value(), r.version);
    if (!verified) {
        // The signatures are valid but name another version, for example an older signed package
        // announced under a newer number.
        if (verified.error() == SignatureError::Version)
            return err(other("la signature ne porte pas la version annoncée."));
        return err(InstallFailure{InstallFailure::Kind::Signature, {}});
    }
    // The last step: from here the caller owns the folder and must remove it.
    guard.keep = true;
    return p;
}

// Goes up two levels from the running program: /opt/zuvi/bin/app gives /opt/zuvi. The result is
// empty when the link cannot be read, and check_folder_writable() refuses an empty path.
std::filesystem::path application_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().parent_path();
}

// Expects the helper beside the running program. The path is only built, not tested for existence.
std::filesystem::path helper_program() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path() / "talvero-zuvi-update";
}

// The path must not end in a slash: parent_path() of "/opt/zuvi/" is "/opt/zuvi" itself, and the
// real parent would go untested.
Result<void, InstallFailure> check_folder_writable(const std::filesystem::path& folder) {
    // The swap renames the folder inside its parent and writes beside it.
    if (folder.empty() || ::access(folder.c_str(), W_OK) != 0 || ::access(folder.parent_path().c_str(), W_OK) != 0)
        return err(other("le dossier d'installation " + folder.string() + " n'est pas modifiable."));
    return {};
}

}  // namespace zuvi::update
