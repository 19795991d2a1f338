#pragma once
// The loopback SMTP servers of smtp_server.py, one process per fixture: a
// throw-away authority, one port per kind of server (see PORTS there), and
// the messages they accepted, decoded by Python's own mail parser.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "testkit.hpp"

namespace zuvi::testkit {

class SmtpServers {
public:
    SmtpServers() {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            close(to_child[1]);
            close(from_child[0]);
            const std::string script = std::string(ZUVI_SOURCE_DIR) + "/tests/support/smtp_server.py";
            const std::string d = dir_.path().string();
            execl("/usr/bin/python3", "python3", script.c_str(), d.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        in_ = to_child[1];
        std::string line;
        char c;
        while (read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
        close(from_child[0]);
        if (line.empty()) throw std::runtime_error("the SMTP test servers did not start");
        info_ = Json::parse(line);
    }

    ~SmtpServers() {
        close(in_);  // the servers stop at the end of their input
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

    SmtpServers(const SmtpServers&) = delete;
    SmtpServers& operator=(const SmtpServers&) = delete;

    std::filesystem::path ca() const { return info_["ca"].get<std::string>(); }
    std::uint16_t port(const std::string& kind) const { return info_["ports"][kind].get<std::uint16_t>(); }

    // Every message accepted so far, in order of arrival. A message is on
    // disk before its sender hears that it was accepted.
    std::vector<Json> received() const {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "received"))
            if (e.path().extension() == ".json") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<Json> out;
        for (const auto& f : files) out.push_back(Json::parse(read_file(f)));
        return out;
    }

    // The raw bytes of the n-th message (from 1), as the server read them.
    std::string raw(std::size_t n) const {
        char name[16];
        std::snprintf(name, sizeof name, "%04zu.eml", n);
        return read_file(dir_.path() / "received" / name);
    }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int in_ = -1;
    Json info_;
};

}  // namespace zuvi::testkit
