// The version check: the exact request, the reading rules of the answer,
// and the order of the hosts, against real TLS servers on loopback.
#include <gtest/gtest.h>

#include <string>

#include "base/net.hpp"
#include "update_servers.hpp"
#include "updates/check.hpp"

namespace zuvi::update {
namespace {

using testkit::UpdateServers;

// `extra` holds whole header lines with their own line ends, since the last "\r\n" here is the
// blank line that closes the head.
std::string head200(const std::string& extra = {}) { return "HTTP/1.1 200 OK\r\n" + extra + "\r\n"; }

// Tests here share one server process, so answers, request logs and the last good host carry over
// from test to test. Each test therefore writes or removes the answers it relies on and names its
// hosts through `use`.
struct Servers : ::testing::Test {
    static void SetUpTestSuite() {
        servers = new UpdateServers();
        ASSERT_TRUE(net::add_trust_anchors(servers->ca()).ok());
    }
    static void TearDownTestSuite() { delete servers; }
    void use(std::vector<std::string> names) {
        // Starts from the present settings so that just the host list changes. The order of
        // `names` is the order of the list, and last_good_host gives a place in it, 0 for the
        // first.
        Config c = config();
        c.version_hosts.clear();
        for (const auto& n : names) c.version_hosts.push_back({"localhost", n == "closed" ? closed_port() : servers->port(n)});
        set_config(c);
    }
    // Nothing listens on port 1 of loopback.
    static std::uint16_t closed_port() { return 1; }
    static UpdateServers* servers;
};
UpdateServers* Servers::servers = nullptr;

// The spaces in " 0.4.10 " are dropped from the result, and the parts compare as numbers: 10 is
// above 8, though as text "0.4.10" sorts before "0.4.8".
TEST_F(Servers, SendsExactlyTheFixedRequestAndReadsTheAnswer) {
    servers->answer("primary", "version.json", UpdateServers::ok(R"({"version":" 0.4.10 ","notes":"Corrections"})"));
    use({"primary", "fallback"});
    auto c = check("0.4.8");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(check_json(c.value()).dump(),
              R"({"current":"0.4.8","latest":"0.4.10","available":true,"notes":"Corrections"})");
    const auto reqs = servers->requests("primary");
    ASSERT_FALSE(reqs.empty());
    // The log lasts as long as the servers, so the last entry is the one this test caused.
    EXPECT_EQ(reqs.back(),
              "GET /version.json HTTP/1.1\r\nHost: localhost\r\nUser-Agent: TalveroZuvi/0.1.0\r\n"
              "Accept: application/json\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(last_good_host(), 0u);
}

// The primary host's 404 sends the check on to the next host, whose place, 1, then also decides
// the download page. An answer equal to the current version is a success with nothing available.
TEST_F(Servers, FallsBackAfterA404AndTheDownloadPageFollows) {
    servers->forget("primary", "version.json");
    servers->answer("fallback", "version.json", UpdateServers::ok(R"({"version":"0.4.8"})"));
    use({"primary", "fallback"});
    auto c = check("0.4.8");
    ASSERT_TRUE(c.ok());
    EXPECT_FALSE(c.value().available);
    EXPECT_EQ(last_good_host(), 1u);
    EXPECT_EQ(download_page(), "https://localhost:" + std::to_string(servers->port("fallback")));

    // The fallback's failure decides when both fail.
    use({"primary", "closed"});
    // The 404 comes first and the refused connection last, so the message is that of a failed
    // connection. Further down the order is turned round, and the 404 gives the unreadable-answer
    // message instead.
    auto both = check("0.4.8");
    ASSERT_FALSE(both.ok());
    EXPECT_STREQ(error_message(both.error()), "Impossible de joindre le site des mises à jour.");
    EXPECT_EQ(last_good_host(), 1u);  // a failed check leaves it
    use({"closed", "primary"});
    auto unreadable = check("0.4.8");
    ASSERT_FALSE(unreadable.ok());
    EXPECT_STREQ(error_message(unreadable.error()), "Réponse du site illisible.");
}

// Had the certificate been accepted, 9.0.0 would come back as an update. The empty request log
// shows that the name is checked before the request is sent.
TEST_F(Servers, ACertificateForAnotherNameIsNoConversation) {
    servers->answer("othername", "version.json", UpdateServers::ok(R"({"version":"9.0.0"})"));
    use({"othername"});
    auto c = check("0.4.8");
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), UpdateError::Unreachable);
    EXPECT_TRUE(servers->requests("othername").empty());
}

TEST_F(Servers, TheWholeResponseIsCappedAt18432Bytes) {
    // A body of spaces around the document pads the response to the size.
    const std::string doc = R"({"version":"1.0.0"})";
    // The head is 38 bytes and the document 19, so 18375 spaces make 18432 and one more passes the
    // cap. Spaces after a document are valid JSON, so length alone separates the two runs.
    const std::string head = head200("Connection: close\r\n");
    for (const std::size_t size : {std::size_t{18432}, std::size_t{18433}}) {
        servers->answer("primary", "version.json", head + doc + std::string(size - head.size() - doc.size(), ' '));
        use({"primary"});
        auto c = check("0.4.8");
        EXPECT_EQ(c.ok(), size == 18432) << size;
        if (!c.ok()) {
            EXPECT_EQ(c.error(), UpdateError::Unreadable);
        }
    }
}

// The reading rules, on whole responses.
struct Case {
    const char* what;
    std::string response;
    const char* json;  // the result, or nullptr for Unreadable
};

TEST(ReadResponse, FollowsEveryByteRule) {
    // These 19 bytes are the "13" of the chunk sizes below, which are hexadecimal.
    const std::string body = R"({"version":"0.5.0"})";
    const char* v050 = R"({"current":"0.4.8","latest":"0.5.0","available":true,"notes":null})";
    const std::string chunked16384 = [] {
        // The text around the letters takes 30 bytes, so the document is 16384 bytes, 4000 in
        // hexadecimal. Another length would swap in a text that cannot pass.
        std::string doc = R"({"version":"0.5.0","notes":")" + std::string(16384 - 30, 'a') + "\"}";
        std::string out = "4000\r\n" + doc + "\r\n0\r\n\r\n";
        return doc.size() == 16384 ? out : std::string("bad fixture");
    }();
    // "+13" counts as a chunk size but "0x13" does not, and "14" asks for 20 bytes where the body
    // has 19. With "gzip, chunked" the chunks are joined and the plain text inside is read as it
    // stands. In "notes cleaned" the "\r\n" becomes "\n", the tab and U+0085 vanish and the ends
    // are trimmed.
    const std::vector<Case> cases = {
        {"plain body", head200() + body, v050},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\n" + body, v050},
        {"HTTP/2", "HTTP/2 200\r\n\r\n" + body, nullptr},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n" + body, nullptr},
        {"redirect", "HTTP/1.1 301 Moved\r\nLocation: https://x/\r\n\r\n" + body, nullptr},
        {"no head end", "HTTP/1.1 200 OK\r\n" + body, nullptr},
        {"three bytes", "HTT", nullptr},
        {"head not UTF-8", "HTTP/1.1 200 OK\r\nX: \xff\r\n\r\n" + body, nullptr},
        {"empty body", head200(), nullptr},
        {"chunked, two chunks, any case", head200("TRANSFER-ENCODING: Chunked\r\n") + "5\r\n{\"ver\r\ne\r\nsion\":\"0.5.0\"}\r\n0\r\n\r\n", v050},
        {"gzip, chunked", head200("Transfer-Encoding: gzip, chunked\r\n") + "13\r\n" + body + "\r\n0\r\n\r\n", v050},
        {"size with extension", head200("Transfer-Encoding: chunked\r\n") + "13;x=1\r\n" + body + "\r\n0\r\n\r\n", v050},
        {"size 0x13", head200("Transfer-Encoding: chunked\r\n") + "0x13\r\n" + body + "\r\n0\r\n\r\n", nullptr},
        {"size of spaces", head200("Transfer-Encoding: chunked\r\n") + "  \r\n" + body + "\r\n0\r\n\r\n", nullptr},
        {"size +13", head200("Transfer-Encoding: chunked\r\n") + "+13\r\n" + body + "\r\n0\r\n\r\n", v050},
        {"size above 64 bits", head200("Transfer-Encoding: chunked\r\n") + "10000000000000000\r\n" + body, nullptr},
        {"chunk cut short", head200("Transfer-Encoding: chunked\r\n") + "14\r\n" + body + "\r\n0\r\n\r\n", nullptr},
        {"chunked 16384", head200("Transfer-Encoding: chunked\r\n") + chunked16384, R"(16384)"},
        {"chunked 16385", head200("Transfer-Encoding: chunked\r\n") + "4000\r\n" + std::string(16384, ' ') + "\r\n1\r\n \r\n0\r\n\r\n", nullptr},
        {"trailing characters", head200() + body + " x", nullptr},
        {"white space around", head200() + " \t\r\n" + body + "\n", v050},
        {"version 1.2", head200() + R"({"version":"1.2"})", nullptr},
        {"version a number", head200() + R"({"version":5})", nullptr},
        {"not an object", head200() + R"(["0.5.0"])", nullptr},
        {"same version", head200() + R"({"version":"0.4.8"})", R"({"current":"0.4.8","latest":"0.4.8","available":false,"notes":null})"},
        {"older version", head200() + R"({"version":"0.4.7"})", R"({"current":"0.4.8","latest":"0.4.7","available":false,"notes":null})"},
        {"notes cleaned", head200() + R"({"version":"0.5.0","notes":"  Un\r\ndeux\ttrois\u0085 \n"})", R"({"current":"0.4.8","latest":"0.5.0","available":true,"notes":"Un\ndeuxtrois"})"},
        {"blank notes", head200() + R"({"version":"0.5.0","notes":" \n \r\n"})", v050},
        {"notes not text", head200() + R"({"version":"0.5.0","notes":3})", v050},
    };
    for (const auto& c : cases) {
        auto r = read_response(c.response, "0.4.8");
        if (!c.json) {
            EXPECT_FALSE(r.ok()) << c.what;
            if (!r.ok()) {
                EXPECT_EQ(r.error(), UpdateError::Unreadable) << c.what;
            }
        } else if (std::string(c.json) == "16384") {
            // "16384" is a marker, not a document to compare: the 16354 letters of its notes come
            // back cut to 300.
            ASSERT_TRUE(r.ok()) << c.what;
            EXPECT_EQ(r.value().notes->size(), 300u);
        } else {
            ASSERT_TRUE(r.ok()) << c.what;
            EXPECT_EQ(check_json(r.value()).dump(), c.json) << c.what;
        }
    }
}

