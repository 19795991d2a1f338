// Every block the program frees is overwritten first: a freed block goes
// back to the allocator's lists with its content, and a core dump or a later
// read of the heap would find codes, passwords and medical texts there long
// after the store was locked. glibc's own fill-on-free (M_PERTURB) skips the
// blocks it keeps per thread, so the wiping is done here, before `free`.
//
// Linked into the desktop program and the host only, as an object library:
// the replacements of `operator delete` below apply to the whole process,
// the C++ libraries included.
#include <curl/curl.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <unicode/uclean.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/wipe.hpp"
#include "platform/memory.hpp"

#ifndef ZUVI_SANITIZED
// glibc's own entries, under the names it exports beside malloc and free:
// `free` and `realloc` themselves are replaced below.
extern "C" {
void __libc_free(void* p);
void* __libc_malloc(std::size_t n);
void* __libc_realloc(void* p, std::size_t n);
}
#endif

namespace zuvi::platform {

namespace {

void free_plain(void* p) noexcept {
#ifndef ZUVI_SANITIZED
    __libc_free(p);
#else
    std::free(p);
#endif
}

void* malloc_plain(std::size_t n) noexcept {
#ifndef ZUVI_SANITIZED
    return __libc_malloc(n);
#else
    return std::malloc(n);
#endif
}

void* realloc_plain(void* p, std::size_t n) noexcept {
#ifndef ZUVI_SANITIZED
    return __libc_realloc(p, n);
#else
    return std::realloc(p, n);
#endif
}

void free_wiped(void* p) noexcept {
    if (!p) return;
    wipe::heap_block(p, malloc_usable_size(p));
    free_plain(p);
}

// A block freed with the size it was asked for: nothing wrote past that size
// (the rest is the allocator's slack, as zero as the last free left it).
// Only `operator delete` uses it, which the sanitizer builds keep as theirs.
[[maybe_unused]] void free_wiped(void* p, std::size_t asked) noexcept {
    if (!p) return;
    wipe::heap_block(p, asked);
    free_plain(p);
}

// glibc maps a large block on its own and gives it back to the kernel when
// it is freed; its size word, just before the block, then carries bit 1 and
// the mapping's size. Such a block grows by moving its pages (mremap), or is
// copied and unmapped: either way nothing of it stays in the process. Known
// only once `learn_mapped_blocks` has seen both kinds of block as described.
bool g_mapped_known = false;

bool mapped_on_its_own(void* p) noexcept {
    if (!g_mapped_known) return false;
    std::size_t word;
    std::memcpy(&word, reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) - sizeof word), sizeof word);
    return (word & 2) != 0 && (word & ~std::size_t{7}) == malloc_usable_size(p) + 2 * sizeof(std::size_t);
}

void learn_mapped_blocks() noexcept {
    // The sanitizers' allocator has no glibc header to read: there, every growth moves.
#ifndef ZUVI_SANITIZED
    // Larger than any threshold glibc maps from, so always mapped; the small
    // one never is. Neither is written.
    void* small = malloc_plain(64);
    void* large = malloc_plain(std::size_t{64} << 20);
    if (small && large) {
        g_mapped_known = true;
        g_mapped_known = !mapped_on_its_own(small) && mapped_on_its_own(large);
    }
    free_plain(small);
    free_plain(large);
#endif
}

// A block grows where it is when it has room (its usable size) or when it is
// mapped on its own; any other growth moves it to a new block, and the old
// one is wiped before it goes back to the allocator, which a plain realloc
// would hand back unwiped. One that shrinks stays where it is.
void* realloc_wiped(void* p, std::size_t n) noexcept {
    if (!p) return malloc_plain(n);
    if (n == 0) {
        free_wiped(p);
        return nullptr;
    }
    const std::size_t have = malloc_usable_size(p);
    if (n <= have) return p;
    if (mapped_on_its_own(p)) return realloc_plain(p, n);
    void* q = malloc_plain(n);
    if (!q) return nullptr;
    std::memcpy(q, p, have);
    free_wiped(p);
    return q;
}

// ---- SQLite: the decrypted pages of the store's cache, rows, statements
void* sqlite_malloc(int n) { return std::malloc(static_cast<std::size_t>(n)); }
void sqlite_free(void* p) { free_wiped(p); }
void* sqlite_realloc(void* p, int n) { return realloc_wiped(p, static_cast<std::size_t>(n)); }
int sqlite_size(void* p) { return static_cast<int>(malloc_usable_size(p)); }
int sqlite_roundup(int n) { return (n + 7) & ~7; }
int sqlite_init(void*) { return SQLITE_OK; }
void sqlite_shutdown(void*) {}

