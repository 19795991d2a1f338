#pragma once
// The headless host: the real dispatcher without a window, one JSON request
// per input line, one JSON line per reply, event or platform effect.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "base/core.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"

namespace zuvi::host {

// A clock that runs from a chosen instant and can be moved. Thread-safe.
class MovableClock {
public:
    // Starts at the system time.
    MovableClock();
    // "YYYY-MM-DDTHH:MM:SS" in local time; false when the text is not one.
    bool set(std::string_view local);
    core::Clock clock();

private:
    std::int64_t now() const;
    mutable std::mutex mutex_;
    std::optional<std::int64_t> base_epoch_;  // none: system time
    std::int64_t base_steady_ = 0;
};

// Parses "YYYY-MM-DDTHH:MM:SS" as local time into epoch seconds.
std::optional<std::int64_t> parse_local_instant(std::string_view text);

// Writes whole lines to one stream from any thread.
class LineWriter {
public:
    explicit LineWriter(std::ostream& out) : out_(out) {}
    void write(const Json& line);
    // A line already written as JSON text, without its newline.
    void write_text(std::string_view line);

private:
    std::mutex mutex_;
    std::ostream& out_;
};

// One direction of a file descriptor, buffered, for the host's standard
// input or output: requests and replies carry codes and medical texts, so
// the buffer keeps none once used. The input buffer is overwritten before
// each read (what the reader took is gone by the time it waits for more);
// the output buffer after each flush. Each instance is used by one thread
// at a time (the writer's lock for the output).
class WipingFdBuf final : public std::streambuf {
public:
    enum class Direction { In, Out };
    WipingFdBuf(int fd, Direction d);
    ~WipingFdBuf() override;  // writes out what is left, then wipes
    WipingFdBuf(const WipingFdBuf&) = delete;
    WipingFdBuf& operator=(const WipingFdBuf&) = delete;

protected:
    int_type underflow() override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    bool write_all(const char* p, std::size_t n);
    bool drain();
    int fd_;
    std::array<char, 16 * 1024> buf_{};
};

// Reports what the desktop would launch as {"effect":KIND,"args":[...]} lines.
class ReportingPlatform final : public platform::Platform {
public:
    explicit ReportingPlatform(LineWriter& w) : w_(w) {}
    Result<void, std::string> open_path(const std::filesystem::path& file) override;
    Result<void, std::string> reveal_path(const std::filesystem::path& file) override;
    Result<void, std::string> open_url(const std::string& url) override;
    void emit(const std::string& event, const Json& payload) override;
    Result<bool, std::string> start_update(const std::filesystem::path& helper,
                                           const std::vector<std::string>& args) override;

private:
    LineWriter& w_;
};

// Serves requests from `in` until its end, then waits for every reply.
// Unties `in`: only the writer's lock may flush `out`. Each line read is
// wiped once handled, with what its handling left on this thread's stack.
// Returns the process exit status.
int serve(const std::filesystem::path& data_dir, MovableClock& clock, std::istream& in, std::ostream& out);

}  // namespace zuvi::host
