// Build-time tool: compresses every file of the built page with Brotli and
// writes the C++ table that app/platform/assets.cpp serves from.
//
//   embed_assets <dist folder> <output .cpp>
//
// The output is rewritten only when its text changes, so an unchanged page
// does not recompile the program.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct MediaType {
    const char* type;
    BrotliEncoderMode mode;
};

const std::map<std::string, MediaType>& media_types() {
    static const std::map<std::string, MediaType> types = {
        {".html", {"text/html", BROTLI_MODE_TEXT}},
        {".js", {"text/javascript", BROTLI_MODE_TEXT}},
        {".mjs", {"text/javascript", BROTLI_MODE_TEXT}},
        {".css", {"text/css", BROTLI_MODE_TEXT}},
        {".json", {"application/json", BROTLI_MODE_TEXT}},
        {".svg", {"image/svg+xml", BROTLI_MODE_TEXT}},
        {".txt", {"text/plain", BROTLI_MODE_TEXT}},
        {".woff2", {"font/woff2", BROTLI_MODE_FONT}},
        {".webp", {"image/webp", BROTLI_MODE_GENERIC}},
        {".png", {"image/png", BROTLI_MODE_GENERIC}},
        {".jpg", {"image/jpeg", BROTLI_MODE_GENERIC}},
        {".jpeg", {"image/jpeg", BROTLI_MODE_GENERIC}},
        {".ico", {"image/x-icon", BROTLI_MODE_GENERIC}},
    };
    return types;
}

bool read_file(const fs::path& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool compress(const std::string& in, BrotliEncoderMode mode, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
    if (size == 0) size = in.size() + 1024;  // the bound is unknown for very large inputs
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return false;
    out.resize(size);
    return true;
}

// Every byte as an escape, in adjacent literals: compiles far faster than a
// brace list of numbers, and needs no care about which bytes are printable.
void write_literal(std::ostream& os, const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    constexpr std::size_t per_line = 32;
    if (bytes.empty()) {
        os << "\"\"";
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); i += per_line) {
        os << "\n    \"";
        for (std::size_t j = i; j < std::min(bytes.size(), i + per_line); ++j) {
            const auto b = static_cast<unsigned char>(bytes[j]);
            os << "\\x" << hex[b >> 4] << hex[b & 15];
        }
        os << '"';
    }
}

// Paths reach the C++ source as literals: keep them to characters that need no escaping.
bool plain_path(const std::string& p) {
    return std::all_of(p.begin(), p.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
               c == '.' || c == '-' || c == '_';
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: embed_assets <dist folder> <output .cpp>\n");
        return 2;
    }
    const fs::path dist = argv[1];
    const fs::path output = argv[2];

    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(dist, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    if (ec) {
        std::fprintf(stderr, "embed_assets: cannot read %s: %s\n", dist.c_str(), ec.message().c_str());
        return 1;
    }

    struct Item {
        std::string path;
        const char* type;
        std::string brotli;
        std::size_t size;
    };
    std::vector<Item> items;
    for (const auto& file : files) {
        const std::string path = "/" + fs::relative(file, dist).generic_string();
        if (!plain_path(path) || path.find("..") != std::string::npos) {
            std::fprintf(stderr, "embed_assets: unexpected file name %s\n", path.c_str());
            return 1;
        }
        const auto type = media_types().find(file.extension().string());
        if (type == media_types().end()) {
            std::fprintf(stderr, "embed_assets: no media type known for %s\n", path.c_str());
            return 1;
        }
        Item item{path, type->second.type, {}, 0};
        std::string raw;
        if (!read_file(file, raw) || !compress(raw, type->second.mode, item.brotli)) {
            std::fprintf(stderr, "embed_assets: cannot read or compress %s\n", path.c_str());
            return 1;
        }
        item.size = raw.size();
        items.push_back(std::move(item));
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
    if (std::none_of(items.begin(), items.end(), [](const Item& i) { return i.path == "/index.html"; })) {
        std::fprintf(stderr, "embed_assets: %s has no index.html\n", dist.c_str());
        return 1;
    }

    std::ostringstream os;
    os << "// Generated by embed_assets from the built page; do not edit.\n"
          "#include \"platform/assets.hpp\"\n\n"
          "namespace zuvi::assets::detail {\n\nnamespace {\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        os << "\n// " << items[i].path << "\nconstexpr char kData" << i << "[] =";
        write_literal(os, items[i].brotli);
        os << ";\n";
    }
    os << "\n}  // namespace\n\nconst Entry kEntries[] = {\n";
    for (std::size_t i = 0; i < items.size(); ++i)
        os << "    {\"" << items[i].path << "\", \"" << items[i].type << "\", {kData" << i << ", "
           << items[i].brotli.size() << "}, " << items[i].size << "},\n";
    os << "};\n\nconst std::size_t kEntryCount = " << items.size() << ";\n\n}  // namespace zuvi::assets::detail\n";

    const std::string text = os.str();
    std::string old;
    if (!(fs::exists(output) && read_file(output, old) && old == text)) {
        const fs::path tmp = output.string() + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out.flush()) {
                std::fprintf(stderr, "embed_assets: cannot write %s\n", tmp.c_str());
                return 1;
            }
        }
        fs::rename(tmp, output, ec);
        if (ec) {
            std::fprintf(stderr, "embed_assets: cannot write %s: %s\n", output.c_str(), ec.message().c_str());
            return 1;
        }
    }

    std::size_t raw_total = 0, brotli_total = 0;
    for (const auto& i : items) {
        std::printf("  %-60s %8zu -> %7zu\n", i.path.c_str(), i.size, i.brotli.size());
        raw_total += i.size;
        brotli_total += i.brotli.size();
    }
    std::printf("embed_assets: %zu files, %zu bytes -> %zu bytes\n", items.size(), raw_total, brotli_total);
    return 0;
}
