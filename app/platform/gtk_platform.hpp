#pragma once
// The desktop's platform layer: xdg-open started by the process runner, the
// file manager over D-Bus, and events to the page through the web view
// (main thread).
#include <webkit2/webkit2.h>

#include "platform/platform.hpp"

namespace zuvi::platform {

class GtkPlatform final : public Platform {
public:
    Result<void, std::string> open_path(const std::filesystem::path& file) override;
    Result<void, std::string> reveal_path(const std::filesystem::path& file) override;
    Result<void, std::string> open_url(const std::string& url) override;
    // Posts to the main thread; dropped while no page is shown.
    void emit(const std::string& event, const Json& payload) override;
    // Launches the helper, then quits the application (exit code 0).
    Result<bool, std::string> start_update(const std::filesystem::path& helper,
                                           const std::vector<std::string>& args) override;

    // Set and cleared on the main thread.
    void set_view(WebKitWebView* view) { view_ = view; }

private:
    WebKitWebView* view_ = nullptr;
};

}  // namespace zuvi::platform
