// The page embedded in the program: what the web view asks for must be in the
// table, decompress intact, carry the right media type, and nothing else may
// be reachable.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/assets.hpp"

namespace zuvi::assets {
namespace {

// Returns the first capture group of each match, in text order, so a pattern passed here needs a
// group around the part that is wanted.
std::vector<std::string> matches(const std::string& text, const std::regex& re) {
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back((*it)[1].str());
    return out;
}

// A missing path and an empty file both give an empty string; tests that rely on the content check
// for that separately.
std::string body_of(std::string_view path) {
    auto a = find(path);
    return a ? a->body : std::string();
}

TEST(Assets, IndexIsThePageWithItsModuleScript) {
    auto index = find("/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->path, "/index.html");
    EXPECT_EQ(index->media_type, "text/html");
    const std::string& html = index->body;
    EXPECT_NE(html.find("<html lang=\"fr\">"), std::string::npos);
    EXPECT_NE(html.find("<meta charset=\"UTF-8\""), std::string::npos);
    EXPECT_NE(html.find("content=\"width=device-width, initial-scale=1.0\""), std::string::npos);
    EXPECT_NE(html.find("<title>Talvero Zuvi</title>"), std::string::npos);
    EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);

    // The raw strings use the delimiter `re` because the patterns contain a quote followed by a
    // parenthesis, or may come to. Exactly one module script is expected, and its path must carry
    // the index- prefix.
    const auto modules = matches(html, std::regex(R"re(<script type="module"[^>]*\ssrc="(/assets/index-[^"]+\.js)")re"));
    ASSERT_EQ(modules.size(), 1u) << html;
    // The policy refuses inline scripts: every script must come from a file.
    EXPECT_EQ(matches(html, std::regex(R"re(<script([^>]*)>)re")).size(),
              matches(html, std::regex(R"re(<script[^>]*\s(src)=)re")).size());

    EXPECT_EQ(body_of("/"), html);
    EXPECT_EQ(body_of(""), html);
}

TEST(Assets, EverythingThePageAndStylesheetReferenceIsEmbedded) {
    const std::string html = body_of("/index.html");
    // Picks up root-relative references, those starting with a slash; a data: or relative address
    // would not match.
    const auto refs = matches(html, std::regex(R"re((?:src|href)="(/[^"]*)")re"));
    ASSERT_GE(refs.size(), 2u);
    std::vector<std::string> fonts;
    for (const auto& ref : refs) {
        auto a = find(ref);
        ASSERT_TRUE(a.has_value()) << ref;
        EXPECT_FALSE(a->body.empty()) << ref;
        // Stylesheets are searched one level deeper, for the /assets/ files named in url(...),
        // with or without quotes. Those must be embedded too, and are gathered for the font check
        // below.
        if (a->media_type != "text/css") continue;
        for (const auto& url : matches(a->body, std::regex(R"re(url\(["']?(/assets/[^)"']+)["']?\))re"))) {
            EXPECT_TRUE(find(url).has_value()) << url;
            fonts.push_back(url);
        }
    }
    ASSERT_EQ(fonts.size(), 4u);
    for (std::string weight : {"400", "500", "600", "700"}) {
        const std::regex name("/assets/ibm-plex-sans-latin-" + weight + "-normal-[A-Za-z0-9_-]+\\.woff2");
        // Exactly one file per weight: together with the total of four, this rules out a missing
        // weight, a doubled one and a font outside the list. The last part of the name is left
        // open because it varies.
        EXPECT_EQ(std::count_if(fonts.begin(), fonts.end(), [&](const std::string& f) { return std::regex_match(f, name); }), 1)
            << weight;
    }
}

TEST(Assets, EveryEntryDecompressesWithTheMediaTypeOfItsName) {
    // Extension, dot included, to expected media type. An embedded file with another extension
    // fails the test, so a new kind of file needs a row here.
    const std::vector<std::pair<std::string, std::string>> types = {
        {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
        {".woff2", "font/woff2"}, {".webp", "image/webp"},   {".png", "image/png"},
    };
    const auto all = paths();
    ASSERT_FALSE(all.empty());
    // Detects a path listed twice, then serves again below to look for the pictures.
    std::set<std::string> seen;
    for (auto p : all) {
        const std::string path(p);
        EXPECT_TRUE(seen.insert(path).second) << "twice: " << path;
        auto a = find(path);
        ASSERT_TRUE(a.has_value()) << path;
        EXPECT_EQ(a->path, path);
        const auto dot = path.rfind('.');
        ASSERT_NE(dot, std::string::npos) << path;
        const auto t = std::find_if(types.begin(), types.end(), [&](const auto& e) { return e.first == path.substr(dot); });
        ASSERT_NE(t, types.end()) << path;
        EXPECT_EQ(a->media_type, t->second) << path;
        if (path != "/index.html") {
            // rfind with a start position of 0 can match at the very beginning only, so this is a
            // "starts with" test.
            EXPECT_EQ(path.rfind("/assets/", 0), 0u) << path;
        }
    }
    // The pictures of the asset set are present under hashed names.
    for (std::string stem : {"logo-wordmark", "logo-mark", "lock-illustration", "urssaf-cotisations-annuelles"}) {
        const std::regex name("/assets/" + stem + "-[A-Za-z0-9_-]+\\.(webp|png)");
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [&](const std::string& s) { return std::regex_match(s, name); }), 1)
            << stem;
    }
}

TEST(Assets, QueryAndFragmentAreIgnored) {
    const std::string html = body_of("/index.html");
    ASSERT_FALSE(html.empty());
    // A lone "?" or "#" leaves an empty path once cut, and the empty path serves the index page.
    for (const char* p : {"/index.html?v=2", "/index.html#root", "/?x=1", "/#top", "?", "#"}) EXPECT_EQ(body_of(p), html) << p;
    const std::string script = matches(html, std::regex(R"re(src="(/assets/[^"]+\.js)")re")).at(0);
    EXPECT_TRUE(find(script + "?t=1").has_value());
}

TEST(Assets, PathsOutsideTheTableAreNotFound) {
    const std::string script = matches(body_of("/index.html"), std::regex(R"re(src="(/assets/[^"]+\.js)")re")).at(0);
    // The lookup is by exact path: no case folding, no percent decoding, no resolving of dots or
    // doubled slashes. The length 12 keeps the zero byte after the 11 characters of "/index.html",
    // which a plain literal would lose. The last two entries are a real script's path one
    // character short and one suffix too long.
    const std::vector<std::string> outside = {
        "/nothing.js", "/index.htm", "/INDEX.HTML", "/index.html/", "index.html", "//index.html", "/./index.html",
        "/../index.html", "/assets/../index.html", "/assets/", "/assets", "/%69ndex.html", "/index.html%00",
        std::string("/index.html\0", 12), "/etc/passwd", "/../../../etc/passwd", std::string("/assets/..") + script,
        script.substr(0, script.size() - 1), script + ".map"};
    for (const auto& p : outside) EXPECT_FALSE(find(p).has_value()) << p;
}

// The lock screen is the page's first picture: the store's state is asked
// before the page's script runs, nothing is drawn until that script has run,
// and the shell behind the lock screens is a file of its own, fetched on demand.
TEST(Assets, TheLockScreenComesFirstAndAlone) {
    const std::string html = body_of("/index.html");
    const auto boot = html.find("<script src=\"/assets/boot.js\"></script>");
    const auto entry = html.find("<script type=\"module\" blocking=\"render\" ");
    ASSERT_NE(boot, std::string::npos) << html;
    ASSERT_NE(entry, std::string::npos) << html;
    EXPECT_LT(boot, entry);
    EXPECT_NE(body_of("/assets/boot.js").find(R"({ cmd: 'vault_status', args: {} })"), std::string::npos);

    const std::string code =
        body_of(matches(html, std::regex(R"re(<script type="module"[^>]*\ssrc="(/assets/index-[^"]+\.js)")re")).at(0));
    // Matches the dynamic form, import("./AppShell-..."), which loads the shell on demand. The
    // check after it rules out the static form, which would fetch the shell together with the
    // entry script.
    const auto shells = matches(code, std::regex(R"re(import\("\./(AppShell-[A-Za-z0-9_-]+\.js)"\))re"));
    ASSERT_EQ(shells.size(), 1u);
    EXPECT_TRUE(find("/assets/" + shells[0]).has_value());
    EXPECT_EQ(code.find("from\"./AppShell-"), std::string::npos) << "the shell is imported with the entry";
}

TEST(Assets, ContentSecurityPolicy) {
    // Compared as a whole, so any change to the policy has to be repeated here. Inline styles are
    // allowed but inline scripts are not, which is why the index test insists that scripts come
    // from files.
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
}

}  // namespace
}  // namespace zuvi::assets
