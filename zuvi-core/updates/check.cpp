/*
 * Asks the configured hosts in turn for a published version and compares it with the running one.
 * check builds the request, hands it to exchange and passes the raw reply to read_response, which
 * splits off the headers, undoes chunking and reads the JSON. A host that fails at either step is
 * passed over for the next. The index of the host that answered is kept in good_host, from which
 * download_page later builds its address.
 */
#include "updates/check.hpp"

#include <charconv>

#include "base/json.hpp"
#include "base/text.hpp"

namespace zuvi::update {

namespace {

// Exceeds kMaxBody by 2048, which leaves room for headers and chunk framing.
constexpr std::size_t kMaxResponse = 18432;
constexpr std::size_t kMaxBody = 16384;
// Counted in code points, not bytes, so an accented letter counts as one.
constexpr std::size_t kMaxNotes = 300;

// Index into version_hosts, atomic because it is shared by the whole process. It starts at 0, so
// download_page uses the first host until a check succeeds.
std::atomic<std::size_t> good_host{0};

std::string_view trim_ascii(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    const auto a = s.find_first_not_of(ws);
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::uint64_t> parse_chunk_size(std::string_view line) {
    // Drops any chunk extension: "1a;name=x" is read as 1a, which is 26. Without a semicolon the
    // whole line is kept.
    line = line.substr(0, line.find(';'));
    std::string trimmed = text::trim(line);
    std::string_view s = trimmed;
    // from_chars takes no plus sign, so one is removed first. A minus sign, a 0x prefix or a value
    // over 64 bits fails below.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Only a zero-size chunk ends the body, so a reply cut short is Unreadable, not a partial result.
// Anything after that chunk is ignored.
Result<std::string, UpdateError> dechunk(std::string_view raw) {
    std::string body;
    for (;;) {
        if (raw.size() < 2) return err(UpdateError::Unreadable);
        const auto eol = raw.find("\r\n");
        if (eol == std::string_view::npos) return err(UpdateError::Unreadable);
        const std::string_view line = raw.substr(0, eol);
        if (!text::valid_utf8(line)) return err(UpdateError::Unreadable);
        const auto size = parse_chunk_size(line);
        if (!size) return err(UpdateError::Unreadable);
        if (*size == 0) return body;
        raw.remove_prefix(eol + 2);
        // The size comes from the network, so it is compared by subtraction: *size + 2 could wrap
        // round for a huge value. The two bytes cover the line end after the data.
        if (raw.size() < 2 || raw.size() - 2 < *size) return err(UpdateError::Unreadable);
        // body never grows past kMaxBody, so this subtraction cannot go below zero.
        if (*size > kMaxBody - body.size()) return err(UpdateError::Unreadable);
        body.append(raw.substr(0, *size));
        raw.remove_prefix(*size + 2);
    }
}

bool control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

std::optional<std::string> clean_notes(const std::string& notes) {
    std::u32string kept;
    for (char32_t c : text::to_u32(notes)) {
        // Tabs and carriage returns are dropped too, so only newlines shape the text. Dropped
        // characters do not count towards kMaxNotes.
        if (control(c) && c != U'\n') continue;
        kept.push_back(c);
        if (kept.size() == kMaxNotes) break;
    }
    std::string out = text::trim(text::from_u32(kept));
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

Json check_json(const UpdateCheck& c) {
    Json j = Json::object();
    j["current"] = c.current;
    j["latest"] = c.latest;
    j["available"] = c.available;
    j["notes"] = c.notes ? Json(*c.notes) : Json(nullptr);
    return j;
}

std::optional<Version> parse_version(std::string_view text) {
    std::string_view s = trim_ascii(text);
    Version v{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = s.find('.');
        const std::string_view piece = i < 2 ? s.substr(0, dot) : s;
        if (i < 2 && dot == std::string_view::npos) return std::nullopt;
        // Four digits cap each part at 9999, and the digit check leaves from_chars nothing to
        // refuse, so its result is not read.
        if (piece.empty() || piece.size() > 4) return std::nullopt;
        for (char c : piece)
            if (c < '0' || c > '9') return std::nullopt;
        std::from_chars(piece.data(), piece.data() + piece.size(), v[i]);
        if (i < 2) s.remove_prefix(dot + 1);
    }
    return v;
}

std::string version_request(std::string_view host_name) {
    std::string r = "GET /version.json HTTP/1.1\r\nHost: ";
    r += host_name;
    // identity is requested because read_response does not decompress, and close asks the server
    // to end the connection after its reply.
    r += "\r\nUser-Agent: TalveroZuvi/0.1.0\r\nAccept: application/json\r\nAccept-Encoding: identity\r\n"
         "Connection: close\r\n\r\n";
    return r;
}

Result<UpdateCheck, UpdateError> read_response(std::string_view response, std::string_view current) {
    if (response.size() < 4) return err(UpdateError::Unreadable);
    const auto end = response.find("\r\n\r\n");
    if (end == std::string_view::npos) return err(UpdateError::Unreadable);
    const std::string_view head = response.substr(0, end);
    const std::string_view raw = response.substr(end + 4);
    if (!text::valid_utf8(head)) return err(UpdateError::Unreadable);

    std::size_t at = head.find("\r\n");
    const std::string_view status = head.substr(0, at);
    if (status.size() < 12 || !(status.starts_with("HTTP/1.1 200") || status.starts_with("HTTP/1.0 200")))
        return err(UpdateError::Unreadable);
    bool chunked = false;
    // at holds the line end before the next header and becomes npos after the last one. A head
    // with only a status line skips the loop.
    while (at != std::string_view::npos && !chunked) {
        const std::size_t from = at + 2;
        at = head.find("\r\n", from);
        const std::string line = lower_ascii(head.substr(from, at == std::string_view::npos ? at : at - from));
        chunked = line.size() >= 18 && line.starts_with("transfer-encoding:") && line.find("chunked") != std::string::npos;
    }
    std::string body;
    if (chunked) {
        auto decoded = dechunk(raw);
        if (!decoded) return err(decoded.error());
        body = std::move(decoded.value());
    } else {
        body = raw;
    }

    // Parsing with exceptions off gives a discarded value for bad JSON, which is tested next.
    const Json doc = Json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return err(UpdateError::Unreadable);
    const auto version = doc.find("version");
    if (version == doc.end() || !version->is_string()) return err(UpdateError::Unreadable);
    const std::string published = version->get<std::string>();
    const auto theirs = parse_version(published);
    const auto ours = parse_version(current);
    if (!theirs || !ours) return err(UpdateError::Unreadable);

    UpdateCheck c;
    c.current = std::string(current);
    c.latest = text::trim(published);
    // Parts compare as numbers, so 1.10.0 is newer than 1.9.0, which a text comparison would
    // reverse. An equal or older published version gives false.
    c.available = *theirs > *ours;
    const auto notes = doc.find("notes");
    // Notes are optional: a missing or non-text value leaves them unset without failing the check.
    if (notes != doc.end() && notes->is_string()) c.notes = clean_notes(notes->get<std::string>());
    return c;
}

Result<UpdateCheck, UpdateError> check(std::string_view current) {
    const Config cfg = config();
    // The error returned is that of the last host tried; with no hosts configured it stays
    // Unreachable.
    UpdateError last = UpdateError::Unreachable;
    for (std::size_t i = 0; i < cfg.version_hosts.size(); ++i) {
        const Host& h = cfg.version_hosts[i];
        auto got = exchange(h, version_request(h.name), kMaxResponse);
        if (!got) {
            last = got.error();
            continue;
        }
        auto read = read_response(got.value(), current);
        if (!read) {
            last = read.error();
            continue;
        }
        // Stored only once the reply has been read in full, so a host that answers with unusable
        // content is not remembered.
        good_host.store(i);
        return std::move(read.value());
    }
    return err(last);
}

std::size_t last_good_host() { return good_host.load(); }

std::string download_page() {
    const Config cfg = config();
    const std::size_t i = last_good_host();
    // The configuration is read afresh here, so the stored index may lie beyond a shorter or empty
    // list; the result is then an empty string.
    if (i >= cfg.version_hosts.size()) return {};
    const Host& h = cfg.version_hosts[i];
    return h.port == 443 ? "https://" + h.name : "https://" + h.name + ":" + std::to_string(h.port);
}

}  // namespace zuvi::update
