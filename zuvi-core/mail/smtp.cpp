/*
 * Keeps the practice's SMTP account in the settings table, builds a mail as MIME text and hands it
 * to the account's server through libcurl. save_settings checks the form and writes the account;
 * load_config reads it back, password included, as the SmtpConfig that send takes. send first has
 * build_message turn the mail into bytes and two envelope addresses, so a mail that cannot be
 * built opens no connection. During the transfer two callbacks share state with send: read_upload
 * feeds the bytes and watch_reply follows the server's replies. Settings errors are DomainErrors,
 * sending errors short French reasons.
 */
#include "mail/smtp.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <memory>
#include <span>
#include <vector>

#include "base/base64.hpp"
#include "base/net.hpp"
#include "base/text.hpp"
#include "db/data.hpp"
#include "mail/settings.hpp"
#include "mail/templates.hpp"

namespace zuvi::smtp {

namespace {

// ---- settings -----------------------------------------------------------------

constexpr const char* kHostKey = "smtp.host";
constexpr const char* kPortKey = "smtp.port";
constexpr const char* kSecurityKey = "smtp.security";
constexpr const char* kUsernameKey = "smtp.username";
constexpr const char* kFromNameKey = "smtp.from_name";
// An empty text under this key means no password, the same as no row: save_settings clears the
// password by writing "".
constexpr const char* kPasswordKey = "smtp.password";

// Counted in bytes after trimming and before the spaces of a grouped password are dropped, so an
// accented letter counts for two.
constexpr std::size_t kPasswordMaxBytes = 200;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The C0 controls, DEL and the C1 controls. Takes a decoded character, because a C1 control is two
// bytes in UTF-8 and a test byte by byte would mistake parts of ordinary letters for it.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// An unsigned decimal number of at most `max`: one optional leading "+",
// then digits only.
std::optional<std::uint32_t> parse_unsigned(std::string_view s, std::uint32_t max) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (!is_ascii_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so v cannot overflow however long the text is: with max 65535
        // it stays below 655360. Leading zeros pass, "00587" gives 587.
        if (v > max) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// Folds A to Z and nothing else, independent of the locale. Serves to compare the account's
// address and to find the AUTH keyword in a server reply.
bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return low(x) == low(y);
           });
}

// Letters, digits, "-" and "."; 3 to 253 bytes with a dot; no "-" or "."
// at either end.
bool plausible_host(std::string_view h) {
    // The length test comes first, so front() and back() below have a character to read.
    if (h.size() < 3 || h.size() > 253 || h.find('.') == std::string_view::npos) return false;
    if (h.front() == '-' || h.front() == '.' || h.back() == '-' || h.back() == '.') return false;
    return std::all_of(h.begin(), h.end(),
                       [](char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.'; });
}

// Four groups of four letters, one space between groups: how providers show
// an application password. Only these lose their spaces: a password the user
// chose may hold spaces of its own.
bool grouped_application_password(std::string_view p) {
    // 16 letters and 3 spaces make 19 bytes.
    if (p.size() != 19) return false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // The spaces stand at indexes 4, 9 and 14, the places where i % 5 is 4.
        if (i % 5 == 4) {
            if (p[i] != ' ') return false;
        } else if (!is_ascii_alpha(p[i])) {
            return false;
        }
    }
    return true;
}

// Turns the result of an optional-field check into that of a required one: an error passes
// through, a blank value becomes "obligatoire" under the same label.
DomainResult<std::string> required(DomainResult<data::OptText> r, std::string_view label) {
    if (!r) return err(std::move(r).error());
    if (!r.value()) return err(data::field_error(label, "obligatoire"));
    return std::move(*r.value());
}

// ---- message ---------------------------------------------------------------------

constexpr std::size_t kLineLimit = 76;
// Also the reason given when watch_reply stops the exchange because the server offers no login.
constexpr const char* kUnreachable =
    "serveur injoignable (vérifiez la connexion Internet, le serveur et le port)";

// Where char is signed, a byte above 0x7F is negative and fails the first comparison; where it is
// unsigned, it fails the second. Both ways, non-ASCII text is refused.
bool printable_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool is_atext(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) !=
                                                         std::string_view::npos;
}

