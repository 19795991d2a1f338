// A long run through the host: tens of thousands of random but well-formed
// requests, many in flight at once as several open pages would send them,
// from a fixed seed. No reply may be "internal" or a plain refusal of the
// arguments, every request gets exactly one reply, and the resident size
// stays flat once the store has warmed up.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "replies.hpp"
#include "testkit.hpp"

using namespace zuvi;
using testkit::code_of;
using testkit::HostProcess;

namespace {

// VmRSS or VmHWM of a process, in KiB.
long status_kib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

struct Soak {
    std::mt19937 rng{7031};
    std::vector<std::string> patients;
    int serial = 0;

    std::string pick(const std::vector<std::string>& from) { return from[rng() % from.size()]; }
    std::string some_patient() {
        if (patients.empty() || rng() % 10 == 0) return "00000000-0000-4000-8000-00000000dead";  // unknown
        return pick(patients);
    }

    // One well-formed request.
    std::pair<std::string, Json> next() {
        const std::vector<std::string> words = {"Martin", "é", "Lé", "%", "_", "o'", "ZZ", "a b c d e f"};
        switch (rng() % 20) {
            case 0:
            case 1:
                return {"patient_create",
                        {{"input", {{"first_name", "Anne"}, {"last_name", fmt::format("Soak{}", ++serial)}}}}};
            case 2: return {"patient_list", {{"query", pick(words)}}};
            case 3: return {"patient_list", {{"recent", true}}};
            case 4: return {"patient_get", {{"id", some_patient()}}};
            case 5:
                return {"consultation_create",
                        {{"patientId", some_patient()},
                         {"input", {{"consultation_date", "2026-12-17"}, {"reason", "Lombalgie"}}}}};
            case 6: return {"consultation_list", {{"patientId", some_patient()}}};
            case 7:
                return {"invoice_create",
                        {{"input",
                          {{"patient_id", some_patient()},
                           {"service_date", "2026-12-17"},
                           {"act_label", "Consultation"},
                           {"amount", rng() % 7 == 0 ? "-1" : "60"},
                           {"payment_method", "cheque"}}}}};
            case 8: return {"invoice_list", Json::object()};
            case 9: return {"appointment_list", {{"from", "2026-12-14"}, {"to", "2026-12-21"}}};
            case 10: return {"contact_list", {{"search", pick(words)}}};
            case 11: return {"template_list", Json::object()};
            case 12: return {"expense_list", {{"year", 2026}}};
            case 13: return {"accounting_report", {{"year", 2026}}};
            case 14: return {"social_table_get", {{"year", 2026}}};
            case 15: return {"fees_relations", Json::object()};
            case 16: return {"practitioner_state", Json::object()};
            case 17: return {"code_strength", {{"code", pick(words)}}};
            case 18: return {"reminder_due", Json::object()};
            default: return {"backup_status", Json::object()};
        }
    }
};

// The sanitizers slow the host several times over and hold freed memory back
// for a while: there the run is shorter and the resident size says nothing of
// leaks (LeakSanitizer checks those at the host's exit).
// GCC names a sanitizer build with a macro, clang with __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUVI_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(ZUVI_SANITIZED)
constexpr int kRequests = 5000;
constexpr bool kMeasureMemory = false;
#else
constexpr int kRequests = 20000;
constexpr bool kMeasureMemory = true;
#endif

}  // namespace

TEST(Soak, TensOfThousandsOfRequestsInFlightNeverFailInternallyAndKeepMemoryFlat) {
    constexpr std::size_t kInFlight = 24;
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-12-17T10:00:00");
    ASSERT_TRUE(h.call("vault_create", {{"code", "Bleu-Cobalt-42"}})["ok"].is_string());
    ASSERT_EQ(code_of(h.call("vault_confirm_create")), "ok");
    ASSERT_EQ(code_of(h.call("billing_profile_set", {{"input", {{"practitioner_name", "Durand"}}}})), "ok");

    Soak soak;
    std::map<long, std::string> waiting;  // id → command
    std::map<std::string, std::map<std::string, int>> outcomes;
    long id = 100;
    int sent = 0;
    long warm_kib = -1;

    auto settle_one = [&] {
        Json line = h.read_line();
        ASSERT_FALSE(line.is_null()) << "the host ended";
        if (!line.contains("id")) return;  // an event or an effect
        const auto it = waiting.find(line["id"].get<long>());
        ASSERT_NE(it, waiting.end()) << "a reply to no request, or a second one: " << line.dump();
        const std::string code = code_of(line);
        EXPECT_NE(code, "internal") << it->second << ": " << line.dump();
        EXPECT_NE(code, "plain") << it->second << ": " << line.dump();
        if (code == "ok" && it->second == "patient_create") soak.patients.push_back(line["ok"]["id"]);
        ++outcomes[it->second][code];
        waiting.erase(it);
    };

    while (sent < kRequests) {
        while (waiting.size() < kInFlight && sent < kRequests) {
            auto [cmd, args] = soak.next();
            waiting[++id] = cmd;
            h.send_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
            ++sent;
        }
        settle_one();
        if (::testing::Test::HasFatalFailure()) return;
        if (sent == kRequests / 4 && warm_kib < 0) warm_kib = status_kib(h.pid(), "VmRSS");
    }
    while (!waiting.empty()) {
        settle_one();
        if (::testing::Test::HasFatalFailure()) return;
    }

    const long end_kib = status_kib(h.pid(), "VmRSS");
    const long peak_kib = status_kib(h.pid(), "VmHWM");
    std::printf("resident: %ld KiB after a quarter, %ld KiB at the end, peak %ld KiB\n", warm_kib, end_kib, peak_kib);
    for (const auto& [cmd, codes] : outcomes) {
        std::string line = cmd + ":";
        for (const auto& [code, n] : codes) line += fmt::format(" {} {}", code, n);
        std::printf("%s\n", line.c_str());
    }
    // Flat: the last three quarters add no more than the store's page cache
    // can hold, not a leak per request.
    if (kMeasureMemory) {
        ASSERT_GT(warm_kib, 0);
        EXPECT_LT(end_kib, warm_kib + 32 * 1024);
    }
    EXPECT_EQ(h.finish(), 0);
    EXPECT_GT(soak.patients.size(), 100u);
}
