#pragma once
// One request and its whole response over TLS: the minimal HTTP/1.1 client
// of the version check. The server's certificate and name are verified
// against the system's trust store (plus the process's added anchors); no
// signal is raised when the peer goes away.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updates/config.hpp"

namespace zuvi::update {

enum class UpdateError { Unreachable, Unreadable };

// The text the user reads.
const char* error_message(UpdateError e);

// Connects (first resolved address, 6-second time-outs), sends `request`
// whole, then reads until the server closes. Unreachable when no byte came
// back; Unreadable once more than `cap` bytes arrived.
[[nodiscard]] Result<std::string, UpdateError> exchange(const Host& host, std::string_view request, std::size_t cap);

}  // namespace zuvi::update
