// The headless host's line protocol, through a real zuvi-host process.
#include <gtest/gtest.h>

#include "host.hpp"
#include "testkit.hpp"

using namespace zuvi;
using testkit::HostProcess;

TEST(Host, RepliesCarryTheRequestIdAndTheReplyForm) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-12-17T10:15:00");

    Json locked = h.call("app_info");
    EXPECT_EQ(locked.dump(),
              R"({"id":1,"err":{"code":"locked","message":"Talvero Zuvi est verrouillé.","retryAfterSecs":null}})");

    Json weak = h.call("code_strength", {{"code", "aaaaaaaa"}});
    EXPECT_EQ(weak["err"]["code"], "weak_code");
    EXPECT_EQ(weak["err"]["message"],
              "Ce code est trop répétitif : utilisez des caractères variés ou une phrase de plusieurs mots.");

    Json good = h.call("code_strength", {{"code", "Bleu-Cobalt-42"}});
    EXPECT_EQ(good.dump(), R"({"id":3,"ok":null})");

    Json unknown = h.call("App_info");
    EXPECT_EQ(unknown["err"], "Command App_info not found");

    Json missing = h.call("code_strength");
    EXPECT_EQ(missing["err"],
              "invalid args `code` for command `code_strength`: command code_strength missing required key code");
    EXPECT_EQ(h.finish(), 0);
}

TEST(Host, MalformedLinesAndControlsAreAnswered) {
    testkit::TempDir dir;
    HostProcess h(dir.path());
    h.send_line("this is not json");
    Json bad = h.read_line();
    EXPECT_TRUE(bad["id"].is_null());
    EXPECT_TRUE(bad["err"].is_string());

    h.send_line(R"({"id":"a","args":{}})");
    Json nocmd = h.read_line();
    EXPECT_EQ(nocmd["id"], "a");
    EXPECT_TRUE(nocmd["err"].is_string());

    EXPECT_EQ(h.set_clock("2027-01-01T00:00:05")["ok"], nullptr);
    EXPECT_TRUE(h.set_clock("2027-13-01T00:00:05")["err"].is_string());
    EXPECT_TRUE(h.set_clock("demain")["err"].is_string());
    EXPECT_EQ(h.finish(), 0);
}

TEST(Host, RepliesToEveryCallSentBeforeTheInputEnds) {
    testkit::TempDir dir;
    HostProcess h(dir.path());
    for (int i = 1; i <= 20; ++i)
        h.send_line(R"({"id":)" + std::to_string(i) + R"(,"cmd":"app_info","args":{}})");
    int status = h.finish();
    EXPECT_EQ(status, 0);
}

TEST(Host, ASecondHostOnTheSameFolderStopsWithoutClearingIt) {
    testkit::TempDir dir;
    HostProcess first(dir.path());
    ASSERT_EQ(first.call("app_info")["err"]["code"], "locked");  // first is up and holds the folder
    std::filesystem::create_directories(dir.path() / "envoi");
    testkit::write_file(dir.path() / "envoi" / "Facture-3.pdf", "pdf");
    HostProcess second(dir.path());
    EXPECT_EQ(second.finish(), 101);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "envoi" / "Facture-3.pdf"));
}

TEST(Host, ParsesLocalInstants) {
    EXPECT_TRUE(host::parse_local_instant("2026-12-17T10:15:00").has_value());
    EXPECT_FALSE(host::parse_local_instant("2026-12-17 10:15:00").has_value());
    EXPECT_FALSE(host::parse_local_instant("2026-12-17T10:15").has_value());
    EXPECT_FALSE(host::parse_local_instant("2026-12-17T24:00:00").has_value());
    auto a = host::parse_local_instant("2026-12-17T10:15:00");
    auto b = host::parse_local_instant("2026-12-17T10:16:01");
    EXPECT_EQ(*b - *a, 61);
}

TEST(Host, TheMovableClockRunsOnFromWhereItIsSet) {
    host::MovableClock c;
    ASSERT_TRUE(c.set("2030-06-01T08:00:00"));
    auto clock = c.clock();
    auto s = clock.stamp();
    EXPECT_EQ(s.date, "2030-06-01");
    EXPECT_TRUE(s.time == "080000" || s.time == "080001");
    const auto start = *host::parse_local_instant("2030-06-01T08:00:00");
    EXPECT_GE(clock.epoch_seconds() - start, 0);
    EXPECT_LE(clock.epoch_seconds() - start, 2);
}
