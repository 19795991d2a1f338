#include "window_life.hpp"

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "native_controls.hpp"
#include "platform/assets.hpp"
#include "startup.hpp"

namespace zuvi::app::window_life {

namespace {

// A page that ends again this soon after being reloaded would only end again.
constexpr gint64 kReloadGuardUs = 10 * G_USEC_PER_SEC;
// Long enough for the page to send its saves; a save sent is finished by the
// program before it exits even when its answer comes after this wait.
constexpr guint kFlushWaitMs = 2000;
constexpr const char* kFlushScript = "return window.zuviFlushSaves ? window.zuviFlushSaves() : null;";
// Sends what the forms hold and answers, as a text, what the lock screens and
// the next opening must show (never a code nor a record's content).
constexpr const char* kHandOverScript = "return window.zuviHandOver ? window.zuviHandOver() : null;";
// A page that does not answer within this time is replaced all the same.
constexpr guint kHandOverWaitMs = 10000;
constexpr const char* kReloadedQuery = "?rechargee";
constexpr const char* kHandedOverQuery = "?verrou=";
constexpr const char* kEndedAgain =
    "La fenêtre s'est arrêtée plusieurs fois de suite : fermez Talvero Zuvi puis rouvrez-le.";
constexpr std::string_view kMarkPrefix = "/assets/logo-mark-";

}  // namespace

struct Watch {
    GtkWindow* window = nullptr;  // null once destroyed
    WebKitWebView* view = nullptr;
    std::string start_uri;
    gint64 reloaded_at = 0;  // monotonic time of the last reload after an end; 0: none yet
    bool closing = false;    // the page was asked for its saves
    bool may_close = false;  // it answered, or the wait ran out
    guint flush_timer = 0;
    // Pages loaded in the view so far: a replacement or a reload starts the next.
    std::uint64_t page = 0;
    int awaited = 0;         // answers the current page awaits that it shows after a lock
    bool replacing = false;  // the store closed: the page goes once those are in
    bool handing_over = false;
    guint hand_over_timer = 0;
};

namespace {

// Each signal, timer and call holds the watch for as long as it may run.
gpointer hold(const WatchRef& w) { return new WatchRef(w); }
const WatchRef& held(gpointer data) { return *static_cast<WatchRef*>(data); }
void release(gpointer data) { delete static_cast<WatchRef*>(data); }
void release_closure(gpointer data, GClosure*) { release(data); }

void close_now(const WatchRef& w) {
    if (w->may_close || !w->window) return;
    w->may_close = true;
    if (w->flush_timer != 0) g_source_remove(w->flush_timer);
    w->flush_timer = 0;
    gtk_widget_destroy(GTK_WIDGET(w->window));
}

void on_flushed(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<WatchRef> w(static_cast<WatchRef*>(data));
    GError* error = nullptr;
    // A page without the function, or without a process, closes all the same.
    if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(v);
    g_clear_error(&error);
    close_now(*w);
}

gboolean on_flush_timeout(gpointer data) {
    const WatchRef& w = held(data);
    w->flush_timer = 0;
    close_now(w);
    return G_SOURCE_REMOVE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    const WatchRef& w = held(data);
    if (w->may_close) return FALSE;
    if (w->closing) return TRUE;  // already waiting for the page
    w->closing = true;
    webkit_web_view_call_async_javascript_function(w->view, kFlushScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_flushed, hold(w));
    w->flush_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kFlushWaitMs, on_flush_timeout, hold(w), release);
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    const WatchRef& w = held(data);
    if (w->flush_timer != 0) g_source_remove(w->flush_timer);
    w->flush_timer = 0;
    if (w->hand_over_timer != 0) g_source_remove(w->hand_over_timer);
    w->hand_over_timer = 0;
    w->window = nullptr;
    w->view = nullptr;
}

void say_ended_again(const WatchRef& w) {
    GtkWidget* dialog = native_controls::message_dialog(w->window, GTK_MESSAGE_ERROR, kEndedAgain, nullptr);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void stop_replacing(const WatchRef& w) {
    if (w->hand_over_timer != 0) g_source_remove(w->hand_over_timer);
    w->hand_over_timer = 0;
    w->replacing = false;
    w->handing_over = false;
}

// The next page in a process of its own: it shows, from its address, what the
// page that held the session handed over, and never held the session itself.
void replace_page(const WatchRef& w, const gchar* handed_over) {
    stop_replacing(w);
    if (!w->window || w->closing) return;  // the close asked for the saves and ends the page
    ++w->page;
    w->awaited = 0;
    std::string uri = w->start_uri;
    if (handed_over && *handed_over) {
        gchar* escaped = g_uri_escape_string(handed_over, nullptr, FALSE);
        uri += kHandedOverQuery;
        uri += escaped;
        g_free(escaped);
    }
    // Ends the process at once (its memory goes with it); the signal it
    // sends is not an end to recover from.
    webkit_web_view_terminate_web_process(w->view);
    webkit_web_view_load_uri(w->view, uri.c_str());
}

// This process's JavaScript heap holds the strings of the page's messages
// and of their replies until it is collected, and its frees are wiped
// (app/webkit_heap.cpp). WebKit has no public call to collect it: the
// one its own tests use is looked up, and without it the heap goes when
// WebKit lets the idle context go.
void collect_messages(JSCContext* context) {
    using Collect = void (*)(JSCContext*, bool);
    static const auto collect =
        reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "_Z24jscContextGarbageCollectP11_JSCContextb"));
    if (collect && context) collect(context, true);
}

