/*
 * Holds the process-wide update settings behind one mutex and reads replacements for them from
 * JSON. The settings start as the built-in ones; config() hands out a copy and set_config() swaps
 * the whole value. Parsing only returns a new Config, so nothing changes until that result is
 * passed to set_config().
 */
#include "updates/config.hpp"

#include <charconv>
#include <mutex>

namespace zuvi::update {

namespace {

Config built_in() {
    Config c;
    c.version_hosts = {{"maj.talvero.fr", 443}, {"maj.talvero.eu", 443}};
    c.endpoints = {"https://maj.talvero.fr/latest.json", "https://maj.talvero.eu/latest.json"};
    c.pubkey =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTI5MUYxRDI1RkU0OUQwRgpSV1FQbmVSZjB2R1Jr"
        "ajJmRTY0djlZU29RNmVtR3kvaGNVMW50UUpzaFJVT2QvRFc0Nlg2cnJMawo=";
    return c;
}

std::mutex mutex;
Config current = built_in();

// Splits at the last colon: "localhost:8443" gives the name "localhost" and port 8443, while a
// text without a colon keeps port 443. from_chars must consume everything after the colon, so
// "a:", "a:80x", "a:0" and "a:70000" are refused.
Result<Host, std::string> host_from_text(const std::string& t) {
    Host h;
    const auto colon = t.rfind(':');
    h.name = t.substr(0, colon);
    if (colon != std::string::npos) {
        const char* first = t.data() + colon + 1;
        const char* last = t.data() + t.size();
        auto [p, ec] = std::from_chars(first, last, h.port);
        if (ec != std::errc() || p != last || h.port == 0) return err("port invalide : " + t);
    }
    if (h.name.empty()) return err("hôte vide");
    return h;
}

}  // namespace

Config config() {
    std::lock_guard lk(mutex);
    return current;
}

void set_config(Config c) {
    std::lock_guard lk(mutex);
    current = std::move(c);
}

Result<Config, std::string> config_from_json(const Json& j) {
    if (!j.is_object()) return err(std::string("un objet JSON est attendu"));
    // Starts from the built-in values, not from the ones in force, so a member left out gets its
    // built-in value even after an earlier set_config().
    Config c = built_in();
    if (j.contains("endpoints")) {
        const Json& e = j["endpoints"];
        if (!e.is_array() || e.empty()) return err(std::string("\"endpoints\" : une liste d'adresses est attendue"));
        c.endpoints.clear();
        for (const auto& u : e) {
            if (!u.is_string()) return err(std::string("\"endpoints\" : une adresse n'est pas un texte"));
            c.endpoints.push_back(u.get<std::string>());
        }
    }
    if (j.contains("pubkey")) {
        if (!j["pubkey"].is_string()) return err(std::string("\"pubkey\" : un texte est attendu"));
        // Only the type is checked here; parse_public_key() decodes the text when a package is
        // fetched.
        c.pubkey = j["pubkey"].get<std::string>();
    }
    if (j.contains("versionHosts")) {
        const Json& v = j["versionHosts"];
        if (!v.is_array() || v.empty()) return err(std::string("\"versionHosts\" : une liste d'hôtes est attendue"));
        c.version_hosts.clear();
        for (const auto& h : v) {
            if (!h.is_string()) return err(std::string("\"versionHosts\" : un hôte n'est pas un texte"));
            auto host = host_from_text(h.get<std::string>());
            if (!host) return err("\"versionHosts\" : " + host.error());
            c.version_hosts.push_back(std::move(host.value()));
        }
    }
    return c;
}

}  // namespace zuvi::update
