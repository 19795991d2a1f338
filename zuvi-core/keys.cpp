/*
 * Runs a proposed code through three tests in a fixed order, length, variety, then a list of
 * common codes, and reports the first one that fails. An empty optional means the code passed;
 * otherwise weakness_message turns the verdict into the French sentence for the user.
 */
#include "keys.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "text.hpp"

namespace zuvi::keys {

namespace {
// Compared with the code in full lower case, as whole texts.
constexpr std::array<std::string_view, 22> kCommonCodes = {
    "password",     "12345678",     "azertyui",     "qwertyui",     "abcd1234",      "abcdefgh",
    "talvero1",     "password1",    "123456789",    "azerty123",    "motdepasse",    "1234567890",
    "azertyuiop",   "password123",  "talverozuvi",  "password1234", "123456789012",  "azertyuiop12",
    "azertyazerty", "qwertyuiop12", "talverozuvi1", "motdepasse123",
};
}  // namespace

std::optional<CodeWeakness> check_code_strength(std::string_view code) {
    // Length and variety are counted in code points, not bytes, so an accented letter counts once:
    // "éééé" takes 8 bytes in UTF-8 but is 4 characters, hence too short.
    const std::u32string cps = text::to_u32(code);
    if (cps.size() < 8) return CodeWeakness::TooShort;
    const std::set<char32_t> distinct(cps.begin(), cps.end());
    // "abababab" is long enough but has only 2 distinct characters.
    if (distinct.size() < 5) return CodeWeakness::TooRepetitive;
    const std::string lower = text::to_lower(code);
    if (std::find(kCommonCodes.begin(), kCommonCodes.end(), lower) != kCommonCodes.end())
        return CodeWeakness::TooCommon;
    return std::nullopt;
}

std::string weakness_message(CodeWeakness w) {
    switch (w) {
        case CodeWeakness::TooShort: return "Le code doit comporter au moins 8 caractères.";
        case CodeWeakness::TooRepetitive:
            return "Ce code est trop répétitif : utilisez des caractères variés ou une phrase de plusieurs mots.";
        case CodeWeakness::TooCommon: return "Ce code est trop courant : choisissez-en un autre.";
    }
    return {};
}

}  // namespace zuvi::keys
