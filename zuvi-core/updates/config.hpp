#pragma once
// Where updates come from and which key signs them. Fixed at build time; a
// test may point it at servers of its own before anything is asked (the
// host's --update-config; the desktop program's only with --automation).
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace zuvi::update {

struct Host {
    std::string name;
    std::uint16_t port = 443;
};

struct Config {
    // The version document's hosts, primary first.
    std::vector<Host> version_hosts;
    // The release manifests ("https://…/latest.json"), primary first.
    std::vector<std::string> endpoints;
    // Base64 of the two-line minisign public-key file.
    std::string pubkey;
};

// The configuration in force (the built-in one until replaced).
Config config();
// Replaces it for the rest of the process.
void set_config(Config c);

// Reads {"endpoints":[…],"pubkey":"…","versionHosts":["name[:port]",…]};
// a missing member keeps the built-in value. The error says what is wrong.
[[nodiscard]] Result<Config, std::string> config_from_json(const Json& j);

}  // namespace zuvi::update
