/*
 * Reads, writes, copies, renames and removes whole files through POSIX calls, turning errno into
 * error codes. Callers go through current(), an atomic pointer that starts at the one
 * RealFileSystem and that ScopedFileSystem swaps for its lifetime. FaultyFileSystem records a
 * call, looks for a matching rule, then returns the rule's error, runs the real write helper with
 * a cut or a failing flush, or forwards to the real object. folder_mutex stands apart: it finds a
 * lock by purpose and folder, and the caller does the locking.
 */
#include "base/fsio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>

namespace zuvi::fsio {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Must run straight after the failed call: a close() in between may overwrite errno, which is why
// the error paths below take the code first and clean up afterwards.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Creates or truncates `p` for writing with mode 0600.
int open_private(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fd;
    // An existing file keeps its old mode through O_TRUNC.
    if (::fchmod(fd, 0600) != 0) {
        // The caller reads errno once it sees -1, so fchmod's value is carried across close().
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

std::error_code write_all(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // write() may take fewer bytes than asked. If 4096 of 10000 go through, the next turn
        // starts at data + 4096 with 5904 left.
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            // A signal came before any byte was written, so the same piece is tried again.
            if (errno == EINTR) continue;
            return last_error();
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Flushes and closes `fd`, or closes it with `sync_errno` (a failing flush).
std::error_code sync_and_close(int fd, int sync_errno = 0) {
    std::error_code ec;
    if (sync_errno != 0)
        ec = std::error_code(sync_errno, std::generic_category());
    else if (::fsync(fd) != 0)
        ec = last_error();
    // The descriptor is released even when the flush failed, and the earlier error wins over one
    // from close().
    if (::close(fd) != 0 && !ec) ec = last_error();
    return ec;
}

// Writes through one descriptor: create or truncate, 0600, all bytes, fsync,
// close. `limit`/`cut_errno` simulate a device that gives up after `limit`
// bytes; `sync_errno` a failing flush.
std::error_code write_synced(const fs::path& p, std::string_view data, std::size_t limit = kNoLimit, int cut_errno = 0,
                             int sync_errno = 0) {
    const int fd = open_private(p);
    if (fd < 0) return last_error();
    // With a limit, at most `limit` bytes reach the file before the failure.
    if (auto ec = write_all(fd, data.data(), std::min(limit, data.size()))) {
        ::close(fd);
        return ec;
    }
    // A limit makes the call fail even when it exceeds the data: with limit 10 and 4 bytes, all 4
    // are written and cut_errno is still returned. This path does not flush.
    if (limit != kNoLimit) {
        ::close(fd);
        return std::error_code(cut_errno, std::generic_category());
    }
    return sync_and_close(fd, sync_errno);
}

// Copies in pieces: a database file need not fit in memory twice.
std::error_code copy_synced(const fs::path& from, const fs::path& to) {
    // The source is opened first, so a missing one leaves `to` untouched. Once open_private(to)
    // succeeds the old content is gone, and a later failure leaves a partial copy.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return last_error();
    const int out = open_private(to);
    if (out < 0) {
        const auto ec = last_error();
        ::close(in);
        return ec;
    }
    std::error_code ec;
    static constexpr std::size_t kPiece = 1 << 16;
    std::unique_ptr<char[]> buf(new char[kPiece]);
    for (;;) {
        const ssize_t n = ::read(in, buf.get(), kPiece);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = last_error();
            break;
        }
        if (n == 0) break;
        if ((ec = write_all(out, buf.get(), static_cast<std::size_t>(n)))) break;
    }
    ::close(in);
    if (ec) {
        ::close(out);
        return ec;
    }
    return sync_and_close(out);
}

std::error_code sync_folder(const fs::path& dir) {
    // The parent path of a bare name such as "a.txt" is empty, which stands for the working
    // folder.
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::error_code ec;
    // A file system that cannot flush folders has nothing to flush there.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) ec = last_error();
    ::close(fd);
    return ec;
}

// Has no data members, so the single g_real serves several threads without a lock of its own.
class RealFileSystem final : public FileSystem {
public:
    Result<std::string, std::error_code> read_file(const fs::path& p) override {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return err(last_error());
        std::string out;
        char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                const auto ec = last_error();
                ::close(fd);
                return err(ec);
            }
            // Zero bytes means end of file; an empty file thus gives an empty string, not an
            // error.
            if (n == 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return out;
    }

    std::error_code write_file_synced(const fs::path& p, std::string_view data) override {
        return write_synced(p, data);
    }

    std::error_code rename_over(const fs::path& from, const fs::path& to) override {
        // rename() replaces `to` atomically, but only within one file system. Across two it fails
        // with EXDEV, and there is no fallback to a copy.
        if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
        // The rename is done either way; a failed flush here changes nothing
        // the caller could act on.
        (void)sync_folder(to.parent_path());
        return {};
    }

    std::error_code copy_over(const fs::path& from, const fs::path& to) override { return copy_synced(from, to); }

    std::error_code remove_file(const fs::path& p) override {
        if (::unlink(p.c_str()) != 0) return last_error();
        return {};
    }

    std::error_code sync_dir(const fs::path& dir) override { return sync_folder(dir); }
};

RealFileSystem g_real;
std::atomic<FileSystem*> g_current{&g_real};

}  // namespace

FileSystem& real() { return g_real; }
FileSystem& current() { return *g_current.load(); }

// Only the address of `fs` is kept, so it must outlive this object. The destructor puts back what
// exchange() returned, hence nested scopes must end in reverse order.
ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : previous_(g_current.exchange(&fs)) {}
ScopedFileSystem::~ScopedFileSystem() { g_current.store(previous_); }

void FaultyFileSystem::fail(Op op, std::string file_name, int error, std::size_t after_bytes) {
    std::lock_guard lock(mutex_);
    rules_.push_back(Rule{op, std::move(file_name), error, after_bytes});
}

// Only the rules go; the recorded calls stay.
void FaultyFileSystem::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

std::vector<FaultyFileSystem::Call> FaultyFileSystem::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FaultyFileSystem::record(Op op, const fs::path& target, const fs::path& from) {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{op, target, from});
}

// Rules are tried in the order added; the first match wins and stays in force until clear(). Only
// the last path component is compared, so a rule for "k" matches both "/a/k" and "/b/k". The rule
// is returned by copy because the lock is released on return.
std::optional<FaultyFileSystem::Rule> FaultyFileSystem::match(Op op, const fs::path& p) {
    std::lock_guard lock(mutex_);
    for (const auto& r : rules_)
        if (r.op == op && (r.file_name.empty() || r.file_name == p.filename().string())) return r;
    return std::nullopt;
}

Result<std::string, std::error_code> FaultyFileSystem::read_file(const fs::path& p) {
    record(Op::Read, p);
    if (auto r = match(Op::Read, p)) return err(std::error_code(r->error, std::generic_category()));
    return g_real.read_file(p);
}

std::error_code FaultyFileSystem::write_file_synced(const fs::path& p, std::string_view data) {
    record(Op::Write, p);
    // A Write rule takes precedence over a Sync rule for the same file. With after_bytes 3,
    // writing "abcdef" leaves "abc" on disk.
    if (auto r = match(Op::Write, p)) return write_synced(p, data, r->after_bytes, r->error);
    if (auto r = match(Op::Sync, p)) return write_synced(p, data, kNoLimit, 0, r->error);
    return g_real.write_file_synced(p, data);
}

std::error_code FaultyFileSystem::rename_over(const fs::path& from, const fs::path& to) {
    record(Op::Rename, to, from);
    // The rule is matched against the destination's name, and on a match nothing is moved.
    if (auto r = match(Op::Rename, to)) return std::error_code(r->error, std::generic_category());
    return g_real.rename_over(from, to);
}

std::error_code FaultyFileSystem::copy_over(const fs::path& from, const fs::path& to) {
    record(Op::Copy, to, from);
    // Loads the whole source because write_synced takes one buffer. If the source cannot be read,
    // its own error is returned instead of the rule's, and `to` is not opened.
    auto copy_failing = [&](std::size_t limit, int cut_errno, int sync_errno) -> std::error_code {
        auto content = g_real.read_file(from);
        if (!content) return content.error();
        return write_synced(to, *content, limit, cut_errno, sync_errno);
    };
    if (auto r = match(Op::Copy, to)) return copy_failing(r->after_bytes, r->error, 0);
    if (auto r = match(Op::Sync, to)) return copy_failing(kNoLimit, 0, r->error);
    return g_real.copy_over(from, to);
}

std::error_code FaultyFileSystem::remove_file(const fs::path& p) {
    record(Op::Remove, p);
    if (auto r = match(Op::Remove, p)) return std::error_code(r->error, std::generic_category());
    return g_real.remove_file(p);
}

std::error_code FaultyFileSystem::sync_dir(const fs::path& dir) {
    record(Op::SyncDir, dir);
    if (auto r = match(Op::SyncDir, dir)) return std::error_code(r->error, std::generic_category());
    return g_real.sync_dir(dir);
}

std::mutex& folder_mutex(std::string_view purpose, const fs::path& dir) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::error_code ec;
    // Makes different spellings share one key: links and ".." are resolved as far as the path
    // exists, so the folder need not exist yet.
    fs::path key = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    if (ec) key = dir.lexically_normal();
    if (!key.has_filename()) key = key.parent_path();  // "a/b/" and "a/b" are one folder
    std::string name(purpose);
    // A path cannot contain a NUL, so it separates the parts: "ab" with "c" and "a" with "bc" stay
    // different keys.
    name.push_back('\0');
    name += key.string();
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[name];
    // The map owns the mutex through a pointer and no entry is erased, so the returned reference
    // stays valid while others are added. registry_mutex covers the lookup only.
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

}  // namespace zuvi::fsio
