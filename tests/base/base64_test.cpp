// Base64 of file contents: the standard padded form only, and the bound
// checked before anything is decoded.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/base64.hpp"

using namespace zuvi;

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string decoded(const std::string& text, std::size_t max = 100) {
    auto r = base64::decode(text, max);
    if (!r.ok()) return "! " + r.error().text;
    return std::string(r->begin(), r->end());
}

}  // namespace

TEST(Base64, DecodesOnlyTheStandardPaddedForm) {
    const std::string bad = "! Fichier illisible.";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"YQ==", "a"},   {"YWI=", "ab"},   {"YWJj", "abc"}, {"YWJjZA==", "abcd"},
        {"YQ", bad},      {"YQ==YQ==", bad}, {"Y===", bad},  {"====", bad},   {"YQ=A", bad},
        {"YWJj\n", bad},  {"YW Jj", bad},  {"YW-j", bad},    {"YW_j", bad},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(decoded(text), expected) << text;
    // The bound: max bytes pass, max + 1 fail; a text announcing far more is
    // refused without being decoded.
    EXPECT_EQ(decoded("YWJj", 3), "abc");
    EXPECT_EQ(decoded("YWJjZA==", 3), bad);
    EXPECT_EQ(decoded("YWI=", 1), bad);
    EXPECT_EQ(decoded(std::string(4000, '!'), 10), bad);

    for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xFF\x80", 3)}) {
        const std::string text = base64::encode(bytes_of(s));
        EXPECT_EQ(text.size(), (s.size() + 2) / 3 * 4);
        EXPECT_EQ(decoded(text), s);
    }
    EXPECT_EQ(base64::encode(bytes_of("abc")), "YWJj");
    EXPECT_EQ(base64::encode(bytes_of("a")), "YQ==");
}
