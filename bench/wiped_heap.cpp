// The benchmarks run with freed memory wiped, as the desktop program and
// the host do (app/platform/memory.hpp): set before main, so before any
// library the hooks concern has allocated.
#include <cstdio>
#include <cstdlib>

#include "platform/memory.hpp"

namespace {
const bool wiping = [] {
    if (auto installed = zuvi::platform::wipe_freed_memory(); !installed) {
        std::fprintf(stderr, "bench: %s refused the wiping hooks\n", installed.error().c_str());
        std::abort();
    }
    return true;
}();
}  // namespace
