#pragma once
// The setup step shared by the desktop program and the headless host.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/core.hpp"
#include "base/result.hpp"

namespace zuvi::app {

inline constexpr const char* kAppId = "app.talvero.zuvi";
inline constexpr const char* kProductName = "Talvero Zuvi";
// What a start that fails writes on standard error, before ": " and the reason.
inline constexpr const char* kLaunchFailed = "erreur au lancement de Talvero Zuvi";

// $XDG_DATA_HOME (or ~/.local/share) joined with the application id; nothing
// when neither variable gives an absolute folder.
std::optional<std::filesystem::path> default_data_dir();

// The local date and time now; throws InvariantViolation when the clock is
// outside the years 0 to 9999.
LocalStamp local_stamp();

// Holds an exclusive lock on the data folder for the life of the process,
// so a second process never clears the first one's folders.
class InstanceLock {
public:
    InstanceLock(InstanceLock&&) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();
    // Fails with "busy" when another process holds it, or with why (fsutil::error_text).
    static Result<InstanceLock, std::string> acquire(const std::filesystem::path& data_dir);

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

struct Started {
    std::shared_ptr<CoreState> state;
    InstanceLock lock;
};

// Tests only: trusts the authority of the PEM file `ca_file` on top of the
// system's and replaces the update settings with those of the JSON file
// `update_config`; an empty path is left alone. Call before any connection.
// The error names the option at fault ("--ca-file : …").
[[nodiscard]] Result<void, std::string> apply_test_network(const std::string& ca_file,
                                                           const std::string& update_config);

// Desktop program: true when a GPU render node ("renderD…") under `dri`
// (normally /dev/dri) can be opened for reading and writing. Without one,
// OpenGL is Mesa's software rasteriser.
bool gpu_reachable(const std::filesystem::path& dri);

// Sets the process's umask to 077 (every later file 0600, folder 0700, in
// this process and the programs it starts), creates the data folder (0700,
// with missing parents) and makes it 0700 whatever it was, takes the instance
// lock, empties "envoi" and "exports" and builds CoreState with empty slots.
// Error: "busy" when another instance holds the folder, else why it cannot
// serve, in French (fsutil::error_text, or the restore's own text).
[[nodiscard]] Result<Started, std::string> setup(const std::filesystem::path& data_dir, core::Clock clock);

}  // namespace zuvi::app
