#pragma once
// The loopback SMTP servers of smtp_server.py, one process per fixture: a
// throw-away authority, one port per kind of server (see PORTS there), and
// the messages they accepted, decoded by Python's own mail parser.
#include <fmt/format.h>
#include <openssl/sha.h>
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

// The SHA-256 of some bytes in lower-case hexadecimal, as the servers report
// the attachments they received.
inline std::string sha256_hex(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    std::string out;
    for (unsigned char c : d) out += fmt::format("{:02x}", c);
    return out;
}

class SmtpServers {
public:
    SmtpServers() {
        const Child c = spawn({"/usr/bin/python3", std::string(ZUVI_SOURCE_DIR) + "/tests/support/smtp_server.py",
                               dir_.path().string()});
        pid_ = c.pid;
        in_ = c.in;
        std::string line;
        char ch;
        while (read(c.out, &ch, 1) == 1 && ch != '\n') line += ch;
        close(c.out);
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
