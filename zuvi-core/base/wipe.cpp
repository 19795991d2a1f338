/*
 * Clears a heap block by dropping the whole pages of a large one and zeroing its edges, and by
 * overwriting every byte of a small one or when madvise fails.
 */
#include "base/wipe.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace zuvi::wipe {

void heap_block(void* p, std::size_t n) noexcept {
    if (!p || n == 0) return;
    if (n >= kPagesGivenBackFrom) {
        static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(p);
        // Rounds inward, so no page shared with a neighbouring block is dropped: with 4096-byte
        // pages, 1 MiB at address 5000 gives first 8192 and last 1052672.
        const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
        const std::uintptr_t last = (begin + n) & ~(page - 1);
        if (first < last && madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0) {
            explicit_bzero(p, first - begin);
            explicit_bzero(reinterpret_cast<void*>(last), begin + n - last);
            return;
        }
    }
    explicit_bzero(p, n);
}

}  // namespace zuvi::wipe
