#pragma once
// The loopback HTTPS servers of update_server.py, one process per fixture:
// a throw-away authority, the servers "primary", "fallback" and "othername"
// (a certificate for another name), each answering a path with the raw
// response the test wrote for it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "testkit.hpp"

namespace zuvi::testkit {

// A Python script started on a folder of its own that prints one JSON line
// when ready and stops when its standard input closes.
class ScriptServer {
public:
    explicit ScriptServer(const std::string& script) {
        const Child c = spawn({"/usr/bin/python3", std::string(ZUVI_SOURCE_DIR) + "/tests/support/" + script,
                               dir_.path().string()});
        pid_ = c.pid;
        in_ = c.in;
        std::string line;
        char ch;
        while (read(c.out, &ch, 1) == 1 && ch != '\n') line += ch;
        close(c.out);
        if (line.empty()) throw std::runtime_error(script + " did not start");
        info_ = Json::parse(line);
    }
    ~ScriptServer() {
        close(in_);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

protected:
    TempDir dir_;
    Json info_;

private:
    pid_t pid_ = -1;
    int in_ = -1;
};

class UpdateServers : public ScriptServer {
public:
    UpdateServers() : ScriptServer("update_server.py") {}

    std::filesystem::path ca() const { return info_["ca"].get<std::string>(); }
    std::uint16_t port(const std::string& server) const { return info_["ports"][server].get<std::uint16_t>(); }
    std::string url(const std::string& server, const std::string& path) const {
        return "https://localhost:" + std::to_string(port(server)) + "/" + path;
    }

    // The raw response `server` gives for "/path"; removing it gives a 404.
    void answer(const std::string& server, const std::string& path, const std::string& raw) const {
        write_file(dir_.path() / server / (path + ".http"), raw);
    }
    void forget(const std::string& server, const std::string& path) const {
        std::filesystem::remove(dir_.path() / server / (path + ".http"));
    }
    // A 200 response with a Content-Length header.
    static std::string ok(const std::string& body, const std::string& type = "application/json") {
        return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    // The request heads `server` read, in order.
    std::vector<std::string> requests(const std::string& server) const {
        std::vector<std::string> out;
        const auto log = dir_.path() / server / "requests.log";
        if (!std::filesystem::exists(log)) return out;
        const std::string text = read_file(log);
        std::size_t at = 0;
        while (at < text.size()) {
            const auto nl = text.find('\n', at);
            out.push_back(Json::parse(text.substr(at, nl - at))["raw"].get<std::string>());
            at = nl + 1;
        }
        return out;
    }

};

}  // namespace zuvi::testkit
