// WebKit's allocator keeps what it frees, and the UI process holds the page's
// messages, their replies and the text of the field being typed: here it
// takes its blocks from malloc instead, whose frees are wiped
// (platform/memory.hpp). WebKit reads `Malloc` as its libraries start, before
// `main`, so the program starts itself again with it once, from the one hook
// that runs before their initialisers (`.preinit_array`, which can hand an
// environment on but not change its own). The web and network processes,
// started later without it (`hand_on`), keep WebKit's allocator: the one holds
// the page only until the store closes, then goes; the other never sees a
// message. A `Malloc` the user set stands; a start again that fails goes on
// as it is.
#include "webkit_heap.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace zuvi::app::webkit_heap {

namespace {

constexpr const char kMalloc[] = "Malloc=1";
constexpr const char kMarkName[] = "ZUVI_WEBKIT_ON_MALLOC";
constexpr const char kMark[] = "ZUVI_WEBKIT_ON_MALLOC=1";
constexpr std::size_t kMostVariables = 2048;

void start_again_on_malloc(int, char** argv, char** envp) {
    std::size_t n = 0;
    for (; envp[n]; ++n) {
        if (std::strncmp(envp[n], "Malloc=", 7) == 0 || std::strcmp(envp[n], kMark) == 0) return;
        if (n == kMostVariables) return;
    }
    // By its path, which keeps the process's name.
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return;
    path[length] = '\0';
    static char* env[kMostVariables + 3];
    for (std::size_t i = 0; i < n; ++i) env[i] = envp[i];
    env[n] = const_cast<char*>(kMalloc);
    env[n + 1] = const_cast<char*>(kMark);
    env[n + 2] = nullptr;
    execve(path, argv, env);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const start_again)(int, char**, char**) = start_again_on_malloc;

}  // namespace

void hand_on() {
    if (!std::getenv(kMarkName)) return;
    unsetenv("Malloc");
    unsetenv(kMarkName);
}

}  // namespace zuvi::app::webkit_heap