// ---- ICU: the UTF-16 copies of codes and texts it normalises
void* U_CALLCONV icu_malloc(const void*, size_t n) { return std::malloc(n); }
void* U_CALLCONV icu_realloc(const void*, void* p, size_t n) { return realloc_wiped(p, n); }
void U_CALLCONV icu_free(const void*, void* p) { free_wiped(p); }

// ---- OpenSSL: cipher contexts and the decrypted buffers of its callers' keys
void* ssl_malloc(size_t n, const char*, int) { return std::malloc(n); }
void* ssl_realloc(void* p, size_t n, const char*, int) { return realloc_wiped(p, n); }
void ssl_free(void* p, const char*, int) { free_wiped(p); }

// ---- libcurl: its copies of the SMTP account's password and of the mails
void* curl_malloc(size_t n) { return std::malloc(n); }
void curl_free(void* p) { free_wiped(p); }
void* curl_realloc(void* p, size_t n) { return realloc_wiped(p, n); }
char* curl_strdup(const char* s) {
    const std::size_t n = std::strlen(s) + 1;
    auto* c = static_cast<char*>(std::malloc(n));
    if (c) std::memcpy(c, s, n);
    return c;
}
void* curl_calloc(size_t count, size_t size) { return std::calloc(count, size); }

}  // namespace

Result<void, std::string> wipe_freed_memory() {
    learn_mapped_blocks();
    static const sqlite3_mem_methods methods = {sqlite_malloc, sqlite_free,   sqlite_realloc, sqlite_size,
                                                sqlite_roundup, sqlite_init,  sqlite_shutdown, nullptr};
    // SQLCipher wraps whatever methods are set when SQLite starts.
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK) return err(std::string("SQLite"));
    UErrorCode status = U_ZERO_ERROR;
    u_setMemoryFunctions(nullptr, icu_malloc, icu_realloc, icu_free, &status);
    if (U_FAILURE(status)) return err(std::string("ICU"));
    if (CRYPTO_set_mem_functions(ssl_malloc, ssl_realloc, ssl_free) != 1) return err(std::string("OpenSSL"));
    // libcurl starts OpenSSL here, hence after its hooks; the later
    // curl_global_init of the network code only counts one more user.
    if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, curl_malloc, curl_free, curl_realloc, curl_strdup, curl_calloc) !=
        CURLE_OK)
        return err(std::string("libcurl"));
    return {};
}

}  // namespace zuvi::platform

// ---- the C heap of every library: GLib, GTK and WebKit in the desktop
// program (whose own allocator then hands its blocks to these), libargon2's
// memory and whatever else calls free() by its name. The libraries above
// reach it too, wiped once.
#ifndef ZUVI_SANITIZED
extern "C" void free(void* p) noexcept { zuvi::platform::free_wiped(p); }
extern "C" void* realloc(void* p, std::size_t n) noexcept { return zuvi::platform::realloc_wiped(p, n); }
#endif

// ---- the C++ heap: std::string, containers, JSON values, Asio's handlers
#ifndef ZUVI_SANITIZED
void operator delete(void* p) noexcept { zuvi::platform::free_wiped(p); }
void operator delete[](void* p) noexcept { zuvi::platform::free_wiped(p); }
void operator delete(void* p, std::size_t n) noexcept { zuvi::platform::free_wiped(p, n); }
void operator delete[](void* p, std::size_t n) noexcept { zuvi::platform::free_wiped(p, n); }
void operator delete(void* p, std::align_val_t) noexcept { zuvi::platform::free_wiped(p); }
void operator delete[](void* p, std::align_val_t) noexcept { zuvi::platform::free_wiped(p); }
void operator delete(void* p, std::size_t n, std::align_val_t) noexcept { zuvi::platform::free_wiped(p, n); }
void operator delete[](void* p, std::size_t n, std::align_val_t) noexcept { zuvi::platform::free_wiped(p, n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { zuvi::platform::free_wiped(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { zuvi::platform::free_wiped(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { zuvi::platform::free_wiped(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    zuvi::platform::free_wiped(p);
}
#endif
