#pragma once
// Shared test helpers: temporary folders and a fixed clock.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/core.hpp"

namespace zuvi::testkit {

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A clock standing still at the given local stamp and epoch seconds.
core::Clock fixed_clock(std::string date, std::string time, std::int64_t epoch = 1700000000);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

}  // namespace zuvi::testkit

#include <sys/types.h>

#include <optional>
#include <vector>

#include "base/json.hpp"

namespace zuvi::testkit {

// A started program with its standard input and output on pipes.
struct Child {
    pid_t pid = -1;
    int in = -1;   // the child's standard input
    int out = -1;  // the child's standard output
};
// Starts the program at the absolute path argv[0] with `argv`; throws when
// it cannot.
Child spawn(const std::vector<std::string>& argv);

// Update settings whose servers are a closed loopback port: what every host
// a test starts checks against unless the test gives its own.
const std::filesystem::path& offline_update_config();

// A running zuvi-host process on a data folder, spoken to line by line.
class HostProcess {
public:
    // `clock`: "YYYY-MM-DDTHH:MM:SS" or empty for the system time; `extra`:
    // further options (such as --ca-file PATH). Without "--update-config" in
    // `extra` the host checks for updates on `offline_update_config()`, so no
    // test reaches beyond this machine.
    explicit HostProcess(const std::filesystem::path& data_dir, const std::string& clock = {},
                         const std::vector<std::string>& extra = {});
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Sends one request and returns its reply line ({"id","ok"} or {"id","err"});
    // lines without an id (events, effects) met on the way are kept in `other`.
    Json call(const std::string& cmd, const Json& args = Json::object());
    // Moves the host's clock.
    Json set_clock(const std::string& local);
    void send_line(const std::string& line);
    // The next line, or a null Json at end of output.
    Json read_line();
    // The next line as written, or nothing at end of output.
    std::optional<std::string> read_text_line();
    // Ends the input: the host answers what it has read, then exits.
    void close_input();
    // Closes the input and waits; returns the exit status.
    int finish();
    // The host's process id, to read its /proc entries.
    pid_t pid() const { return pid_; }

    std::vector<Json> other;

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    long next_id_ = 1;
};

}  // namespace zuvi::testkit