struct HandOver {
    WatchRef watch;
    std::uint64_t page;
};

void on_handed_over(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<HandOver> h(static_cast<HandOver*>(data));
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    g_clear_error(&error);
    gchar* text = v && jsc_value_is_string(v) ? jsc_value_to_string(v) : nullptr;
    JSCContext* context = v ? JSC_CONTEXT(g_object_ref(jsc_value_get_context(v))) : nullptr;
    if (v) g_object_unref(v);
    const WatchRef& w = h->watch;
    // Replaced already (the wait ran out), or reloaded after an end: that page never held the session.
    if (w->handing_over && w->page == h->page) {
        replace_page(w, text);
        collect_messages(context);
    }
    g_free(text);
    if (context) g_object_unref(context);
}

gboolean on_hand_over_timeout(gpointer data) {
    const WatchRef& w = held(data);
    w->hand_over_timer = 0;
    if (w->handing_over) replace_page(w, nullptr);
    return G_SOURCE_REMOVE;
}

void hand_over(const WatchRef& w) {
    if (!w->window) return;
    w->handing_over = true;
    webkit_web_view_call_async_javascript_function(w->view, kHandOverScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_handed_over, new HandOver{w, w->page});
    w->hand_over_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kHandOverWaitMs, on_hand_over_timeout, hold(w), release);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    const WatchRef& w = held(data);
    if (!w->window) return;  // the window is going away with its view
    if (w->closing) {  // nothing left to ask the page
        close_now(w);
        return;
    }
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // a replacement, which loads the next page itself
    // The page that reloads never held the session: nothing of a replacement is left to do.
    stop_replacing(w);
    ++w->page;
    w->awaited = 0;
    const gint64 now = g_get_monotonic_time();
    if (w->reloaded_at != 0 && now - w->reloaded_at < kReloadGuardUs) {
        say_ended_again(w);
        return;
    }
    w->reloaded_at = now;
    webkit_web_view_load_uri(view, (w->start_uri + kReloadedQuery).c_str());
}

}  // namespace

void set_program_name() { g_set_prgname(kAppId); }

void set_window_identity() {
    // GTK's start sets the class from the name, capitalised: set it after.
    gdk_set_program_class(kAppId);
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kAppId)) {
        gtk_window_set_default_icon_name(kAppId);
        return;
    }
    for (const std::string_view path : assets::paths()) {
        if (path.substr(0, kMarkPrefix.size()) != kMarkPrefix) continue;
        const auto mark = assets::find(path);
        if (!mark) return;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        const bool read =
            gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(mark->body.data()), mark->body.size(),
                                    nullptr);
        if (gdk_pixbuf_loader_close(loader, nullptr) && read)
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pixbuf);
        g_object_unref(loader);
        return;
    }
}

void set_page_language(WebKitWebContext* context) {
    const gchar* const languages[] = {"fr-FR", nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
    const gchar* const spelling[] = {"fr_FR", nullptr};
    webkit_web_context_set_spell_checking_languages(context, spelling);
}

WatchRef watch(GtkWindow* window, WebKitWebView* view, const std::string& start_uri) {
    auto w = std::make_shared<Watch>();
    w->window = window;
    w->view = view;
    w->start_uri = start_uri;
    const auto flags = static_cast<GConnectFlags>(0);
    g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete), hold(w), release_closure, flags);
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), hold(w), release_closure, flags);
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), hold(w),
                          release_closure, flags);
    return w;
}

void store_closed(const WatchRef& w) {
    // A closing window asks for the saves and goes with its page; one
    // replacement at a time answers every close met before it.
    if (!w->window || w->closing || w->replacing) return;
    w->replacing = true;
    if (w->awaited == 0) hand_over(w);
}

std::uint64_t answer_awaited(const WatchRef& w) {
    ++w->awaited;
    return w->page;
}

void answer_given(const WatchRef& w, std::uint64_t page) {
    if (page != w->page || --w->awaited > 0) return;
    if (w->replacing && !w->handing_over) hand_over(w);
}

}  // namespace zuvi::app::window_life
