// The shared JSON reader's nesting limit.
#include <gtest/gtest.h>

#include "base/json.hpp"

using namespace zuvi;

namespace {
// `depth` arrays, one inside the other, around `inner`.
std::string arrays(int depth, const std::string& inner = "7") {
    return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

// `depth` levels alternating objects and arrays, an object outermost.
std::string mixed(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        if (i % 2 == 0) {
            open += R"({"a":)";
            close.insert(0, "}");
        } else {
            open += "[";
            close.insert(0, "]");
        }
    }
    return open + "7" + close;
}

std::string brackets_in_a_string(int n) {
    std::string s = R"(["\")";
    for (int i = 0; i < n; ++i) s += "[{";
    return s + R"(\\", "x"])";
}
}  // namespace

TEST(JsonDepth, NestingIsAcceptedUpTo128LevelsAndRefusedBeyond) {
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"128 arrays", arrays(128), true},
        {"129 arrays", arrays(129), false},
        {"128 levels of objects and arrays", mixed(128), true},
        {"129 levels of objects and arrays", mixed(129), false},
        {"an object at the 129th level", arrays(128, "{}"), false},
        {"two 127-deep siblings", "[" + arrays(127) + "," + arrays(127) + "]", true},
        {"200000 arrays", arrays(200000), false},
        {"brackets inside a string, after an escaped quote", brackets_in_a_string(1000), true},
        {"brackets inside a member name", R"({")" + std::string(500, '{') + R"(":1})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonio::parse(c.text).has_value(), c.accepted) << c.what;
}

TEST(JsonDepth, TheDeepestAcceptedValueIsReadWhole) {
    auto j = jsonio::parse(arrays(128));
    ASSERT_TRUE(j.has_value());
    const Json* v = &*j;
    for (int level = 0; level < 128; ++level) {
        ASSERT_TRUE(v->is_array() && v->size() == 1) << "level " << level;
        v = &(*v)[0];
    }
    EXPECT_EQ(*v, 7);

    auto m = jsonio::parse(brackets_in_a_string(3));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ((*m)[0], "\"[{[{[{\\");
}

// Written strings must read back as the same text and be byte for byte what
// Json::dump writes, so a reply written by hand and one dumped agree.
TEST(JsonWrite, AppendStringWritesWhatDumpWrites) {
    std::string every_control;
    for (char c = 0; c < 0x20; ++c) every_control += c;
    const std::vector<std::string> cases = {
        "",
        "Anne Martin",
        "il a dit \"non\"",
        "C:\\dossier\\fichier",
        every_control,
        "fin\x7f",
        "Łukasz Nowak, 12\u202f€ — «\u00a0ok\u00a0»",
        "e\u0301 décomposé",
        "\xF0\x9F\x98\x80 emoji",
        std::string("nul\0dedans", 10),
    };
    for (const auto& text : cases) {
        std::string written = "prefix:";
        jsonio::append_string(written, text);
        EXPECT_EQ(written, "prefix:" + Json(text).dump()) << Json(text).dump();
        auto back = jsonio::parse(written.substr(7));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->get<std::string>(), text);
    }
}
