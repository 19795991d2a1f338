#pragma once
// What the commands ask of the desktop: open or show files, open addresses,
// send events to the page. The desktop shell launches them through the
// process runner (platform/process.hpp); the headless host only reports them.
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace zuvi::platform {

class Platform {
public:
    virtual ~Platform() = default;
    // Opens a file with its default program.
    [[nodiscard]] virtual Result<void, std::string> open_path(const std::filesystem::path& file) = 0;
    // Shows a file selected in the file manager (or its folder).
    [[nodiscard]] virtual Result<void, std::string> reveal_path(const std::filesystem::path& file) = 0;
    // Opens an http(s) or mailto: address with the user's program.
    [[nodiscard]] virtual Result<void, std::string> open_url(const std::string& url) = 0;
    // Sends an event to the page; may be called from any thread.
    virtual void emit(const std::string& event, const Json& payload) = 0;
    // Starts the verified update's helper (absolute path, argument list) and
    // ends the program: true when it is ending, false where it keeps running.
    [[nodiscard]] virtual Result<bool, std::string> start_update(const std::filesystem::path& helper,
                                                                 const std::vector<std::string>& args) {
        (void)helper;
        (void)args;
        return err(std::string("l'installation n'est pas prise en charge ici"));
    }
};

}  // namespace zuvi::platform
