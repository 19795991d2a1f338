/*
 * Prepares the process before its window exists: it picks the data folder, probes for a usable GPU
 * node, applies the network overrides of test runs and opens the state the commands work on. The
 * shell probes and applies overrides before GTK starts, then resolves the folder and calls setup
 * on activation. setup takes the folder's lock before it finishes a restore or clears files there,
 * and returns the lock beside the state, so a second instance stays out while Started lives.
 */
#include "startup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "accounting/accounting.hpp"
#include "backups/restore.hpp"
#include "base/fsio.hpp"
#include "base/fsutil.hpp"
#include "base/json.hpp"
#include "base/net.hpp"
#include "mail/mail.hpp"
#include "updates/config.hpp"

namespace zuvi::app {

namespace fs = std::filesystem;

std::optional<fs::path> default_data_dir() {
    // An unset, empty or relative value falls through to HOME; HOME=/home/a gives
    // /home/a/.local/share/ followed by kAppId.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute())
        return fs::path(x) / kAppId;
    if (const char* h = std::getenv("HOME"); h && *h && fs::path(h).is_absolute())
        return fs::path(h) / ".local" / "share" / kAppId;
    return std::nullopt;
}

LocalStamp local_stamp() { return core::stamp_of(static_cast<std::int64_t>(std::time(nullptr))); }

bool gpu_reachable(const fs::path& dri) {
    std::error_code ec;
    // With the error_code overloads, a missing or unreadable folder ends the loop and yields false
    // instead of throwing.
    for (fs::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A render node this user may not both read and write does not count.
        if (name.rfind("renderD", 0) == 0 && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

Result<void, std::string> apply_test_network(const std::string& ca_file, const std::string& update_config) {
    if (!ca_file.empty()) {
        if (auto added = net::add_trust_anchors(ca_file); !added) return err("--ca-file : " + added.error());
    }
    if (!update_config.empty()) {
        // An unreadable file and invalid JSON both end as nullopt, hence the shared message.
        auto text = fsio::current().read_file(update_config);
        auto j = text ? jsonio::parse(text.value()) : std::nullopt;
        if (!j) return err(std::string("--update-config : fichier illisible"));
        auto cfg = update::config_from_json(*j);
        if (!cfg) return err("--update-config : " + cfg.error());
        update::set_config(std::move(cfg.value()));
    }
    return {};
}

// The -1 makes the source's destructor skip close, which would otherwise release the lock just
// handed over.
InstanceLock::InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

Result<InstanceLock, std::string> InstanceLock::acquire(const fs::path& data_dir) {
    const fs::path p = data_dir / "instance.lock";
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return err(fsutil::error_text(errno));
    // LOCK_NB fails at once instead of waiting for the holder. The kernel drops the lock with its
    // last descriptor, even after a crash, so a leftover file blocks nobody.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno.
        const int e = errno;
        ::close(fd);
        // on_activate compares against this exact text to quit quietly instead of showing the
        // failure dialog.
        if (e == EWOULDBLOCK) return err(std::string("busy"));
        return err(fsutil::error_text(e));
    }
    return InstanceLock(fd);
}

Result<Started, std::string> setup(const fs::path& data_dir, core::Clock clock) {
    // Everything written under the data folder is health data: folders 0700,
    // files 0600, including what SQLite and the web view's processes create.
    ::umask(077);
    std::error_code ec;
    if (!fsutil::create_private_dirs(data_dir, ec)) return err(fsutil::error_text(ec.value()));
    // A folder left open by an earlier version or by hand is closed again.
    if (::chmod(data_dir.c_str(), 0700) != 0) return err(fsutil::error_text(errno));
    auto lock = InstanceLock::acquire(data_dir);
    if (!lock.ok()) return err(std::move(lock.error()));
    // A restore cut short by a crash is finished before any command can read
    // a half-replaced store.
    if (auto finished = backup::finish_pending(data_dir); !finished.ok()) return err(std::move(finished.error()));
    // Files prepared for mail programs and clear-text exports never survive a restart.
    mail::clear_outbox(data_dir);
    accounting::clear_exports(data_dir);
    return Started{std::make_shared<CoreState>(data_dir, std::move(clock)), std::move(lock.value())};
}

}  // namespace zuvi::app