TEST(ReadResponse, KeepsTheFirst300CharactersOfNotes) {
    std::string notes;
    // Adds 250 JSON tab escapes and 250 "é" in turn. With the 50 letters put in front that makes
    // 550 characters, and 300 once the tabs are gone, so all of those must come back. Cutting
    // before cleaning would leave 125 "é", and so would counting bytes, as "é" takes two.
    for (int i = 0; i < 500; ++i) notes += (i % 2 ? "é" : "\\t");
    notes.insert(0, std::string(50, 'a'));
    auto r = read_response("HTTP/1.1 200 OK\r\n\r\n{\"version\":\"1.0.0\",\"notes\":\"" + notes + "\"}", "0.4.8");
    ASSERT_TRUE(r.ok());
    std::string want(50, 'a');
    for (int i = 0; i < 250; ++i) want += "é";
    EXPECT_EQ(*r.value().notes, want);
}

// Leading zeros and a final newline are accepted; a sign, a suffix, an empty part or a five-digit
// number is not.
TEST(ParseVersion, AcceptsThreeShortNumbers) {
    EXPECT_EQ(parse_version("1.2.3"), (Version{1, 2, 3}));
    EXPECT_EQ(parse_version("0.4.10"), (Version{0, 4, 10}));
    EXPECT_EQ(parse_version("01.02.03"), (Version{1, 2, 3}));
    EXPECT_EQ(parse_version("1.2.3\n"), (Version{1, 2, 3}));
    for (const char* bad : {"1.2", "1.2.3.4", "1.2.3.", "V1.2.3", "1.2.3-beta", "10000.0.0", "1..3", "+1.2.3", ""})
        EXPECT_FALSE(parse_version(bad).has_value()) << bad;
}

}  // namespace
}  // namespace zuvi::update