// Labels of letters, digits and "-" (not at either end), 1 to 63 each.
bool ascii_domain(std::string_view d) {
    if (d.empty() || d.size() > 253) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = d.find('.', start);
        const std::string_view label = d.substr(start, dot == std::string_view::npos ? d.npos : dot - start);
        // An empty label covers a leading dot, a trailing dot and two dots in a row:
        // "example.org." ends in an empty last label and is refused.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(),
                         [](char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-'; }))
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// A domain in its ASCII form: international names through IDNA.
std::optional<std::string> domain_to_ascii(std::string_view d) {
    // An ASCII domain skips IDNA and keeps the case in which it was typed.
    if (printable_ascii(d)) {
        if (!ascii_domain(d)) return std::nullopt;
        return std::string(d);
    }
    UErrorCode status = U_ZERO_ERROR;
    // Nontransitional processing keeps letters such as "ß" in the converted name instead of
    // replacing them: "faß.de" becomes "xn--fa-hia.de", not "fass.de".
    std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &status), &uidna_close);
    if (U_FAILURE(status)) return std::nullopt;
    std::array<char, 256> out{};
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t n = uidna_nameToASCII_UTF8(idna.get(), d.data(), static_cast<std::int32_t>(d.size()),
                                                  out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    // ICU reports a faulty name in info.errors while status can still say success, so both are
    // tested. A result that fills the buffer leaves no room for its terminator and is refused too.
    if (U_FAILURE(status) || info.errors != 0 || n <= 0 || n >= static_cast<std::int32_t>(out.size()))
        return std::nullopt;
    std::string ascii(out.data(), static_cast<std::size_t>(n));
    // UIDNA_USE_STD3_RULES is not set above, so the conversion may let through ASCII characters
    // such as "_" that a host name cannot hold; this check refuses them.
    if (!ascii_domain(ascii)) return std::nullopt;
    return ascii;
}

// local@domain with a dot-atom local part of ASCII characters (the server is
// not asked for UTF-8 addresses) and a domain in its ASCII form.
std::optional<std::string> parse_address(std::string_view s) {
    // Splits at the last "@". An earlier one falls into the local part, where is_atext refuses it.
    // The position of the "@" is also the length of the local part, hence the test against 64.
    const std::size_t at = s.rfind('@');
    if (at == std::string_view::npos || at == 0 || at > 64) return std::nullopt;
    const std::string_view local = s.substr(0, at);
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return std::nullopt;
    if (!std::all_of(local.begin(), local.end(), [](char c) { return c == '.' || is_atext(c); })) return std::nullopt;
    auto domain = domain_to_ascii(s.substr(at + 1));
    if (!domain) return std::nullopt;
    std::string out = std::string(local) + "@" + *domain;
    // Measured on the finished address, since the ASCII form of an international domain can be
    // longer than the one typed.
    if (out.size() > 254) return std::nullopt;
    return out;
}

// A parsed sender or recipient. The address goes both into the header and into the envelope, the
// name into the header alone.
struct Mailbox {
    std::string name;  // may be empty
    std::string address;
};

// "addr@example.org", or "Name <addr@example.org>" with the name plain or in
// double quotes.
std::optional<Mailbox> parse_mailbox(std::string_view s) {
    const std::string t = text::trim(s);
    const std::size_t lt = t.find('<');
    if (lt == std::string::npos) {
        if (t.find('>') != std::string::npos) return std::nullopt;
        auto a = parse_address(t);
        if (!a) return std::nullopt;
        return Mailbox{{}, std::move(*a)};
    }
    // The first ">" has to be the last character and a second "<" is refused, so a name cannot
    // hold angle brackets, not even inside quotes.
    if (t.back() != '>' || t.find('<', lt + 1) != std::string::npos || t.find('>') != t.size() - 1) return std::nullopt;
    auto a = parse_address(std::string_view(t).substr(lt + 1, t.size() - lt - 2));
    if (!a) return std::nullopt;
    std::string name = text::trim(std::string_view(t).substr(0, lt));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        std::string plain;
        for (std::size_t i = 1; i + 1 < name.size(); ++i) {
            // A backslash stands for the character after it, so \" gives a plain quote. When the
            // closing quote is what follows, the backslash is kept as an ordinary character. A
            // bare quote inside the name refuses the whole mailbox.
            if (name[i] == '\\' && i + 2 < name.size()) ++i;
            else if (name[i] == '"') return std::nullopt;
            plain.push_back(name[i]);
        }
        name = std::move(plain);
    }
    // A carriage return or line feed in the name would otherwise end the header line and begin
    // another.
    for (char32_t c : text::to_u32(name))
        if (is_control(c)) return std::nullopt;
    return Mailbox{std::move(name), std::move(*a)};
}

// Words put on header lines, a new line (starting with a space) whenever the
// next word would pass the limit.
class Folder {
public:
    // `used` is the width of the header name already on the line, such as 6 for "From: ", so that
    // the first line is measured in full.
    explicit Folder(std::size_t used) : line_(used) {}
    // Characters left on the current line for the next word.
    std::size_t room() const {
        // Counts the space that will precede the next word, except before the first one. With 6
        // used, room is 70; after a word of 20 it is 76 - 27 = 49.
        const std::size_t taken = line_ + (out_.empty() ? 0 : 1);
        return taken >= kLineLimit ? 0 : kLineLimit - taken;
    }
    void word(std::string_view w) {
        if (!out_.empty()) {
            // A word is not cut here: one longer than a line stands alone on its own line and
            // passes the limit. The first word stays on the header's line whatever its size.
            if (w.size() > room()) {
                out_ += "\r\n ";
                // The continuation line opens with the space just written.
                line_ = 1;
            } else {
                out_ += ' ';
                ++line_;
            }
        }
        out_ += w;
        line_ += w.size();
    }
    // Moves the text out, so it is the last call on a Folder.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    std::size_t line_;
};

