#pragma once
// What the program lets go of keeps no code, password or medical text: every
// freed block is overwritten with zeros first, and a thread that handled a
// request overwrites the stack it used and its vector registers, where the
// last texts copied stay until something else takes their place.
#include <cstddef>
#include <string>

#include "base/result.hpp"

namespace zuvi::platform {

// Makes SQLite (SQLCipher), ICU, OpenSSL and libcurl overwrite each block
// with zeros before they free it, as the program's own `operator delete`,
// `free` and `realloc` do (app/platform/freed_memory.cpp, linked into the
// desktop program and the host, which both call this). Call it first thing in `main`, on one
// thread, before any of these libraries has run: each takes its hooks only
// before its first allocation. Error: the library that refused them.
// Sanitizer builds keep the sanitizers' own `operator delete` and `free`.
[[nodiscard]] Result<void, std::string> wipe_freed_memory();

// Overwrites the stack below the caller, what the calls made by this unit
// of work left there, and the vector registers. Call it on the thread that
// handled a request or a reply, once it is done with it and holds no lock.
void scrub_thread() noexcept;

// The part of the stack that `scrub_thread` overwrites below its caller:
// sending a mail over TLS, the deepest request, reaches 72 KiB below the
// worker's frame; the others stay under 20 KiB.
inline constexpr std::size_t kScrubbedStackBytes = 128 * 1024;

}  // namespace zuvi::platform
