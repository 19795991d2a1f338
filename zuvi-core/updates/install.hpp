#pragma once
// Our own updater: the release manifest, the package download into a
// private folder and its signature check. Starting the helper that swaps
// the application folder is the platform's.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updates/config.hpp"

namespace zuvi::update {

struct InstallFailure {
    enum class Kind {
        Unreachable,  // no usable manifest, or a transfer that failed
        Signature,    // the package does not verify with our key
        Other,        // everything else, told by `text`
    };
    Kind kind = Kind::Other;
    std::string text;
};

// The message the page shows for a failure.
std::string install_message(const InstallFailure& f);

// The manifest's platform key of this build.
inline constexpr const char* kPlatform = "linux-x86_64";

struct Release {
    std::string version;
    std::string url;
    std::string signature;  // the text of the .minisig file
};

// One endpoint's manifest body. `usable` tells whether it has the shape of
// a manifest (a version, and a URL and signature text for every platform);
// a usable one announcing no version newer than `current` gives none.
[[nodiscard]] Result<std::optional<Release>, InstallFailure> read_manifest(std::string_view body, std::string_view current,
                                                                          bool& usable);

// The first usable manifest of the configured endpoints, in order; none
// when it announces no version newer than `current`.
[[nodiscard]] Result<std::optional<Release>, InstallFailure> find_release(const Config& cfg, std::string_view current);

struct Package {
    std::filesystem::path folder;  // private (0700), holding only the package
    std::filesystem::path file;
    std::string sha256;  // lower-case hex
};

// Called for each chunk received: its length and the announced size.
using OnChunk = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

// Downloads the release's package into a new private folder under `under`
// and verifies its signature and signed version with the configured key.
// The folder is gone again on any failure.
[[nodiscard]] Result<Package, InstallFailure> fetch_package(const Config& cfg, const Release& r,
                                                            const std::filesystem::path& under, const OnChunk& on_chunk);

// The application folder this program runs from, and its update helper.
std::filesystem::path application_folder();
std::filesystem::path helper_program();

// Fails when the application folder cannot be replaced by this user.
[[nodiscard]] Result<void, InstallFailure> check_folder_writable(const std::filesystem::path& folder);

}  // namespace zuvi::update