// The length of the longest prefix of `s` of at most `max` bytes that does
// not cut a UTF-8 sequence.
std::size_t utf8_prefix(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s.size();
    // s[n] is the first byte left out. While it is a continuation byte the cut lies inside a
    // character, so it moves back: "é" is two bytes, and a maximum of 1 gives 0.
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::string b64(std::string_view bytes) {
    return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// "=?UTF-8?B?...?=" words, each sized to the room left on its line.
void encoded_words(Folder& f, std::string_view text) {
    // A word of 75 fills a continuation line exactly, its leading space making 76.
    constexpr std::size_t kMaxWord = 75;  // RFC 2047
    constexpr std::size_t kOverhead = 12;  // "=?UTF-8?B?" and "?="
    // 8 Base64 characters carry 6 bytes, so a valid UTF-8 character, 4 bytes at most, fits in the
    // smallest word. Hence utf8_prefix below returns 0 for a broken sequence and not for valid
    // text.
    constexpr std::size_t kSmallest = kOverhead + 8;  // room for a 4-byte character
    while (!text.empty()) {
        std::size_t room = f.room();
        // Sized for a whole line; Folder::word folds when the result does not fit on the current
        // one.
        if (room < kSmallest) room = kMaxWord;  // the word starts a new line
        room = std::min(room, kMaxWord);
        // Base64 turns 3 bytes into 4 characters, so the room is rounded down to whole groups. A
        // subject starts with 67 columns left: (67 - 12) / 4 * 3 = 39 bytes, a word of 64. A full
        // line takes 45 bytes, a word of 72.
        const std::size_t bytes = (room - kOverhead) / 4 * 3;
        // RFC 2047 wants whole characters in each encoded word, since readers may decode the words
        // one by one.
        std::size_t n = utf8_prefix(text, bytes);
        // Without this the loop would remove nothing and run for ever.
        if (n == 0) n = std::min(text.size(), bytes);  // a broken sequence: cut anyway
        f.word("=?UTF-8?B?" + b64(text.substr(0, n)) + "?=");
        text.remove_prefix(n);
    }
}

// Encoded words are needed for anything but printable ASCII, for text that
// could be read as encoded words, and for a word too long for any line.
bool needs_encoding(std::string_view s) {
    if (!printable_ascii(s) || s.find("=?") != std::string_view::npos) return true;
    std::size_t run = 0;
    for (char c : s) {
        run = c == ' ' ? 0 : run + 1;
        // RFC 5322 allows 998 characters on a line, and Folder does not split a word, so a longer
        // run is encoded, which can be cut into pieces.
        if (run > 900) return true;
    }
    return false;
}

// Escapes quotes and backslashes and nothing else. The text must be printable ASCII; both callers
// test for that and otherwise use another encoding.
std::string quoted_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A quoted name goes in as one word, spaces included, so no fold falls between its quotes. An
// encoded name may spread over several lines.
void phrase(Folder& f, std::string_view name) {
    if (needs_encoding(name)) encoded_words(f, name);
    else f.word(quoted_string(name));
}

std::string mailbox_header(const Mailbox& m, std::size_t used) {
    Folder f(used);
    if (!m.name.empty()) {
        phrase(f, m.name);
        // The address is a word of its own, which lets it move whole to the next line after a long
        // name. It needs no encoding: parse_address leaves ASCII.
        f.word("<" + m.address + ">");
    } else {
        f.word(m.address);
    }
    return f.take();
}

// RFC 5322 date in local time: "Thu, 18 Dec 2025 09:30:00 +0100".
std::string rfc5322_date(std::int64_t epoch) {
    // Fixed English names, as the standard requires; strftime would follow the locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    // Uses the time zone of the process, and sets tm_gmtoff, the offset from UTC in seconds.
    localtime_r(&t, &tm);
    // In minutes, with the sign printed apart: 3600 gives 60 and "+0100", -12600 gives -210 and
    // "-0330". std::labs keeps a second minus sign out of the digits.
    const long off = tm.tm_gmtoff / 60;
    return fmt::format("{}, {} {} {} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[tm.tm_wday], tm.tm_mday,
                       kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+',
                       std::labs(off) / 60, std::labs(off) % 60);
}

// The file name as a Content-Disposition parameter: quoted when it is short
// printable ASCII, else RFC 2231 (UTF-8, percent-encoded, in continuations).
std::string filename_parameter(std::string_view name) {
    constexpr std::string_view kPrefix = "Content-Disposition: attachment; ";
    const std::string quoted = "filename=" + quoted_string(name);
    // The prefix takes 33 columns and one is kept spare, which leaves 42 for the parameter, so a
    // name of up to 31 characters without escapes goes out quoted. The length counts the
    // backslashes added by quoted_string.
    if (printable_ascii(name) && kPrefix.size() + quoted.size() + 1 <= kLineLimit) return quoted;
    std::string enc;
    // Read as unsigned so that a byte above 0x7F formats as two hex digits: "é" becomes "%C3%A9".
    // The quote ', "*" and "%" have a meaning in this syntax and are escaped as well.
    for (unsigned char c : name) {
        if (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) ||
            std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos)
            enc += static_cast<char>(c);
        else
            enc += fmt::format("%{:02X}", c);
    }
    constexpr std::size_t kSegment = 48;
    std::vector<std::string> parts;
    for (std::size_t pos = 0; pos < enc.size();) {
        // Pieces other than the last have 46 to 48 characters: a "%" in last place moves to the
        // next piece with its digits, a "%" in the place before takes its first digit along.
        std::size_t n = std::min(kSegment, enc.size() - pos);
        // Never split a "%XX" triplet.
        if (pos + n < enc.size()) {
            if (enc[pos + n - 1] == '%') n -= 1;
            else if (n >= 2 && enc[pos + n - 2] == '%') n -= 2;
        }
        parts.push_back(enc.substr(pos, n));
        pos += n;
    }
    // A single piece uses the plain extended form. Several are numbered from 0, and the character
    // set stands in the first one only: 50 unescaped characters give "filename*0*=utf-8''" with 48
    // of them, then "filename*1*=" with 2.
    if (parts.size() == 1) return "filename*=utf-8''" + parts[0];
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ";\r\n ";
        out += fmt::format("filename*{}*=", i);
        if (i == 0) out += "utf-8''";
        out += parts[i];
    }
    return out;
}

// The whole content, or nothing when the file cannot be opened or read. An empty file is no
// failure: it gives an empty string, and the mail carries an empty attachment.
std::optional<std::string> read_whole(const std::filesystem::path& p) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(p.c_str(), "rb"), &std::fclose);
    if (!f) return std::nullopt;
    std::string bytes;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) bytes.append(buf, n);
    // A folder opens but does not read.
    if (std::ferror(f.get())) return std::nullopt;
    return bytes;
}

std::string attachment_name(const std::filesystem::path& p) {
    // The last path component alone, so the recipient sees no folder names.
    const std::string last = p.filename().string();
    if (last.empty() || last == "." || last == "..") return "facture.pdf";
    return text::from_u32(text::to_u32(last));  // ill-formed bytes become U+FFFD
}

// 16 random bytes as 32 hex digits, for the Message-ID and the MIME boundary. Empty when the
// generator fails, which build_message refuses.
std::string unique_token() {
    std::array<std::uint8_t, 16> r{};
    if (RAND_bytes(r.data(), static_cast<int>(r.size())) != 1) return {};
    std::string out;
    for (std::uint8_t b : r) out += fmt::format("{:02x}", b);
    return out;
}

// ---- exchange ----------------------------------------------------------------------

struct Upload {
    // Borrowed, not owned: the message must outlive the transfer.
    const std::string* bytes;
    std::size_t pos = 0;
};

// libcurl calls this until it returns 0, which ends the upload. A call copies what fits in the
// buffer and moves pos on, so n reaches 0 exactly when the last byte has been handed over.
std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* u = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, u->bytes->size() - u->pos);
    std::copy_n(u->bytes->data() + u->pos, n, buffer);
    u->pos += n;
    return n;
}

// The server's reply lines as they come. libcurl goes on without logging in
// when the server announces no AUTH at all; the exchange is stopped at the
// end of the reply to the EHLO that counts (after TLS is up) when it named
// no mechanism, so a mail never leaves without the account's login.
struct ReplyWatch {
    // Set by send before the transfer: it decides whether the first or the second EHLO counts.
    bool implicit_tls = false;
    int greetings = 0;  // final "220" lines: the greeting, then "ready to start TLS"
    bool ehlo_done = false;
    bool auth_seen = false;
    bool stopped_without_auth = false;
};

// Has to return n to let the transfer go on; libcurl takes another count as a failed write.
std::size_t watch_reply(char* data, std::size_t size, std::size_t count, void* user) {
    auto* w = static_cast<ReplyWatch*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.size() < 4) return n;
    const std::string_view code = line.substr(0, 3);
    // A space after the code marks the last line of a reply, a "-" says more follow: "250-AUTH
    // PLAIN", then "250 SIZE".
    const bool last = line[3] == ' ';
    if (code == "220" && last) {
        ++w->greetings;
        // A new phase begins, so the mechanisms named before TLS are forgotten; the server has to
        // name them again on the encrypted connection.
        w->ehlo_done = false;
        // ehlo_done is what keeps the later 250 replies, to the sender or the recipient, from
        // being read as an EHLO reply.
        w->auth_seen = false;
    } else if (code == "250" && !w->ehlo_done) {
        const std::string_view word = line.substr(4, 5);
        // The character after the keyword is tested so that a longer word beginning with AUTH does
        // not count. "AUTH=" is the older spelling some servers still send.
        if (word.size() == 5 && ascii_iequal(word.substr(0, 4), "AUTH") && (word[4] == ' ' || word[4] == '='))
            w->auth_seen = true;
        if (last) {
            w->ehlo_done = true;
            // With TLS from the start there is one "220", the greeting. With STARTTLS the greeting
            // makes greetings 1 and the reply to its EHLO does not count; "ready to start TLS"
            // makes it 2 and the next EHLO reply does.
            const bool counts = w->greetings == (w->implicit_tls ? 1 : 2);
            if (counts && !w->auth_seen) {
                w->stopped_without_auth = true;
                return 0;  // ends the transfer with a write error
            }
        }
    }
    return n;
}

