// practice_store DIR CODE: writes the large practice's store
// (large_practice.hpp) into the empty folder DIR, opened by CODE, for the
// page benchmark (bench/page_lists.mjs). The key derivation is the
// program's own, so the host unlocks it as it would the practice's.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "large_practice.hpp"

using namespace zuvi;
using benchkit::must;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: practice_store DIR CODE\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const auto started = std::chrono::steady_clock::now();
    auto state = std::make_shared<CoreState>(dir, core::system_clock());
    must(core::create_vault(*state, argv[2]), "create");
    must(core::confirm_create(*state), "confirm");
    {
        auto guard = core::lock_session(*state);
        benchkit::fill_large_practice(*guard.session()->db, benchkit::large::local_today());
    }
    core::lock(*state);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("{\"built_ms\":%lld}\n", static_cast<long long>(ms.count()));
    return 0;
}
