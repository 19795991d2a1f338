// The shared JSON reader: its nesting limit, its writer of strings, the mark
// of a repeated member and the surrogate escapes it reads.
#include <gtest/gtest.h>

#include <optional>
#include <string>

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

// The mark of a repeated member sits beside the members: no member name
// sets or hides it, copies keep it, and it is never written out.
TEST(JsonRepeat, OnlyARepeatedNameMarksTheObject) {
    struct Case {
        const char* text;
        bool marked;
        std::size_t members;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2})", false, 2},
        {R"({"a":1,"a":2})", true, 1},
        {R"({"\u0000duplicate":true})", false, 1},
        {R"({"\u0000duplicate":true,"\u0000x":1})", false, 2},
        {R"({"\u0000duplicate":true,"\u0000duplicate":false})", true, 1},
        {R"({"a":{"b":1,"b":2}})", false, 1},  // the inner object is the one marked
    };
    for (const auto& c : cases) {
        auto j = jsonio::parse(c.text);
        ASSERT_TRUE(j.has_value()) << c.text;
        EXPECT_EQ(jsonio::has_duplicate(*j), c.marked) << c.text;
        EXPECT_EQ(j->size(), c.members) << c.text;
        const Json copy = *j;
        EXPECT_EQ(jsonio::has_duplicate(copy), c.marked) << c.text;
        auto again = jsonio::parse(j->dump());
        ASSERT_TRUE(again.has_value()) << c.text;
        EXPECT_EQ(*again, *j) << c.text;
        EXPECT_FALSE(jsonio::has_duplicate(*again)) << c.text;
    }
    auto nested = jsonio::parse(R"({"args":{"input":{"b":1,"b":2}}})");
    const Json input = (*nested)["args"]["input"];
    EXPECT_TRUE(jsonio::has_duplicate(input));
    EXPECT_FALSE(jsonio::has_duplicate(Json::object()));
    EXPECT_FALSE(jsonio::has_duplicate(Json::array()));
}

// What the page's JSON.stringify writes for a text cut inside a pair, or
// pasted with half of one, reads as U+FFFD; pairs and the rest are read as
// before, and what was refused still is.
TEST(JsonSurrogates, AnEscapeWithoutItsOtherHalfReadsAsAReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, "\ud83d\ude00"
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> read;  // none: refused
    };
    const Case cases[] = {
        {"a high one alone", R"("\ud800")", fffd},
        {"a low one alone", R"("\udc00")", fffd},
        {"a low one before a high one", R"("\udc00\ud800")", fffd + fffd},
        {"a high one at the end, after text", R"("Zo\u00e9 \ud83d")", "Zo\u00e9 " + fffd},
        {"a high one before a plain escape", R"("\ud800\u0041")", fffd + "A"},
        {"a high one before a pair", R"("\ud83d\ud83d\ude00")", fffd + grin},
        {"a pair", R"("\ud83d\ude00")", grin},
        {"a pair in capitals", R"("\uD83D\uDE00")", grin},
        {"a high one as the 200th character", "\"" + std::string(199, 'a') + R"(\ud83d")",
         std::string(199, 'a') + fffd},
        {"an escaped backslash before u", R"("\\ud800")", "\\ud800"},
        {"an escaped backslash before a lone one", R"("\\\ud800")", "\\" + fffd},
        {"an escaped quote before a lone one", R"("\"\udfff")", "\"" + fffd},
        {"a short escape", R"("\ud80")", std::nullopt},
        {"an escape of no hexadecimal digits", R"("\ud80g")", std::nullopt},
        {"an escape outside a string", R"([\ud800])", std::nullopt},
        {"a surrogate written as UTF-8 bytes", "\"\xED\xA0\x80\"", std::nullopt},
        {"a byte that is no UTF-8", "\"\xFF\"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto j = jsonio::parse(c.text);
        if (!c.read) {
            EXPECT_FALSE(j.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(j.has_value()) << c.what;
        EXPECT_EQ(j->get<std::string>(), *c.read) << c.what;
    }

    // Member names too, and the mend leaves the rest of a request as it was.
    auto req = jsonio::parse(R"({"id":7,"cmd":"patient_list","args":{"query":"\udc00x","\ud800":1}})");
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ((*req)["id"], 7);
    EXPECT_EQ((*req)["args"]["query"], fffd + "x");
    EXPECT_EQ((*req)["args"][fffd], 1);
    EXPECT_EQ(jsonio::parse(req->dump()), req);
}
