#pragma once
// Shared by the benchmarks that go through the dispatcher: an open store in
// a fresh temporary folder, filled once by the benchmark, and calls waited
// for as the page waits for its promise.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "bridge.hpp"
#include "vault/store.hpp"

namespace zuvi::benchkit {

class QuietPlatform final : public platform::Platform {
public:
    Result<void, std::string> open_path(const std::filesystem::path&) override { return {}; }
    Result<void, std::string> reveal_path(const std::filesystem::path&) override { return {}; }
    Result<void, std::string> open_url(const std::string&) override { return {}; }
    void emit(const std::string&, const Json&) override {}
};

// Set-up failures end the program: a benchmark of a half-filled store means nothing.
template <class R>
void must(const R& r, const char* what) {
    if (!r.ok()) {
        std::fprintf(stderr, "bench setup failed: %s\n", what);
        std::abort();
    }
}
inline void must(const Result<std::uint64_t, DbError>& r, const char* what) {
    if (!r.ok()) {
        std::fprintf(stderr, "bench setup failed: %s: %s\n", what, db::error_message(r.error()).c_str());
        std::abort();
    }
}

struct OpenPractice {
    QuietPlatform platform;
    std::filesystem::path dir;
    std::shared_ptr<CoreState> state;
    std::unique_ptr<bridge::Dispatcher> dispatcher;

    // A new store (fast key derivations) in the temporary folder `folder`;
    // `fill` runs once on it under the session lock, as the titulaire.
    OpenPractice(const std::string& folder, const std::function<void(const Db&)>& fill)
        : dir(std::filesystem::temp_directory_path() / folder) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        state = std::make_shared<CoreState>(dir, core::system_clock());
        state->vault.kdf = KdfParams{1024, 1, 1};
        must(core::create_vault(*state, "Bleu-Cobalt-42"), "create");
        must(core::confirm_create(*state), "confirm");
        {
            auto guard = core::lock_session(*state);
            fill(*guard.session()->db);
        }
        dispatcher = std::make_unique<bridge::Dispatcher>(state, platform);
    }
    ~OpenPractice() {
        dispatcher.reset();
        core::lock(*state);
        std::filesystem::remove_all(dir);
    }
    OpenPractice(const OpenPractice&) = delete;
    OpenPractice& operator=(const OpenPractice&) = delete;

    bridge::Reply call(std::string_view name, const Json& args) {
        std::promise<bridge::Reply> p;
        auto f = p.get_future();
        dispatcher->dispatch(name, args, [&p](bridge::Reply r) { p.set_value(std::move(r)); });
        return f.get();
    }
};

}  // namespace zuvi::benchkit
