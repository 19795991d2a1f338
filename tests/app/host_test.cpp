// The headless host's line protocol, through a real zuvi-host process.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "bridge.hpp"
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

namespace {
// What a line that is not a JSON object is answered.
const Json kUnreadable = Json({{"id", nullptr}, {"err", "requête illisible : une ligne JSON objet est attendue"}});

// A catalogue command with no handler yet, or empty once every one is built.
std::string unbuilt_command() {
    bridge::Registry built;
    bridge::register_all(built);
    for (const auto& c : bridge::catalogue())
        if (!built.find(c.name)) return std::string(c.name);
    return {};
}

// {"id":ID,<members>}
std::string request(long id, const std::string& members) {
    return R"({"id":)" + std::to_string(id) + "," + members + "}";
}

Json reply(long id, const char* member, Json value) {
    Json j = Json::object();
    j["id"] = id;
    j[member] = std::move(value);
    return j;
}
}  // namespace

// Replies come from the reading thread (unreadable lines, unknown and
// synchronous commands) and from the workers at the same time; each must be
// one whole line, written once.
TEST(Host, ABurstOfRequestsGetsEveryReplyWholeAndOnce) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-12-17T10:15:00");

    struct Kind {
        std::function<std::string(long)> line;
        std::function<Json(long)> expected;  // a null Json for the unreadable line, answered without its id
    };
    std::vector<Kind> kinds = {
        {[](long id) { return request(id, R"("cmd":"app_info","args":{})"); },
         [](long id) {
             return reply(id, "err", bridge::write_error_reply(bridge::error_reply_from_core(core::CoreError::locked())));
         }},
        {[](long id) { return request(id, R"("cmd":"code_strength","args":{"code":"Bleu-Cobalt-42"})"); },
         [](long id) { return reply(id, "ok", nullptr); }},
        {[](long id) { return request(id, R"("cmd":"No_such_command")"); },
         [](long id) { return reply(id, "err", "Command No_such_command not found"); }},
        {[](long id) { return "not json " + std::to_string(id); }, [](long) { return Json(); }},
    };
    if (const std::string unbuilt = unbuilt_command(); !unbuilt.empty())
        kinds.push_back({[unbuilt](long id) { return request(id, R"("cmd":")" + unbuilt + R"(")"); },
                         [unbuilt](long id) {
                             return reply(id, "err",
                                          bridge::write_error_reply(bridge::error_reply_from_core(bridge::not_available(unbuilt))));
                         }});

    constexpr long kLines = 20000;
    auto kind_of = [&](long id) -> const Kind& { return kinds[static_cast<std::size_t>(id) % kinds.size()]; };
    // All lines go in at once; the replies are read meanwhile so neither pipe stalls.
    bool sent = false;
    std::thread sender([&] {
        try {
            for (long id = 1; id <= kLines; ++id) h.send_line(kind_of(id).line(id));
            sent = true;
        } catch (const std::exception&) {
            // the host stopped reading: the checks below tell what it answered
        }
        h.close_input();
    });

    std::map<long, int> answers;
    long unreadable_replies = 0;
    std::vector<std::string> wrong;
    while (auto text = h.read_text_line()) {
        auto line = jsonio::parse(*text);
        if (!line || !line->is_object() || !line->contains("id")) {
            wrong.push_back(*text);
            continue;
        }
        if (*line == kUnreadable) {
            ++unreadable_replies;
            continue;
        }
        const Json& id = (*line)["id"];
        if (!id.is_number_integer() || id.get<long>() < 1 || id.get<long>() > kLines ||
            *line != kind_of(id.get<long>()).expected(id.get<long>())) {
            wrong.push_back(*text);
            continue;
        }
        ++answers[id.get<long>()];
    }
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(h.finish(), 0);

    long expected_unreadable = 0;
    std::vector<long> missing, doubled;
    for (long id = 1; id <= kLines; ++id) {
        if (kind_of(id).expected(id).is_null()) {
            ++expected_unreadable;
            continue;
        }
        const int n = answers.count(id) ? answers[id] : 0;
        if (n == 0) missing.push_back(id);
        if (n > 1) doubled.push_back(id);
    }
    EXPECT_EQ(unreadable_replies, expected_unreadable);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " unexpected lines, the first: " << wrong.front();
    EXPECT_TRUE(missing.empty()) << missing.size() << " ids unanswered, the first: " << missing.front();
    EXPECT_TRUE(doubled.empty()) << doubled.size() << " ids answered twice, the first: " << doubled.front();
}

