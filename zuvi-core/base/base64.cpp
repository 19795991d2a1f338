/*
 * Converts bytes to base64 text and back, both ways resting on one alphabet: encode indexes it
 * directly, decode uses its inverse, built at compile time. Decoding checks sizes first, then
 * takes four characters at a time, and every refusal gives the same error with no partial bytes.
 * No state is kept between calls.
 */
#include "base/base64.hpp"

#include <array>

namespace zuvi::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNone = 0xFF;

// Filled with kNone first because 0 is a real value, that of "A".
constexpr std::array<std::uint8_t, 256> decode_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kNone;
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}
constexpr auto kDecode = decode_table();

DomainError unreadable() { return DomainError::invalid("Fichier illisible."); }

}  // namespace

DomainResult<std::vector<std::uint8_t>> decode(std::string_view text, std::size_t max) {
    if (text.size() % 4 != 0) return err(unreadable());
    // With a max of 4, two groups announce 6 bytes and pass here (6 <= 7), since padding may bring
    // them down to 4.
    const std::size_t groups = text.size() / 4;
    // Checked before anything is allocated or decoded.
    if (groups * 3 > max + 3) return err(unreadable());
    std::vector<std::uint8_t> out;
    out.reserve(groups * 3);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::string_view q = text.substr(g * 4, 4);
        const bool last = g + 1 == groups;
        std::size_t pad = 0;
        // Only trailing "=" count as padding; one followed by another character leaves pad at 0
        // and is refused by the table lookup.
        if (q[3] == '=') pad = q[2] == '=' ? 2 : 1;
        if (pad && !last) return err(unreadable());
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4 - pad; ++i) {
            const std::uint8_t v = kDecode[static_cast<unsigned char>(q[i])];
            if (v == kNone) return err(unreadable());  // "=" in a data place included
            // The first character takes the top six of 24 bits: "TQ==" gives 19 << 18 | 16 << 12 =
            // 0x4D0000, so the single byte 0x4D.
            bits |= static_cast<std::uint32_t>(v) << (18 - 6 * i);
        }
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(bits));
    }
    // The exact limit, once padding is known.
    if (out.size() > max) return err(unreadable());
    return out;
}

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounded up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t b = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(b >> 18) & 63];
        out += kAlphabet[(b >> 12) & 63];
        out += kAlphabet[(b >> 6) & 63];
        out += kAlphabet[b & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t b = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) b |= std::uint32_t{bytes[i + 1]} << 8;
        out += kAlphabet[(b >> 18) & 63];
        out += kAlphabet[(b >> 12) & 63];
        out += rest == 2 ? kAlphabet[(b >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace zuvi::base64
