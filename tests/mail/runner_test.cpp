// The process runner of the platform layer and the Outlook hand-off built on
// it, against small stand-in programs that record what they were given:
// the argument list taken literally, the input whole, a session and process
// group of their own, none of our descriptors, the timed kill of a program
// that never ends (its whole group), and no zombie left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mail/outlook.hpp"
#include "platform/mail_transport.hpp"
#include "platform/process.hpp"
#include "testkit.hpp"

using namespace zuvi;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A /bin/sh program written into `dir`.
fs::path stand_in(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path p = dir / name;
    testkit::write_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
}

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Waits (bounded) until `file` exists: a started program writes it.
bool appears(const fs::path& file) {
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(file);
}

// The state letter of a process ('Z' for a zombie), or 0 when it is gone.
char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return 0;
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Waits (bounded) until a process no longer runs; true when it is gone
// entirely or only a zombie some other parent must reap.
bool ended(pid_t pid, bool zombie_allowed) {
    for (int i = 0; i < 500; ++i) {
        const char s = state_of(pid);
        if (s == 0 || (zombie_allowed && s == 'Z')) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

pid_t pid_in(const fs::path& file) { return static_cast<pid_t>(std::stol(testkit::read_file(file))); }

}  // namespace

TEST(ProcessRunner, ArgumentsAreTakenLiterallyAndTheInputWhole) {
    testkit::TempDir d;
    const fs::path out = d.path() / "out";
    const fs::path prog = stand_in(d.path(), "record",
                                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() +
                                       ".args'\ncat > '" + out.string() + ".in'\nexit 7\n");
    const std::vector<std::string> args = {"un mot", "$(touch " + (d.path() / "pwned").string() + ")", "a;b|c",
                                           "'\"", "*"};
    // Larger than a pipe's buffer: written in pieces as the program reads.
    std::string input(300'000, 'x');
    input += "\nfin";
    auto r = platform::run({prog, args, input}, 10s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->kind, platform::Ended::Kind::Exited);
    EXPECT_EQ(r->code, 7);
    EXPECT_EQ(lines_of(out.string() + ".args"), args);
    EXPECT_EQ(testkit::read_file(out.string() + ".in"), input);
    EXPECT_FALSE(fs::exists(d.path() / "pwned"));

    // Only absolute paths, and no search of PATH.
    EXPECT_FALSE(platform::run({"sh", {"-c", "true"}, std::nullopt}, 1s).ok());
    EXPECT_FALSE(platform::run({d.path() / "missing", {}, std::nullopt}, 1s).ok());
    EXPECT_FALSE(platform::launch("xdg-open", {"https://exemple.fr"}).ok());
}

TEST(ProcessRunner, OwnSessionNoInheritedDescriptorsNoInput) {
    testkit::TempDir d;
    const fs::path out = d.path() / "out";
    // A descriptor of ours that would be inherited without care.
    const int leaky = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(leaky, 3);
    const fs::path prog = stand_in(
        d.path(), "where",
        "cut -d' ' -f1,5,6 /proc/$$/stat > '" + out.string() + "'\n" +
            "if [ -e /proc/$$/fd/" + std::to_string(leaky) + " ]; then echo leaked >> '" + out.string() + "'; fi\n" +
            "cat >> '" + out.string() + "'\n");
    auto r = platform::run({prog, {}, std::nullopt}, 10s);
    ::close(leaky);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->code, 0);
    // pid, process group, session: all the same number, not ours.
    std::istringstream ids(testkit::read_file(out));
    long pid = 0, group = 0, session = 0;
    ids >> pid >> group >> session;
    EXPECT_EQ(group, pid);
    EXPECT_EQ(session, pid);
    EXPECT_NE(group, static_cast<long>(::getpgrp()));
    EXPECT_EQ(lines_of(out).size(), 1u);  // nothing leaked, nothing read from /dev/null
}

TEST(ProcessRunner, AProgramThatNeverEndsIsKilledWithItsGroupAndReaped) {
    testkit::TempDir d;
    const fs::path pids = d.path() / "pids";
    const fs::path prog = stand_in(d.path(), "forever",
                                   "sleep 1000 &\necho $! > '" + pids.string() + ".child'\necho $$ > '" +
                                       pids.string() + ".self'\nwhile :; do sleep 1; done\n");
    auto r = platform::run({prog, {}, std::nullopt}, 1s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->kind, platform::Ended::Kind::TimedOut);
    ASSERT_TRUE(appears(pids.string() + ".self"));
    const pid_t self = pid_in(pids.string() + ".self");
    const pid_t child = pid_in(pids.string() + ".child");
    // Ours is reaped already: no zombie, nothing left to wait for.
    EXPECT_EQ(state_of(self), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(self, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // The group's other member was killed too (its parent is no longer us).
    EXPECT_TRUE(ended(child, true));
}

TEST(ProcessRunner, ALaunchedProgramRunsOnAndIsReapedWhenItEnds) {
    testkit::TempDir d;
    const fs::path pid_file = d.path() / "pid";
    const fs::path prog =
        stand_in(d.path(), "viewer", "echo $$ > '" + pid_file.string() + ".tmp'\nmv '" + pid_file.string() +
                                         ".tmp' '" + pid_file.string() + "'\nexec sleep 1000\n");
    ASSERT_TRUE(platform::launch(prog, {"mailto:a@b.fr"}).ok());
    ASSERT_TRUE(appears(pid_file));
    const pid_t pid = pid_in(pid_file);
    // Not waited for, not killed: it runs on in its own group.
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_NE(state_of(pid), 0);
    EXPECT_NE(state_of(pid), 'Z');
    // When it ends, nothing of it stays behind.
    ASSERT_EQ(::kill(-pid, SIGTERM), 0);
    EXPECT_TRUE(ended(pid, false));

    const fs::path quick = stand_in(d.path(), "quick",
                                    "echo $$ > '" + pid_file.string() + ".t'\nmv '" + pid_file.string() + ".t' '" +
                                        pid_file.string() + ".q'\n");
    ASSERT_TRUE(platform::launch(quick, {}).ok());
    ASSERT_TRUE(appears(pid_file.string() + ".q"));
    EXPECT_TRUE(ended(pid_in(pid_file.string() + ".q"), false));
}

TEST(OutlookRunner, HandsTheScriptAndTheMailToPowerShell) {
    testkit::TempDir d;
    const fs::path out = d.path() / "ps";
    const std::string record = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() +
                               ".args'\ncat > '" + out.string() + ".in'\n";
    const mail::OutgoingMail m{"anne@exemple.fr", "Votre facture", "Bonjour,\n<b>&</b>",
                               d.path() / "envoi" / "un dossier" / "Facture-2026-000001.pdf"};

    const fs::path ok = stand_in(d.path(), "powershell-ok", record + "exit 0\n");
    auto r = platform::run_outlook_script(ok, m);
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(lines_of(out.string() + ".args"), mail::outlook_arguments());
    EXPECT_EQ(testkit::read_file(out.string() + ".in"), mail::outlook_payload(m));

    const fs::path refused = stand_in(d.path(), "powershell-fails", record + "exit 1\n");
    EXPECT_FALSE(platform::run_outlook_script(refused, m).ok());

    const fs::path stuck = stand_in(d.path(), "powershell-stuck", record + "while :; do sleep 1; done\n");
    EXPECT_FALSE(platform::run_outlook_script(stuck, m, 300ms).ok());

    EXPECT_FALSE(platform::run_outlook_script(d.path() / "absent" / "powershell.exe", m).ok());
}
