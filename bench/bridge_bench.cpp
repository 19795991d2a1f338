// Round trip of one command through the dispatcher, in process.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "bridge.hpp"
#include "host.hpp"

using namespace zuvi;

namespace {

class QuietPlatform final : public platform::Platform {
public:
    Result<void, std::string> open_path(const std::filesystem::path&) override { return {}; }
    Result<void, std::string> reveal_path(const std::filesystem::path&) override { return {}; }
    Result<void, std::string> open_url(const std::string&) override { return {}; }
    void emit(const std::string&, const Json&) override {}
};

struct Fixture {
    QuietPlatform platform;
    std::shared_ptr<CoreState> state =
        std::make_shared<CoreState>(std::filesystem::temp_directory_path(), core::system_clock());
    bridge::Dispatcher dispatcher{state, platform};
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// code_strength answers inside the dispatch call: name lookup, argument
// reading, the policy and the reply.
void BM_CodeStrength(benchmark::State& s) {
    auto& f = fixture();
    const Json args = {{"code", "Bleu-Cobalt-42"}};
    for (auto _ : s) {
        bridge::Reply out;
        f.dispatcher.dispatch("code_strength", args, [&](bridge::Reply r) { out = std::move(r); });
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CodeStrength)->Repetitions(5)->ReportAggregatesOnly(true);

// A common command through both pools and the session lock (the store is
// locked, so the frame answers "locked").
void BM_WorkerFrameRoundTrip(benchmark::State& s) {
    auto& f = fixture();
    std::mutex m;
    std::condition_variable cv;
    for (auto _ : s) {
        bool done = false;
        f.dispatcher.dispatch("app_info", Json::object(), [&](bridge::Reply) {
            std::lock_guard lk(m);
            done = true;
            cv.notify_one();
        });
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return done; });
    }
}
BENCHMARK(BM_WorkerFrameRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace
