/*
 * Percent-encodes a mail's fields into a mailto: or Gmail compose address. Both builders encode
 * recipient and subject once into a fixed head, then let shortened() retry the body until the
 * address fits. Only the body shrinks, so a very long recipient or subject can still leave the
 * address above the limit.
 */
#include "mail/handoff.hpp"

#include <functional>

#include "base/text.hpp"

namespace zuvi::mail {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Builds the address with the whole body, then, while it is too long, with
// the body cut by a tenth (plus one character) each time and marked, down
// to the mark alone.
std::string shortened(const OutgoingMail& mail, const std::function<std::string(std::string_view body)>& build) {
    std::string address = build(mail.body);
    if (address.size() <= kAddressMaxChars) return address;
    // Counted in code points, not bytes, so that a cut never splits a multi-byte character.
    std::size_t n = text::code_point_count(mail.body);
    if (n == 0) return address;
    while (true) {
        // The extra one makes each round shorter, so the loop ends: 2000 characters become 1799,
        // then 1619, and 5 become 4.
        const std::size_t cut = n / 10 + 1;
        const std::size_t keep = cut > n ? 0 : n - cut;
        address = build(std::string(text::first_code_points(mail.body, keep)) + std::string(kShortenedMark));
        if (address.size() <= kAddressMaxChars || keep == 0) return address;
        n = keep;
    }
}

}  // namespace

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    auto put = [&](unsigned char c) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both "a\r\nb" and "a\nb" give "a%0D%0Ab"; a CR without LF stays a single "%0D".
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // its LF writes the pair
        if (c == '\n') {
            put('\r');
            put('\n');
        } else {
            put(static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::string mailto_url(const OutgoingMail& mail) {
    const std::string head = "mailto:" + url_encode(mail.to) + "?subject=" + url_encode(mail.subject) + "&body=";
    return shortened(mail, [&](std::string_view body) { return head + url_encode(body); });
}

std::string gmail_url(const OutgoingMail& mail) {
    const std::string head =
        std::string(kWebmailCompose) + "&to=" + url_encode(mail.to) + "&su=" + url_encode(mail.subject) + "&body=";
    return shortened(mail, [&](std::string_view body) { return head + url_encode(body); });
}

}  // namespace zuvi::mail