// The handshake and certificate errors, which failure_reason reports apart because a wrong port or
// encryption choice commonly causes them.
bool tls_failure(CURLcode rc) {
    switch (rc) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_CRL_BADFILE:
            return true;
        default:
            return false;
    }
}

// One reason per kind of failure; a negative reply is never taken for a
// time-out.
std::string failure_reason(CURLcode rc, long reply, bool stopped_without_auth) {
    if (stopped_without_auth) return kUnreachable;
    // A reply code comes before the TLS and connection reasons, since it tells what the server
    // objected to. 535 speaks of the login, 550 of the address, 452 is a plain refusal.
    if (rc != CURLE_OPERATION_TIMEDOUT && reply >= 400 && reply <= 599) {
        if (reply == 535 || reply == 534 || reply == 530)
            return "identifiants refusés (pour Gmail, utilisez un mot de passe d'application)";
        if (reply == 550 || reply == 553 || reply == 551) return "adresse refusée par le serveur";
        return "refusé par le serveur";
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) return "le serveur n'a pas répondu à temps";
    if (tls_failure(rc)) return "connexion chiffrée impossible (vérifiez le port et le chiffrement)";
    return kUnreachable;
}

// Goes with unique_ptr, so the URL handle is freed on the early returns of send as well.
struct UrlDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
// libcurl does not copy the recipient list, so its owner in send must stay alive until the
// transfer is over.
struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

}  // namespace

// ---- settings ------------------------------------------------------------------------

// The same rows and statements as the other mail settings.
DomainResult<std::optional<std::string>> read_setting(const Db& db, std::string_view key) {
    return mail::read_setting(db, key);
}

Result<void, DomainError> write_setting(const Db& db, std::string_view key, std::string_view value) {
    return mail::write_setting(db, key, value);
}

DomainResult<SmtpSettings> get_settings(const Db& db) {
    SmtpSettings s;
    auto host = read_setting(db, kHostKey);
    if (!host) return err(std::move(host).error());
    s.host = host->value_or(kDefaultHost);

    auto port = read_setting(db, kPortKey);
    if (!port) return err(std::move(port).error());
    // A stored port that is no number or exceeds 65535 reads as the default, not as an error:
    // "70000" gives kDefaultPort.
    const auto parsed = port.value() ? parse_unsigned(*port.value(), 65535) : std::nullopt;
    s.port = parsed ? static_cast<std::uint16_t>(*parsed) : kDefaultPort;

    auto security = read_setting(db, kSecurityKey);
    if (!security) return err(std::move(security).error());
    // An absent row or any text other than "ssl" reads as "starttls".
    s.security = security.value() == std::optional<std::string>("ssl") ? "ssl" : "starttls";

    auto username = read_setting(db, kUsernameKey);
    if (!username) return err(std::move(username).error());
    s.username = username->value_or("");

    auto from_name = read_setting(db, kFromNameKey);
    if (!from_name) return err(std::move(from_name).error());
    s.from_name = from_name->value_or("");

    auto password = read_setting(db, kPasswordKey);
    if (!password) return err(std::move(password).error());
    // Says whether a password is stored without giving its text; load_config is what returns the
    // text.
    s.password_set = password.value() && !password.value()->empty();
    return s;
}

DomainResult<std::optional<std::string>> normalise_password(std::string_view typed) {
    std::string p = text::trim(typed);
    // A blank entry is no error and no new password: save_settings then keeps the stored one,
    // provided the account stays the same.
    if (p.empty()) return std::optional<std::string>{};
    // The message names the field and not the value, so the typed password does not show up in an
    // error.
    const auto refused = [] { return data::field_error("Mot de passe", "valeur non permise"); };
    if (p.size() > kPasswordMaxBytes) return err(refused());
    for (char32_t c : text::to_u32(p))
        if (is_control(c)) return err(refused());
    // "abcd efgh ijkl mnop" becomes 16 letters without spaces. Any other shape keeps its inner
    // spaces.
    if (grouped_application_password(p)) std::erase(p, ' ');
    return std::optional<std::string>(std::move(p));
}

