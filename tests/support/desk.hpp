#pragma once
// An open practice with the real dispatcher in front of it: calls go through
// the catalogue, the argument reading, the task and blocking pools and the
// session lock, as the page's calls do, while the test can still reopen the
// store as another practitioner and move the clock (`today`, `time`).
#include <future>
#include <memory>
#include <string>

#include "bridge.hpp"
#include "practice.hpp"

namespace zuvi::testkit {

class SilentPlatform final : public platform::Platform {
public:
    Result<void, std::string> open_path(const std::filesystem::path&) override { return {}; }
    Result<void, std::string> reveal_path(const std::filesystem::path&) override { return {}; }
    Result<void, std::string> open_url(const std::string&) override { return {}; }
    void emit(const std::string&, const Json&) override {}
};

struct Desk : Practice {
    SilentPlatform platform;
    std::unique_ptr<bridge::Dispatcher> dispatcher;

    explicit Desk(std::string day) : Practice(std::move(day)) {
        dispatcher = std::make_unique<bridge::Dispatcher>(st, platform);
    }
    ~Desk() { dispatcher.reset(); }

    // One call, waited for.
    bridge::Reply call(const std::string& name, Json args = Json::object()) {
        std::promise<bridge::Reply> p;
        auto f = p.get_future();
        dispatcher->dispatch(name, std::move(args), [&p](bridge::Reply r) { p.set_value(std::move(r)); });
        return as_value(f.get());
    }

    // A result written as JSON text is read back as the value the page gets;
    // text that does not parse stays Written and fails code_of's "ok".
    static bridge::Reply as_value(bridge::Reply r) {
        if (r.kind != bridge::Reply::Kind::Written) return r;
        auto v = jsonio::parse(r.text);
        return v ? bridge::Reply::ok(std::move(*v)) : r;
    }

    // "ok", the error reply's code, or "plain" for the bridge's own texts.
    static std::string code_of(const bridge::Reply& r) {
        switch (r.kind) {
            case bridge::Reply::Kind::Ok: return "ok";
            case bridge::Reply::Kind::Written: return "unparsed";
            case bridge::Reply::Kind::Error: return r.value.value("code", "");
            case bridge::Reply::Kind::Text: return "plain";
        }
        return {};
    }
    static std::string message_of(const bridge::Reply& r) {
        if (r.kind == bridge::Reply::Kind::Text) return r.text;
        if (r.kind == bridge::Reply::Kind::Error) return r.value.value("message", "");
        return {};
    }
};

}  // namespace zuvi::testkit
