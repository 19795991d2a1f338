#pragma once
// Starting other programs. Every program is named by a fixed absolute path
// and given an argument list (no shell, no search of PATH), runs in a
// session and process group of its own with standard output and error on
// /dev/null and none of our other descriptors, and is always reaped: no
// zombie is left behind.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zuvi::platform {

struct ProgramCall {
    std::filesystem::path program;     // absolute
    std::vector<std::string> args;     // after the program's own name
    std::optional<std::string> input;  // written whole to a pipe; without it, /dev/null
};

struct Ended {
    enum class Kind { Exited, Signalled, TimedOut };
    Kind kind = Kind::Exited;
    int code = 0;  // the exit code, or the signal
};

// How often a waited program is asked whether it ended.
inline constexpr std::chrono::milliseconds kPollInterval{100};

// Starts the program, writes its input and closes the pipe, then asks at
// once whether it ended and again after each pause of kPollInterval. When
// it is still running more than `limit` after the input was written (or the
// writing itself takes longer than `limit`), its whole process group is
// killed and reaped. Fails when it cannot be started or its input could not
// be written.
[[nodiscard]] Result<Ended, std::string> run(const ProgramCall& call, std::chrono::milliseconds limit);

// Starts the program with its input on /dev/null and returns as soon as it
// runs, without waiting for it or ever killing it: a launcher such as
// xdg-open may keep the user's mail program or browser in its group. A
// thread of its own reaps it when it ends. Fails when it cannot be started.
[[nodiscard]] Result<void, std::string> launch(const std::filesystem::path& program,
                                               const std::vector<std::string>& args);

}  // namespace zuvi::platform
