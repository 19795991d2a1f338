#pragma once
// Is a newer version published? One small document read over HTTPS from the
// primary version host, else the fallback, and compared with ours.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "updates/config.hpp"
#include "updates/http.hpp"

namespace zuvi::update {

using Version = std::array<std::uint32_t, 3>;

struct UpdateCheck {
    std::string current;
    std::string latest;
    bool available = false;
    std::optional<std::string> notes;
};

Json check_json(const UpdateCheck& c);

// "1.2.3": three dot-separated runs of 1 to 4 ASCII digits, white space
// around allowed.
std::optional<Version> parse_version(std::string_view text);

// The exact bytes sent to a version host.
std::string version_request(std::string_view host_name);

// Reads a whole response (head and body) into the check's result.
[[nodiscard]] Result<UpdateCheck, UpdateError> read_response(std::string_view response, std::string_view current);

// Asks the configured version hosts in order; the last failure decides.
[[nodiscard]] Result<UpdateCheck, UpdateError> check(std::string_view current);

// Index of the host that answered the last successful check (0 before any).
std::size_t last_good_host();
// The download page: the root of that host.
std::string download_page();

}  // namespace zuvi::update