TEST(Host, ARequestNestedTooDeepIsRefusedAndTheHostServesOn) {
    testkit::TempDir dir;
    HostProcess h(dir.path());
    constexpr std::size_t kDepth = 200000;
    h.send_line(R"({"id":1,"cmd":"code_strength","args":{"code":)" + std::string(kDepth, '[') +
                std::string(kDepth, ']') + "}}");
    EXPECT_EQ(h.read_line(), kUnreadable);

    Json next = h.call("code_strength", {{"code", "Bleu-Cobalt-42"}});
    EXPECT_EQ(next.dump(), R"({"id":1,"ok":null})");
    EXPECT_EQ(h.finish(), 0);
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

    // What it says on standard error, read through a shell that joins it to the output.
    const std::string command = std::string(ZUVI_HOST_BIN) + " --data-dir '" + dir.path().string() + "' 2>&1 </dev/null";
    FILE* third = ::popen(command.c_str(), "r");
    ASSERT_NE(third, nullptr);
    std::string said;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, third)) said.append(buf, n);
    const int status = ::pclose(third);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << status;
    EXPECT_EQ(said, "erreur au lancement de Talvero Zuvi: le dossier de données est utilisé par un autre processus\n");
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

// Under the usual umask, in a data folder left open to others, every folder
// and file the program writes (the store, its key file, a backup, an export,
// an exchange file, a file handed to a viewer) is the user's alone.
TEST(Host, EveryFolderAndFileUnderTheDataFolderIsPrivate) {
    namespace fs = std::filesystem;
    testkit::TempDir tmp;
    const fs::path dir = tmp.path() / "data";
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms(0755), fs::perm_options::replace);
    const mode_t before = ::umask(022);
    HostProcess h(dir, "2026-03-09T10:00:00");
    ::umask(before);
    ASSERT_TRUE(h.call("vault_create", {{"code", "Bleu-Cobalt-42"}})["ok"].is_string());
    ASSERT_TRUE(h.call("vault_confirm_create").contains("ok"));
    ASSERT_TRUE(h.call("patient_create", {{"input", {{"last_name", "Martin"}, {"first_name", "Léa"}}}}).contains("ok"));
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
             {"backup_now", Json::object()},
             {"accounting_export", {{"kind", "journal"}, {"year", 2026}, {"withNames", false}}},
             {"exchange_export", {{"passphrase", "Vert-Olive-Montagne-93"}}},
             {"billing_preview_open", {{"pdfBase64", "JVBERi0xLjQK"}}},
         }) {
        Json r = h.call(cmd, args);
        ASSERT_TRUE(r.contains("ok")) << cmd << ": " << r.dump();
    }
    std::vector<std::string> open_to_others;
    auto check = [&](const fs::path& p, fs::perms want) {
        const auto mode = fs::symlink_status(p).permissions() & fs::perms::all;
        if (mode != want) open_to_others.push_back(fmt::format("{} {:o}", p.string(), static_cast<unsigned>(mode)));
    };
    check(dir, fs::perms::owner_all);
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_directory()) {
            check(e.path(), fs::perms::owner_all);
        } else {
            ++files;
            check(e.path(), fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    EXPECT_GE(files, 8u);  // store, key file and its copy, the backup's copies, export, exchange, viewer's file
    EXPECT_TRUE(open_to_others.empty()) << fmt::format("{}", fmt::join(open_to_others, "\n"));
    EXPECT_EQ(h.finish(), 0);
}

namespace {
// Sends a request line written by hand (the page's own JSON text) and
// returns the reply to `id`, whatever came before it.
Json reply_to(HostProcess& h, long id, const std::string& line) {
    h.send_line(line);
    for (Json r = h.read_line(); !r.is_null(); r = h.read_line())
        if (r.contains("id")) {
            EXPECT_EQ(r["id"], id) << line;
            return r;
        }
    ADD_FAILURE() << "no reply to " << line;
    return Json();
}
}  // namespace

// Half a surrogate pair, as JSON.stringify writes it for a text pasted with
// one or cut inside an emoji, is stored as U+FFFD, found again by a search
// written the same way, and every reply keeps its request's id.
TEST(Host, HalfASurrogatePairIsStoredAsAReplacementCharacterAndAnsweredUnderItsId) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-03-10T10:15:00");
    ASSERT_TRUE(h.call("vault_create", {{"code", "Bleu-Cobalt-42"}})["ok"].is_string());
    ASSERT_TRUE(h.call("vault_confirm_create").contains("ok"));

    const std::string fffd = "\xEF\xBF\xBD";
    struct Shape {
        const char* what;
        std::string escaped;  // as the JSON text holds it
        std::string stored;   // as the store keeps it
        std::string first;    // a first name of its own, to find its file alone
    };
    const Shape shapes[] = {
        {"a high one alone", R"(\ud83d)", fffd, "Zoe"},
        {"a low one alone", R"(\ude00)", fffd, "Leo"},
        {"a low one before a high one", R"(\udc00\ud800)", fffd + fffd, "Ines"},
    };
    // `words` (ASCII and escapes), padded so that the search's 200th
    // character is the first half of an emoji: the cut at 200 characters
    // falls inside the pair.
    const auto at_200th = [](const std::string& words) {
        std::size_t chars = words.size();
        for (auto at = words.find("\\u"); at != std::string::npos; at = words.find("\\u", at + 6)) chars -= 5;
        return words + std::string(199 - chars, ' ') + R"(\ud83d)";
    };
    long id = 1000;
    const auto send = [&](const std::string& cmd, const std::string& args) {
        ++id;
        return reply_to(h, id, fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, cmd, args));
    };
    for (const auto& s : shapes) {
        const std::string last = "Mar" + s.escaped + "tin";
        Json made = send("patient_create", R"({"input":{"first_name":")" + s.first + R"(","last_name":")" + last + R"("}})");
        ASSERT_TRUE(made.contains("ok")) << s.what << ": " << made.dump();
        const std::string pid = made["ok"]["id"];
        EXPECT_EQ(made["ok"]["last_name"], "Mar" + s.stored + "tin") << s.what;
        EXPECT_EQ(h.call("patient_get", {{"id", pid}})["ok"]["last_name"], "Mar" + s.stored + "tin") << s.what;

        for (const std::string& query : {s.escaped + "tin " + s.first, at_200th(s.escaped + "tin " + s.first)}) {
            Json found = send("patient_list", R"({"query":")" + query + R"(","recent":false})");
            ASSERT_TRUE(found.contains("ok")) << s.what << ": " << found.dump();
            ASSERT_EQ(found["ok"].size(), 1u) << s.what << ": " << query;
            EXPECT_EQ(found["ok"][0]["id"], pid) << s.what;
        }

        Json note = send("consultation_create", R"({"patientId":")" + pid +
                                                    R"(","input":{"consultation_date":"2026-03-10","anamnesis_text":"Douleur )" +
                                                    s.escaped + R"( lombaire"}})");
        ASSERT_TRUE(note.contains("ok")) << s.what << ": " << note.dump();
        EXPECT_EQ(h.call("consultation_get", {{"id", note["ok"]["id"]}})["ok"]["anamnesis_text"],
                  "Douleur " + s.stored + " lombaire")
            << s.what;

        const std::string name = "Dr " + s.stored + " " + s.first;
        Json contact = send("contact_create", R"({"input":{"name":"Dr )" + s.escaped + " " + s.first + R"("}})");
        ASSERT_TRUE(contact.contains("ok")) << s.what << ": " << contact.dump();
        EXPECT_EQ(contact["ok"]["name"], name) << s.what;
        for (const std::string& search : {s.escaped + " " + s.first, at_200th("dr " + s.escaped + " " + s.first)}) {
            Json found = send("contact_list", R"({"search":")" + search + R"("})");
            ASSERT_TRUE(found.contains("ok")) << s.what << ": " << found.dump();
            ASSERT_EQ(found["ok"].size(), 1u) << s.what << ": " << search;
            EXPECT_EQ(found["ok"][0]["name"], name) << s.what;
        }
    }
    EXPECT_EQ(h.finish(), 0);
}

