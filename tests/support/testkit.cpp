/*
 * Gives tests throw-away folders, a fixed clock, whole-file reads and writes, and a host program
 * run as a child process over two pipes. HostProcess builds the argument list, spawn forks and
 * hands back the parent's pipe ends, and requests then travel as JSON lines. Replies are cut out
 * of one buffer and matched by id; lines passed over while waiting land in `other`. Both kinds of
 * request draw their ids from one counter. Once finish has reaped the child, the destructor has
 * just the output pipe left to close.
 */
#include "testkit.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zuvi::testkit {

TempDir::TempDir() {
    // mkdtemp writes the final name over the X's, so it needs a string it may change, and tmpl
    // holds the real path afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zuvi-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failure there instead of throwing; a throw leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

core::Clock fixed_clock(std::string date, std::string time, std::int64_t epoch) {
    return core::Clock{[date, time] { return LocalStamp{date, time}; }, [epoch] { return epoch; }};
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace zuvi::testkit

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace zuvi::testkit {

const std::filesystem::path& offline_update_config() {
    static const std::filesystem::path file = [] {
        // A loopback port bound and never listened on refuses every
        // connection, and no other program can take it while this one lives.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port asks the kernel for a free one, which getsockname then reads back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no loopback port for the update settings");
        const std::string at = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        // Static, because the file must outlive this lambda: later hosts are given the same path.
        // The folder goes when the test program exits.
        static TempDir dir;
        const auto path = dir.path() / "update-offline.json";
        write_file(path, Json{{"endpoints", {"https://" + at + "/latest.json"}}, {"versionHosts", {at}}}.dump());
        return path;
    }();
    return file;
}

Child spawn(const std::vector<std::string>& argv) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored through execv
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        // Holding the write end of its own input would keep the child from seeing end of input
        // after the parent closes it.
        close(to_child[1]);
        close(from_child[0]);
        execv(args[0], const_cast<char* const*>(args.data()));
        // Reached when execv fails. _exit skips the static destructors copied by fork, one of
        // which could delete the offline settings folder under the parent.
        _exit(127);
    }
    close(to_child[0]);
    // An open write end here would leave read_text_line waiting after the child has exited.
    close(from_child[1]);
    return Child{pid, to_child[1], from_child[0]};
}

HostProcess::HostProcess(const std::filesystem::path& data_dir, const std::string& clock,
                         const std::vector<std::string>& extra) {
    // A host that died makes send_line throw rather than end the test run.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argv = {ZUVI_HOST_BIN, "--data-dir", data_dir.string()};
    if (!clock.empty()) {
        argv.push_back("--clock");
        argv.push_back(clock);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (std::find(extra.begin(), extra.end(), "--update-config") == extra.end()) {
        argv.push_back("--update-config");
        argv.push_back(offline_update_config().string());
    }
    const Child c = spawn(argv);
    pid_ = c.pid;
    in_ = c.in;
    out_ = c.out;
}

HostProcess::~HostProcess() {
    // finish leaves -1 here, and kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
        if (in_ >= 0) close(in_);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

void HostProcess::send_line(const std::string& line) {
    std::string l = line + "\n";
    const char* p = l.data();
    std::size_t left = l.size();
    while (left > 0) {
        // A pipe may take part of the line, so the loop goes on from the first unsent byte.
        ssize_t n = write(in_, p, left);
        if (n <= 0) throw std::runtime_error("write to host failed");
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::optional<std::string> HostProcess::read_text_line() {
    while (true) {
        // One read may bring several lines or half of one. Once "a\nb\nc" is in the buffer, two
        // calls return a and b without another read, and c waits for its newline.
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

Json HostProcess::read_line() {
    auto line = read_text_line();
    if (!line) return Json(nullptr);
    return Json::parse(*line);
}

Json HostProcess::call(const std::string& cmd, const Json& args) {
    const long id = next_id_++;
    Json req = Json::object();
    req["id"] = id;
    req["cmd"] = cmd;
    req["args"] = args;
    send_line(req.dump());
    while (true) {
        Json line = read_line();
        if (line.is_null()) throw std::runtime_error("host ended before replying to " + cmd);
        if (line.contains("id") && line["id"] == id) return line;
        other.push_back(std::move(line));
    }
}

Json HostProcess::set_clock(const std::string& local) {
    const long id = next_id_++;
    Json req = Json::object();
    req["id"] = id;
    req["control"] = "clock";
    req["value"] = local;
    send_line(req.dump());
    while (true) {
        Json line = read_line();
        if (line.is_null()) throw std::runtime_error("host ended");
        if (line.contains("id") && line["id"] == id) return line;
        other.push_back(std::move(line));
    }
}

void HostProcess::close_input() {
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
}

int HostProcess::finish() {
    // A host still waiting for input would not exit, and waitpid would block. Output left in the
    // pipe can still be read afterwards.
    close_input();
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zuvi::testkit
