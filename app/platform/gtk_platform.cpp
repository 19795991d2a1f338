/*
 * Connects the program to the desktop: files and addresses open through xdg-open, the file manager
 * is asked over D-Bus to select a file, and events reach the page as JavaScript. Work that touches
 * the application or the web view is passed to the main context, so emit and start_update may be
 * called from other threads. The view pointer is read only there.
 */
#include "platform/gtk_platform.hpp"

#include <gio/gio.h>

#include <memory>

#include "platform/process.hpp"

namespace zuvi::platform {

namespace {

constexpr const char* kXdgOpen = "/usr/bin/xdg-open";

// The argument is one list item, never read by a shell.
Result<void, std::string> xdg_open(const std::string& arg) { return launch(kXdgOpen, {arg}); }

std::string file_uri(const std::filesystem::path& p) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

}  // namespace

Result<void, std::string> GtkPlatform::open_path(const std::filesystem::path& file) {
    return xdg_open(file_uri(file));
}

Result<void, std::string> GtkPlatform::reveal_path(const std::filesystem::path& file) {
    // The freedesktop file-manager interface selects the file; without it,
    // open the folder that holds it.
    GError* error = nullptr;
    // One error variable serves both calls, because the second is made only if the first succeeded
    // and left it unset.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
        const std::string uri = file_uri(file);
        // The format below reads this as a C array of strings, so it must end with a null pointer.
        const gchar* uris[] = {uri.c_str(), nullptr};
        // Blocks the calling thread for up to 3000 ms while waiting for the reply.
        GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems",
                                                  g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  3000, nullptr, &error);
        g_object_unref(bus);
        if (r) {
            g_variant_unref(r);
            return {};
        }
    }
    // Reached without a bus or without a reply; in both cases the error is discarded and the
    // folder is opened instead.
    g_clear_error(&error);
    return xdg_open(file_uri(file.parent_path()));
}

Result<void, std::string> GtkPlatform::open_url(const std::string& url) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0 && url.rfind("mailto:", 0) != 0)
        return err(std::string("adresse refusée"));
    return xdg_open(url);
}

Result<bool, std::string> GtkPlatform::start_update(const std::filesystem::path& helper,
                                                    const std::vector<std::string>& args) {
    if (!helper.is_absolute()) return err(std::string("programme de mise à jour introuvable"));
    // Launched before the quit is requested, so a helper that fails to start leaves the
    // application running.
    auto started = launch(helper, args);
    if (!started.ok()) return err(std::move(started.error()));
    // The helper waits for this process to end before it touches the folder.
    g_main_context_invoke(
        nullptr,
        [](gpointer) -> gboolean {
            if (GApplication* app = g_application_get_default()) g_application_quit(app);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    // Says that the helper started, not that the update succeeded.
    return true;
}

void GtkPlatform::emit(const std::string& event, const Json& payload) {
    // Carries the event to the main thread. It holds a bare pointer to the platform object, which
    // must therefore outlive any event still queued.
    struct Pending {
        GtkPlatform* self;
        std::string script;
    };
    Json detail = Json::object();
    detail["event"] = event;
    detail["payload"] = payload;
    // The page listens for this DOM event; the JSON text is a literal, not code.
    auto* p = new Pending{this, "window.dispatchEvent(new CustomEvent('zuvi-event', {detail: " +
                                    detail.dump(-1, ' ', true, Json::error_handler_t::replace) + "}));"};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            // Takes ownership back, so the event is freed even when there is no view to receive
            // it.
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            if (p->self->view_)
                webkit_web_view_evaluate_javascript(p->self->view_, p->script.c_str(),
                                                    static_cast<gssize>(p->script.size()), nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
            return G_SOURCE_REMOVE;
        },
        p);
}

}  // namespace zuvi::platform