// Steps 1 to 7 check and compare, and return at the first refusal; rows change from step 8 on. The
// order of the steps decides which error the user sees when several fields are wrong.
DomainResult<SmtpSettings> save_settings(const Db& db, const SmtpInput& in) {
    // 1. Server.
    auto server_text = required(data::optional_text("Serveur d'envoi", in.host, 253, false), "Serveur d'envoi");
    if (!server_text) return err(std::move(server_text).error());
    // Stored in lower case, so typing the server again with capitals is not taken for a change of
    // account in step 7.
    const std::string host = text::to_lower(server_text.value());
    if (!plausible_host(host))
        return err(data::field_error("Serveur d'envoi",
                                     fmt::format("nom de serveur invalide (exemple : {})", kDefaultHost)));
    // 2. Port.
    const auto port = parse_unsigned(text::trim(in.port), 65535);
    // parse_unsigned has refused what exceeds 65535 but lets 0 through.
    if (!port || *port == 0) return err(data::field_error("Port", "entre 1 et 65535 (587 ou 465 le plus souvent)"));
    // 3. Encryption.
    auto security = required(data::check_choice("Chiffrement", in.security, {"starttls", "ssl"}), "Chiffrement");
    if (!security) return err(std::move(security).error());
    // 4. Address.
    auto address = required(data::check_email("Adresse e-mail", in.username), "Adresse e-mail");
    if (!address) return err(std::move(address).error());
    // 5. Display name.
    auto name = data::optional_text("Nom affiché", in.from_name, 120, false);
    if (!name) return err(std::move(name).error());
    const std::string from_name = name->value_or("");
    if (from_name.find_first_of("\"<>") != std::string::npos)
        return err(data::field_error("Nom affiché", "caractères non permis"));
    // 6. New password.
    std::optional<std::string> new_password;
    // An absent password and a blank one both leave new_password empty.
    if (in.password) {
        auto p = normalise_password(*in.password);
        if (!p) return err(std::move(p).error());
        new_password = std::move(p.value());
    }
    // 7. Whether the account changes (the display name does not count).
    auto current = get_settings(db);
    if (!current) return err(std::move(current).error());
    // Must be worked out before step 8, which overwrites the values compared here. On a first save
    // the stored username is empty, so the account counts as changed.
    const bool changed = !(host == current->host && *port == current->port && security.value() == current->security &&
                           ascii_iequal(address.value(), current->username));
    // 8. The account, one statement per key.
    const std::pair<const char*, std::string> writes[] = {{kHostKey, host},
                                                          {kPortKey, std::to_string(*port)},
                                                          {kSecurityKey, security.value()},
                                                          {kUsernameKey, address.value()},
                                                          {kFromNameKey, from_name}};
    for (const auto& [key, value] : writes) ZUVI_TRY(write_setting(db, key, value));
    // 9. The password: it never carries over to another account.
    if ((changed && !new_password) || in.clear_password) {
        // Clearing wins over a new password sent in the same form. With the same account, no new
        // password and no clearing, neither branch runs and the stored password stays. Changing
        // just the port without typing a password erases it.
        ZUVI_TRY(write_setting(db, kPasswordKey, ""));
    } else if (new_password) {
        ZUVI_TRY(write_setting(db, kPasswordKey, *new_password));
    }
    return get_settings(db);
}

DomainResult<std::optional<SmtpConfig>> load_config(const Db& db) {
    auto s = get_settings(db);
    if (!s) return err(std::move(s).error());
    // Read on its own because get_settings gives only password_set.
    auto password = read_setting(db, kPasswordKey);
    if (!password) return err(std::move(password).error());
    std::string pw = password->value_or("");
    // An incomplete account is none, not an error. That is the state after the password has been
    // cleared, even though the other rows remain.
    if (s->host.empty() || s->username.empty() || pw.empty()) return std::optional<SmtpConfig>{};
    return std::optional<SmtpConfig>(
        SmtpConfig{s->host, s->port, s->security, s->username, std::move(pw), s->from_name});
}

Json to_json(const SmtpSettings& s) {
    Json j = Json::object();
    j["host"] = s.host;
    j["port"] = s.port;
    j["security"] = s.security;
    j["username"] = s.username;
    j["from_name"] = s.from_name;
    j["password_set"] = s.password_set;
    return j;
}

// Accepts an array of exactly seven values in the order of kFields, or an object with those names.
// A wrong type, an unknown key or a missing required field refuses the whole form.
std::optional<SmtpInput> input_from_json(const Json& v) {
    static constexpr std::array<std::string_view, 7> kFields = {"host",     "port",           "security", "username",
                                                                "password", "clear_password", "from_name"};
    SmtpInput in;
    std::array<bool, kFields.size()> seen{};
    // Sets one field; false for a value of the wrong type.
    auto assign = [&in](std::size_t i, const Json& value) {
        // Parallel to kFields by index. The two empty places, 4 and 5, are not text fields and are
        // handled before the table is used.
        std::string* texts[] = {&in.host, &in.port, &in.security, &in.username, nullptr, nullptr, &in.from_name};
        if (i == 4) {
            // null means the same as leaving the password out.
            if (value.is_null()) return true;
            if (!value.is_string()) return false;
            in.password = value.get<std::string>();
            return true;
        }
        if (i == 5) {
            if (!value.is_boolean()) return false;
            in.clear_password = value.get<bool>();
            return true;
        }
        if (!value.is_string()) return false;
        *texts[i] = value.get<std::string>();
        return true;
    };
    if (v.is_array()) {
        if (v.size() != kFields.size()) return std::nullopt;
        for (std::size_t i = 0; i < kFields.size(); ++i)
            if (!assign(i, v[i])) return std::nullopt;
        return in;
    }
    if (!v.is_object() || jsonio::has_duplicate(v)) return std::nullopt;
    for (const auto& [key, value] : v.items()) {
        const auto it = std::find(kFields.begin(), kFields.end(), key);
        if (it == kFields.end()) return std::nullopt;
        const auto i = static_cast<std::size_t>(it - kFields.begin());
        if (!assign(i, value)) return std::nullopt;
        seen[i] = true;
    }
    // Checks the five required fields; password and clear_password, at 4 and 5, may be missing
    // from an object. The array form needs no such test, as its size was checked.
    for (std::size_t i : {0, 1, 2, 3, 6})
        if (!seen[i]) return std::nullopt;
    return in;
}

