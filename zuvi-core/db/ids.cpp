/*
 * Makes and checks the ids of stored records: new_id turns 16 random bytes into a version-4 UUID,
 * while is_well_formed tests the text's shape alone and so accepts any hexadecimal digit where the
 * version and variant stand.
 */
#include "db/ids.hpp"

#include <array>
#include <cstdint>

#include <openssl/rand.h>

#include "base/core.hpp"

namespace zuvi::ids {

std::string new_id() {
    std::array<std::uint8_t, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
        throw InvariantViolation{"source d'aléa du système indisponible"};
    // This byte opens the third group: 0xB7 becomes 0x47, so the group starts with 4.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10: 0xF1 turns into 0xB1, so the fourth group starts with 8, 9, a or
    // b.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // These are byte counts: two digits a byte put the dashes at text indexes 8, 13, 18 and
        // 23, the ones is_well_formed tests.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0F]);
    }
    return out;
}

bool is_well_formed(std::string_view id) {
    // The exact length comes first, so a longer text with a valid beginning is refused too.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace zuvi::ids
