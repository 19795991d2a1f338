#pragma once
// What every connection that leaves the process shares: one libcurl set-up
// (peer and host name verified, TLS 1.2 or newer, never a proxy, never
// verbose output) and the process's trust anchors, which a test may extend
// with a throw-away authority (the host's --ca-file; the desktop program's
// only together with --automation).
#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace zuvi::net {

struct EasyDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Adds the certificates of a PEM file to the trust anchors of every TLS
// connection opened afterwards, on top of the system's store; verification
// stays on. Call before the first connection. Fails with a short text when
// the file cannot be read or holds no certificate.
[[nodiscard]] Result<void, std::string> add_trust_anchors(const std::filesystem::path& pem_file);

// Puts the added anchors into a TLS context's store, on top of whatever it
// holds; false when the store refuses one. For connections made without
// libcurl.
[[nodiscard]] bool add_trust_anchors_to(void* ssl_ctx);

// A new libcurl handle with the shared settings applied, or none when
// libcurl cannot make one or refuses a setting. Safe from any thread; the
// library is initialised once, on first use.
EasyHandle new_handle();

}  // namespace zuvi::net
