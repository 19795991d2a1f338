#pragma once
// Zeros over a block of the heap, at the cost of the pages the block really
// uses.
#include <cstddef>

namespace zuvi::wipe {

// From this size on, a block's whole pages are given back rather than
// overwritten.
inline constexpr std::size_t kPagesGivenBackFrom = std::size_t{1} << 20;

// Overwrites with zeros the `n` bytes at `p`, which lie inside one block that
// malloc or `operator new` handed out (the heap or the blocks it maps: private
// anonymous memory, never a file's). A block of kPagesGivenBackFrom bytes or
// more has its whole pages dropped (MADV_DONTNEED): from then on they read as
// zeros, whether they were written, swapped out or never touched, and none is
// brought in just to be overwritten; only the partial pages at its two ends
// are written. The block stays the caller's, to use or free.
void heap_block(void* p, std::size_t n) noexcept;

}  // namespace zuvi::wipe
