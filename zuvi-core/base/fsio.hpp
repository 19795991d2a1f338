#pragma once
// The file operations behind the key file, the lock-out file and the
// backups, behind one seam so tests can make a write fail halfway, fill the
// disk or refuse a rename or a flush, and check that the previous file
// survives.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace zuvi::fsio {

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // The whole content of a file.
    virtual Result<std::string, std::error_code> read_file(const std::filesystem::path& p) = 0;
    // Creates or truncates `p` with mode 0600, writes all of `data`, flushes
    // it to the storage device and closes it. On failure the file may hold a
    // part of `data`.
    virtual std::error_code write_file_synced(const std::filesystem::path& p, std::string_view data) = 0;
    // Moves `from` onto `to`, replacing it in one step.
    virtual std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Copies `from` onto `to` (mode 0600, flushed), replacing it.
    virtual std::error_code copy_over(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual std::error_code remove_file(const std::filesystem::path& p) = 0;
    // Flushes a folder's entries (names created, renamed or removed in it) to
    // the storage device, so that they survive a power cut.
    virtual std::error_code sync_dir(const std::filesystem::path& dir) = 0;
};

// The machine's file system.
FileSystem& real();
// The file system in use: real() unless a test installed another one.
FileSystem& current();

// Installs `fs` as current() for the lifetime of the object (tests only; not
// meant to be nested across threads).
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& fs);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* previous_;
};

// Passes every call to real() except those matching a rule, which fail with
// the rule's error. A Write rule first writes `after_bytes` bytes for real
// (a write cut off midway); a Copy rule likewise leaves a partial copy; a
// Sync rule writes or copies everything, then fails the file's flush.
// Every call is recorded, failed or not, in the order made.
class FaultyFileSystem final : public FileSystem {
public:
    enum class Op { Read, Write, Sync, Rename, Copy, Remove, SyncDir };
    struct Rule {
        Op op;
        std::string file_name;  // matched against the target's file name; empty matches all
        int error;              // errno value, e.g. ENOSPC
        std::size_t after_bytes = 0;
    };
    // One call: `op` names the method (Write and Copy include their flush, so
    // Sync never appears), `target` the file or folder it acts on, `from`
    // the source of a Rename or a Copy.
    struct Call {
        Op op;
        std::filesystem::path target;
        std::filesystem::path from;
    };

    void fail(Op op, std::string file_name, int error, std::size_t after_bytes = 0);
    void clear();
    std::vector<Call> calls();

    Result<std::string, std::error_code> read_file(const std::filesystem::path& p) override;
    std::error_code write_file_synced(const std::filesystem::path& p, std::string_view data) override;
    std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) override;
    std::error_code copy_over(const std::filesystem::path& from, const std::filesystem::path& to) override;
    std::error_code remove_file(const std::filesystem::path& p) override;
    std::error_code sync_dir(const std::filesystem::path& dir) override;

private:
    std::optional<Rule> match(Op op, const std::filesystem::path& p);
    void record(Op op, const std::filesystem::path& target, const std::filesystem::path& from = {});
    std::mutex mutex_;
    std::vector<Rule> rules_;
    std::vector<Call> calls_;
};

// A process-wide mutex for one purpose ("vault", "lockout", ...) in one
// folder; the same folder and purpose always give the same mutex.
std::mutex& folder_mutex(std::string_view purpose, const std::filesystem::path& dir);

}  // namespace zuvi::fsio