// ---- message parts -----------------------------------------------------------------------

std::string header_text(std::string_view value, std::size_t used) {
    Folder f(used);
    if (needs_encoding(value)) {
        encoded_words(f, value);
    } else {
        std::size_t start = 0;
        // "<=" lets start reach the end after a trailing space; the empty word found there is
        // skipped and the loop stops. Runs of spaces shrink to one, "a  b" gives "a b", except in
        // text that needs encoding.
        while (start <= value.size()) {
            const std::size_t sp = value.find(' ', start);
            const std::string_view w = value.substr(start, sp == std::string_view::npos ? value.npos : sp - start);
            if (!w.empty()) f.word(w);
            if (sp == std::string_view::npos) break;
            start = sp + 1;
        }
    }
    return f.take();
}

std::string display_name(std::string_view name, std::size_t used) {
    Folder f(used);
    phrase(f, name);
    return f.take();
}

std::string quoted_printable(std::string_view text) {
    std::string out;
    // The line without its end: bytes up to LF (a CR before that LF dropped).
    std::size_t start = 0;
    while (true) {
        std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        // Both "\r\n" and "\n" end a line. A carriage return elsewhere stays in the line and is
        // written "=0D".
        if (lf != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
        const std::string_view line = text.substr(start, end - start);
        std::size_t col = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            // A space or tab at the end of a line is encoded, as "=20" or "=09", because mail
            // systems may strip it there.
            const bool last = i + 1 == line.size();
            std::string tok;
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
                tok = std::string(1, static_cast<char>(c));
            else
                tok = fmt::format("={:02X}", c);
            // The last token of a line may use the column a soft break needs.
            const std::size_t limit = last ? kLineLimit : kLineLimit - 1;
            // 76 plain characters stay on one line. With 77, the 76th is not the last and may go
            // no further than column 75, so "=" takes column 76 and two characters follow on the
            // next line. An "=XX" token is placed whole.
            if (col + tok.size() > limit) {
                out += "=\r\n";
                col = 0;
            }
            out += tok;
            col += tok.size();
        }
        // Text without a final line feed gets no line end; build_message adds the one it needs
        // before the boundary.
        if (lf == std::string_view::npos) break;
        out += "\r\n";
        start = lf + 1;
    }
    return out;
}

std::string base64_lines(std::string_view bytes) {
    const std::string all = b64(bytes);
    std::string out;
    out.reserve(all.size() + all.size() / kLineLimit * 2 + 2);
    // 76 characters carry 57 bytes. The last line ends in CRLF too, so the closing boundary that
    // follows starts on a line of its own.
    for (std::size_t pos = 0; pos < all.size(); pos += kLineLimit) {
        out.append(all, pos, kLineLimit);
        out += "\r\n";
    }
    return out;
}

// ---- message ---------------------------------------------------------------------------

Result<Message, std::string> build_message(const SmtpConfig& config, const mail::OutgoingMail& mail) {
    // The time and the random token are the parts that differ from one call to the next; the
    // overload below takes them as given.
    MessageStamp stamp;
    stamp.epoch_seconds = core::system_clock().epoch_seconds();
    stamp.unique = unique_token();
    if (stamp.unique.empty()) return err(std::string("message invalide"));
    return build_message(config, mail, stamp);
}

