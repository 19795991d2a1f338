#pragma once
// The built page, embedded in the program: a fixed table of Brotli-compressed
// files made at build time, and the content security policy it is served under.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvi::assets {

struct Asset {
    std::string_view path;        // as in the table, e.g. "/index.html"; static storage
    std::string_view media_type;  // e.g. "text/javascript"; static storage
    std::string body;             // the decompressed file, owned by the caller
};

// Looks a request path up in the table and decompresses the file. "" and "/"
// mean "/index.html"; a "?query" or "#fragment" is ignored. Anything that is
// not exactly a table path (e.g. "/../x", "/assets/") gives nullopt.
// Thread-safe: the table is read-only.
std::optional<Asset> find(std::string_view path);

// Every path of the table, in table order.
std::vector<std::string_view> paths();

// The policy sent with every asset; static storage.
std::string_view content_security_policy();

namespace detail {
// One file of the generated table (assets_gen.cpp, written by embed_assets).
struct Entry {
    std::string_view path;
    std::string_view media_type;
    std::string_view brotli;  // the compressed bytes
    std::size_t size;         // the original size
};
extern const Entry kEntries[];
extern const std::size_t kEntryCount;
}  // namespace detail

}  // namespace zuvi::assets