namespace {
// A loopback port whose connections the kernel completes and nobody ever
// answers: an update check there waits out its TLS time-out at each host it
// is given. Closing it resets them, and the checks then end at once.
class SilentPort {
public:
    SilentPort() {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&at), len) != 0 || listen(fd_, 64) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) != 0)
            throw std::runtime_error("no loopback port");
        port_ = ntohs(at.sin_port);
    }
    ~SilentPort() { close(); }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    std::uint16_t port() const { return port_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port_ = 0;
};
}  // namespace

// The page asks for an update check at every load; on a network that does
// not answer, each holds a handler for its time-outs (here eight hosts of
// 6 s each). A note saved behind more such checks than the host keeps
// threads for is stored and answered while they all still wait, not once
// they end (a program ended meanwhile would have lost it), also when the
// host is told to end right after it: its end waits for the calls under way.
TEST(Host, AWriteSentBehindUpdateChecksThatWaitIsStoredWhileTheyWait) {
    for (const bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "the input ends after the write" : "the host reads on");
        SilentPort silent;
        testkit::TempDir settings;
        Json hosts = Json::array();
        for (int i = 0; i < 8; ++i) hosts.push_back(fmt::format("127.0.0.1:{}", silent.port()));
        const auto config = settings.path() / "update-silent.json";
        testkit::write_file(config, Json({{"versionHosts", hosts}}).dump());

        testkit::TempDir dir;
        const std::vector<std::string> options = {"--update-config", config.string()};
        std::string patient;
        {
            HostProcess h(dir.path(), "2026-12-17T10:15:00", options);
            ASSERT_TRUE(h.call("vault_create", {{"code", "Bleu-Cobalt-42"}})["ok"].is_string());
            ASSERT_TRUE(h.call("vault_confirm_create").contains("ok"));
            Json made = h.call("patient_create", {{"input", {{"first_name", "Jeanne"}, {"last_name", "Martin"}}}});
            ASSERT_TRUE(made.contains("ok")) << made.dump();
            patient = made["ok"]["id"];

            constexpr int kChecks = 6;
            for (int i = 0; i < kChecks; ++i) h.send_line(request(100 + i, R"("cmd":"update_check","args":{})"));
            const Json note = {{"first_name", "Jeanne"}, {"last_name", "Martin"}, {"general_note", "Douleur lombaire"}};
            const Json update = {{"id", patient}, {"input", note}};
            h.send_line(Json({{"id", 200}, {"cmd", "patient_update"}, {"args", update}}).dump());
            if (ends) h.close_input();
            const auto next_reply = [&h] {
                for (Json r = h.read_line(); !r.is_null(); r = h.read_line())
                    if (r.contains("id")) return r;
                return Json();
            };
            Json saved = next_reply();
            EXPECT_EQ(saved.value("id", 0L), 200) << saved.dump();
            EXPECT_EQ(saved.value("ok", Json::object()).value("general_note", Json()), Json("Douleur lombaire"));
            if (!ends) {
                const Json get = {{"id", 201}, {"cmd", "patient_get"}, {"args", {{"id", patient}}}};
                Json read = reply_to(h, 201, get.dump());
                EXPECT_EQ(read.value("ok", Json::object()).value("general_note", Json()), Json("Douleur lombaire"));
            }

            silent.close();
            std::set<long> checks;
            for (Json r = next_reply(); !r.is_null(); r = next_reply()) {
                EXPECT_TRUE(r.contains("err")) << r.dump();
                checks.insert(r.value("id", 0L));
                if (checks.size() == kChecks) break;
            }
            EXPECT_EQ(checks, (std::set<long>{100, 101, 102, 103, 104, 105}));
            EXPECT_EQ(h.finish(), 0);
        }
        HostProcess again(dir.path(), "2026-12-17T10:20:00", options);
        ASSERT_TRUE(again.call("vault_unlock", {{"code", "Bleu-Cobalt-42"}}).contains("ok"));
        EXPECT_EQ(again.call("patient_get", {{"id", patient}})["ok"]["general_note"], "Douleur lombaire");
        EXPECT_EQ(again.finish(), 0);
    }
}