Result<Message, std::string> build_message(const SmtpConfig& config, const mail::OutgoingMail& mail,
                                           const MessageStamp& stamp) {
    // 1. Sender.
    Mailbox from;
    if (!config.from_name.empty()) {
        // With a display name set, the username has to be a bare address. Without one it may be
        // "Name <address>", and that name is used.
        auto a = parse_address(text::trim(config.username));
        if (!a) return err(std::string("adresse d'expéditeur invalide"));
        from = Mailbox{mail::one_line(config.from_name), std::move(*a)};
    } else {
        auto m = parse_mailbox(config.username);
        if (!m) return err(std::string("adresse d'expéditeur invalide"));
        from = std::move(*m);
    }
    // 2. Recipient.
    const std::string to_text = text::trim(mail.to);
    if (to_text.empty()) return err(std::string("le patient n'a pas d'adresse e-mail"));
    auto to = parse_mailbox(to_text);
    if (!to) return err(std::string("adresse du destinataire invalide"));
    // 5. The attachment, read whole.
    std::optional<std::string> file;
    std::string file_name;
    if (mail.attachment) {
        // Read before the headers are composed, so an unreadable file ends the mail instead of
        // sending it without its attachment.
        file = read_whole(*mail.attachment);
        if (!file) return err(std::string("pièce jointe illisible"));
        file_name = attachment_name(*mail.attachment);
    }
    // Repeated for callers that bring their own stamp.
    if (stamp.unique.empty()) return err(std::string("message invalide"));

    // 3. Headers and the text part.
    const std::string subject = mail::one_line(mail.subject);
    // parse_address leaves a single "@", so this is the sender's domain. It forms the right side
    // of the Message-ID.
    const std::string domain = from.address.substr(from.address.rfind('@') + 1);
    std::string m;
    m += "Date: " + rfc5322_date(stamp.epoch_seconds) + "\r\n";
    // 6, 4 and 9 below are the widths of "From: ", "To: " and "Subject: "; a renamed header needs
    // its number changed with it.
    m += "From: " + mailbox_header(from, 6) + "\r\n";
    m += "To: " + mailbox_header(*to, 4) + "\r\n";
    // An empty subject leaves the header without a value and without a trailing space.
    m += "Subject:" + (subject.empty() ? std::string() : " " + header_text(subject, 9)) + "\r\n";
    m += "Message-ID: <" + stamp.unique + "@" + domain + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    const std::string text_headers =
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n";
    const std::string text_body = quoted_printable(mail.body);
    if (!file) {
        // 4. The text part alone.
        m += text_headers + "\r\n" + text_body;
    } else {
        // "=_" never occurs in quoted-printable or Base64 text.
        const std::string boundary = "=_" + stamp.unique;
        m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
        // The line end after the text belongs to the boundary under MIME rules, so it adds no
        // blank line to the text the reader sees.
        m += "--" + boundary + "\r\n" + text_headers + "\r\n" + text_body + "\r\n";
        m += "--" + boundary + "\r\n";
        m += "Content-Type: application/pdf\r\n";
        m += "Content-Disposition: attachment; " + filename_parameter(file_name) + "\r\n";
        m += "Content-Transfer-Encoding: base64\r\n\r\n";
        m += base64_lines(*file);
        // The two closing dashes mark the end of the last part.
        m += "--" + boundary + "--";
    }
    // No line end after the last line: the end of DATA brings its own.
    return Message{std::move(m), from.address, to->address};
}

// ---- sending -------------------------------------------------------------------------------

Result<void, std::string> send(const SmtpConfig& config, const mail::OutgoingMail& mail) {
    return send(config, mail, kTimeoutSeconds);
}

Result<void, std::string> send(const SmtpConfig& config, const mail::OutgoingMail& mail, long timeout_seconds) {
    auto message = build_message(config, mail);
    if (!message) return err(std::move(message).error());
    const Message& msg = message.value();

    const std::string kBadHost = "nom de serveur invalide";
    // "ssl" speaks TLS from the first byte, under smtps; any other value starts in plain SMTP and
    // switches with STARTTLS.
    const bool implicit_tls = config.security == "ssl";
    // Declared before the easy handle, so it is destroyed after it; the handle refers to this URL
    // during the transfer.
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    auto h = net::new_handle();
    if (!url || !h) return err(kBadHost);
    // The greeting names no machine: EHLO [127.0.0.1], from the URL's path.
    if (curl_url_set(url.get(), CURLUPART_SCHEME, implicit_tls ? "smtps" : "smtp", 0) != CURLUE_OK ||
        config.host.empty() || curl_url_set(url.get(), CURLUPART_HOST, config.host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, std::to_string(config.port).c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, "/%5B127.0.0.1%5D", 0) != CURLUE_OK)
        return err(kBadHost);

    CURL* c = h.get();
    // Points into msg, which lives until send returns.
    Upload upload{&msg.bytes};
    ReplyWatch watch;
    watch.implicit_tls = implicit_tls;
    std::unique_ptr<curl_slist, SlistDeleter> rcpt(curl_slist_append(nullptr, ("<" + msg.envelope_to + ">").c_str()));
    const std::string mail_from = "<" + msg.envelope_from + ">";
    // The first option refused ends the chain, and nothing is sent. The limits are on waiting, not
    // on the total time: a large attachment may take longer than timeout_seconds as long as data
    // keeps moving.
    const bool ok =
        rcpt && curl_easy_setopt(c, CURLOPT_CURLU, url.get()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps") == CURLE_OK &&
        // STARTTLS must succeed before anything else is said.
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_USERNAME, config.username.c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_PASSWORD, config.password.c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN") == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_MAIL_FROM, mail_from.c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_READFUNCTION, &read_upload) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_READDATA, &upload) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(msg.bytes.size())) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &watch_reply) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &watch) == CURLE_OK &&
        // Each wait is bounded: connecting and the protocol's opening, every
        // reply, and any stretch in which nothing moves.
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout_seconds) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout_seconds) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout_seconds) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    if (!ok) return err(kBadHost);

    // Blocks until the exchange is over.
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return {};
    // Stays 0 when the server gave no reply code; that lies outside 400 to 599, so failure_reason
    // goes on to judge by rc.
    long reply = 0;
    if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply) != CURLE_OK) reply = 0;
    return err(failure_reason(rc, reply, watch.stopped_without_auth));
}

}  // namespace zuvi::smtp
