/*
 * Answers requests from a fixed table built into the program. A request path is reduced to a table
 * key, the table is scanned in order, and a match is decompressed into a fresh string. Nothing is
 * cached, so every lookup pays for the decompression again.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>

namespace zuvi::assets {

namespace {

// base-uri and frame-ancestors do not fall back to default-src, so each needs its own entry.
// Inline styles are allowed, inline scripts are not.
constexpr std::string_view kPolicy =
    "default-src 'self'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; "
    "font-src 'self' data:; "
    "connect-src 'self'; "
    "object-src 'none'; "
    "base-uri 'none'; "
    "frame-ancestors 'none'";

// Cuts at whichever of ? and # comes first: "/app.js?v=2#top" gives "/app.js", and "/?x" ends as
// "/index.html".
std::string_view table_path(std::string_view path) {
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    if (path.empty() || path == "/") return "/index.html";
    return path;
}

}  // namespace

std::optional<Asset> find(std::string_view path) {
    const std::string_view key = table_path(path);
    for (std::size_t i = 0; i < detail::kEntryCount; ++i) {
        const detail::Entry& e = detail::kEntries[i];
        if (e.path != key) continue;
        std::string body(e.size, '\0');
        // Goes in as the room available and comes back as the bytes written, hence the comparison
        // below.
        std::size_t out_size = body.size();
        const auto result = BrotliDecoderDecompress(e.brotli.size(), reinterpret_cast<const uint8_t*>(e.brotli.data()),
                                                    &out_size, reinterpret_cast<uint8_t*>(body.data()));
        // A table entry that does not decompress to its recorded size is a broken build.
        if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != e.size) return std::nullopt;
        return Asset{e.path, e.media_type, std::move(body)};
    }
    return std::nullopt;
}

std::vector<std::string_view> paths() {
    std::vector<std::string_view> out;
    out.reserve(detail::kEntryCount);
    for (std::size_t i = 0; i < detail::kEntryCount; ++i) out.push_back(detail::kEntries[i].path);
    return out;
}

std::string_view content_security_policy() { return kPolicy; }

}  // namespace zuvi::assets
