#pragma once
// The headless host: the real dispatcher without a window, one JSON request
// per input line, one JSON line per reply, event or platform effect.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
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
// Unties `in`: only the writer's lock may flush `out`. Returns the process
// exit status.
int serve(const std::filesystem::path& data_dir, MovableClock& clock, std::istream& in, std::ostream& out);

}  // namespace zuvi::host
