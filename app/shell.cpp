// The desktop program: one GTK application, window "main", a WebKitGTK view
// that shows the embedded page and carries the page's commands to the bridge.
#include "shell.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge.hpp"
#include "native_controls.hpp"
#include "platform/assets.hpp"
#include "platform/gtk_platform.hpp"
#include "platform/memory.hpp"
#include "startup.hpp"
#include "vault/keys.hpp"
#include "webkit_heap.hpp"
#include "window_life.hpp"

namespace zuvi::app {

namespace {

constexpr const char* kScheme = "zuvi";
constexpr const char* kOrigin = "zuvi://app";
constexpr const char* kStartPage = "zuvi://app/index.html";
constexpr int kWidth = 1200;
constexpr int kHeight = 800;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 600;

// ZUVI_TRACE_START=1 writes each step of the start to standard error, stamped
// in milliseconds since the epoch so that it lines up with the kernel's start
// of the process and the page's own timing (bench/window_trace.py reads it).
void trace_step(const char* step, const char* detail = "") {
    static const bool on = std::getenv("ZUVI_TRACE_START") != nullptr;
    if (!on) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::fprintf(stderr, "zuvi-start: %.1f %s%s%s\n", static_cast<double>(now.tv_sec) * 1e3 + now.tv_nsec / 1e6, step,
                 *detail ? " " : "", detail);
}

// What the window needs that is fixed at build time.
struct AppContext {
    std::string csp;
    bool has_index = false;
};

struct Shell {
    GtkApplication* app = nullptr;
    std::optional<Started> started;
    platform::GtkPlatform platform;
    std::unique_ptr<bridge::Dispatcher> dispatcher;
    GtkWidget* window = nullptr;
    GtkWidget* failure = nullptr;  // the dialog that says why the program cannot start
    WebKitWebView* view = nullptr;
    window_life::WatchRef page;  // the view's page, replaced at each close of the store
    AppContext context;
    bool trace = false;
    bool automation = false;  // started for tests under WebKitWebDriver
    int exit_status = 0;
};

void focus_main_window(Shell& shell) {
    GList* windows = gtk_application_get_windows(shell.app);
    for (GList* w = windows; w; w = w->next) {
        GtkWindow* win = GTK_WINDOW(w->data);
        const gchar* role = gtk_window_get_role(win);
        if (role && std::strcmp(role, "main") == 0) {
            gtk_window_deiconify(win);
            gtk_window_present(win);
            return;
        }
    }
}

// ---- the embedded page ----------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    const std::string prefix = std::string(kOrigin) + "/";
    std::optional<assets::Asset> asset;
    if (uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0)
        asset = assets::find(webkit_uri_scheme_request_get_path(request));

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", shell->context.csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");

    GInputStream* stream = nullptr;
    WebKitURISchemeResponse* response = nullptr;
    if (asset) {
        auto* body = new std::string(std::move(asset->body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        stream = g_memory_input_stream_new_from_bytes(bytes);
        response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        g_bytes_unref(bytes);
        const std::string type(asset->media_type);
        // With nosniff, WebKit reads the type from these headers, not from the response.
        soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, "OK");
    } else {
        stream = g_memory_input_stream_new();
        response = webkit_uri_scheme_response_new(stream, 0);
        soup_message_headers_set_content_type(headers, "text/plain", nullptr);
        webkit_uri_scheme_response_set_content_type(response, "text/plain");
        webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    trace_step("served", uri ? uri : "");
    g_object_unref(response);
    g_object_unref(stream);
}

bool own_origin(const gchar* uri) {
    const std::string prefix = std::string(kOrigin) + "/";
    return uri && (std::strcmp(uri, kOrigin) == 0 || std::strncmp(uri, prefix.c_str(), prefix.size()) == 0);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // default handling
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const gchar* uri = webkit_uri_request_get_uri(req);
    // New windows are never opened, and the view never leaves the app's origin.
    // Nor does the page go by a reload, a step in the history, a link or a form
    // sent (whatever asks for it: a menu, a key, the page itself): it would drop
    // what was typed and not sent yet. The program's own loads (the start, a
    // page that ended) are of another kind, as a script's change of address
    // would be: the page never changes its address.
    const bool asked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !own_origin(uri) || !asked) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// ---- commands from the page -----------------------------------------------

struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string text;
    std::function<void()> then;  // on the main thread, once the page has it
};

// The page's promise resolves with a JSON text {"ok":…} or {"err":…}; the
// command client turns "err" into a rejection, so structured errors survive.
void settle_on_main(WebKitScriptMessageReply* reply, JSCContext* context, std::string text,
                    std::function<void()> then) {
    auto* p = new PendingReply{reply, context, std::move(text), std::move(then)};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            std::unique_ptr<PendingReply> p(static_cast<PendingReply*>(data));
            JSCValue* v = jsc_value_new_string(p->context, p->text.c_str());
            webkit_script_message_reply_return_value(p->reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(p->reply);
            g_object_unref(p->context);
            if (p->then) p->then();
            // What WebKit copied into its own heap is out of our reach; our copies are not.
            p.reset();
            platform::scrub_thread();
            return G_SOURCE_REMOVE;
        },
        p);
}

std::string envelope(const char* member, const Json& value) {
    Json j = Json::object();
    j[member] = value;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    // Destroyed last, after the copies of the request declared below.
    struct Scrub {
        ~Scrub() { platform::scrub_thread(); }
    } const scrub;
    auto* shell = static_cast<Shell*>(data);
    webkit_script_message_reply_ref(reply);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));

    std::optional<Json> req;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        req = jsonio::parse(text ? text : "");
        // GLib's heap does not wipe what it frees, and the text may carry a
        // code or a medical note.
        if (text) keys::wipe(text, std::strlen(text));
        g_free(text);
    }
    if (!req || !req->is_object() || !(*req)["cmd"].is_string()) {
        settle_on_main(reply, context, envelope("err", "requête illisible"), nullptr);
        return TRUE;
    }
    const std::string name = (*req)["cmd"].get<std::string>();
    if (shell->trace) std::fprintf(stderr, "zuvi: command %s\n", name.c_str());
    trace_step("command", name.c_str());
    Json args = req->value("args", Json::object());
    // The page shows these answers after a lock: its replacement waits for them.
    std::function<void()> then;
    if (shell->page && (name == "backup_restore" || name == "exchange_import"))
        then = [page = shell->page, n = window_life::answer_awaited(shell->page)] { window_life::answer_given(page, n); };
    shell->dispatcher->dispatch(name, std::move(args), [reply, context, name, then](bridge::Reply r) {
        trace_step("answered", name.c_str());
        switch (r.kind) {
            case bridge::Reply::Kind::Ok: settle_on_main(reply, context, envelope("ok", r.value), then); break;
            case bridge::Reply::Kind::Written:
                settle_on_main(reply, context, R"({"ok":)" + r.text + "}", then);
                break;
            case bridge::Reply::Kind::Error: settle_on_main(reply, context, envelope("err", r.value), then); break;
            case bridge::Reply::Kind::Text: settle_on_main(reply, context, envelope("err", r.text), then); break;
        }
    });
    return TRUE;
}

// ---- automation (tests only) ------------------------------------------------

// WebKitWebDriver asks for a browsing context: it gets the one window's view,
// which was built as controlled by automation.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    return shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kProductName);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

// ---- window -----------------------------------------------------------------

WebKitWebView* make_view(Shell& shell) {
    const auto base = shell.started->state->data_dir / "webview";
    // Persistent storage keeps the page's preferences across restarts.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (base / "data").c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    window_life::set_page_language(context);
    if (shell.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }
    webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "zuvi", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::zuvi", G_CALLBACK(on_script_message), &shell);

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", shell.automation ? TRUE : FALSE, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    native_controls::speak_french(view);
    return view;
}

void create_main_window(Shell& shell) {
    window_life::set_window_identity();
    GtkWidget* window = gtk_application_window_new(shell.app);
    gtk_window_set_title(GTK_WINDOW(window), kProductName);
    gtk_window_set_role(GTK_WINDOW(window), "main");
    gtk_widget_set_name(window, "main");
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

    shell.view = make_view(shell);
    shell.platform.set_view(shell.view);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* s = static_cast<Shell*>(data);
                         s->platform.set_view(nullptr);
                         s->view = nullptr;
                         s->window = nullptr;
                     }),
                     &shell);
    shell.page = window_life::watch(GTK_WINDOW(window), shell.view, kStartPage);
    shell.window = window;
    gtk_window_maximize(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(shell.view, kStartPage);
    trace_step("window shown");
}

// A start from the desktop's menu has no terminal: the reason is shown in a
// dialog, and the program ends once it is closed, with status 101.
void cannot_start(Shell& shell, const char* line, const char* why) {
    std::fprintf(stderr, "échec de l'initialisation : %s\n", line);
    shell.exit_status = 101;
    GtkWidget* dialog =
        native_controls::message_dialog(nullptr, GTK_MESSAGE_ERROR, "Talvero Zuvi ne peut pas démarrer.", why);
    // As a window of the application, it keeps the application running while shown.
    gtk_window_set_application(GTK_WINDOW(dialog), shell.app);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    shell.failure = dialog;
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&shell.failure));
    gtk_widget_show(dialog);
}

void on_activate(GtkApplication*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->window) {  // a second launch reached the running instance
        focus_main_window(*shell);
        return;
    }
    if (shell->failure) {  // it reached one that cannot start
        gtk_window_present(GTK_WINDOW(shell->failure));
        return;
    }
    auto dir = default_data_dir();
    if (!dir) {
        cannot_start(*shell, "dossier de données introuvable (XDG_DATA_HOME, HOME)",
                     "Aucun dossier de données n'est connu : ni XDG_DATA_HOME ni HOME ne donne un dossier.");
        return;
    }
    trace_step("activated");
    auto started = setup(*dir, core::system_clock());
    trace_step("set up");
    if (!started.ok()) {
        if (started.error() == "busy") {
            // Another instance holds the folder but could not be reached (no session bus).
            std::fprintf(stderr, "Talvero Zuvi est déjà ouvert.\n");
            shell->exit_status = 0;
            g_application_quit(G_APPLICATION(shell->app));
        } else {
            const std::string why =
                "Le dossier de données « " + dir->string() + " » est inutilisable : " + started.error() + ".";
            cannot_start(*shell, started.error().c_str(), why.c_str());
        }
        return;
    }
    shell->started.emplace(std::move(started.value()));
    // Every close of the store replaces the page's process, on the main thread.
    shell->started->state->session_closed = [shell] {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* s = static_cast<Shell*>(data);
                if (s->page) window_life::store_closed(s->page);
                return G_SOURCE_REMOVE;
            },
            shell, nullptr);
    };
    shell->dispatcher = std::make_unique<bridge::Dispatcher>(shell->started->state, shell->platform);
    create_main_window(*shell);
}

// Built on a thread of its own with an 8 MiB stack, as the window's
// configuration and the asset table are.
void* build_context(void* out) {
    auto* ctx = static_cast<AppContext*>(out);
    ctx->csp = std::string(assets::content_security_policy());
    ctx->has_index = assets::find("/index.html").has_value();
    return nullptr;
}

// What a test may pass on the command line; see take_test_flags.
struct TestFlags {
    bool automation = false;  // WebKitWebDriver may drive the window
    std::string ca_file;
    std::string update_config;
    bool complete = true;  // false when an option lacks its value
};

// Takes the test-only flags out of the arguments GTK and GApplication see.
TestFlags take_test_flags(int& argc, char** argv) {
    TestFlags flags;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--automation") == 0) {
            flags.automation = true;
            continue;
        }
        std::string* value = nullptr;
        if (i > 0 && std::strcmp(argv[i], "--ca-file") == 0) value = &flags.ca_file;
        if (i > 0 && std::strcmp(argv[i], "--update-config") == 0) value = &flags.update_config;
        if (value) {
            if (i + 1 < argc && argv[i + 1][0] != '\0')
                *value = argv[++i];
            else
                flags.complete = false;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
    return flags;
}

}  // namespace

int run(int argc, char** argv) {
    webkit_heap::hand_on();
    // Before GTK, WebKit or any of our libraries allocates.
    if (auto wiping = platform::wipe_freed_memory(); !wiping) {
        std::fprintf(stderr, "zuvi: %s refuse d'effacer la mémoire qu'elle libère\n", wiping.error().c_str());
        return 101;
    }
    trace_step("main");
    // Without a GPU, WebKit's GPU painting runs on Mesa's software rasteriser,
    // which compiles each of Skia's shaders with LLVM: slower to the first
    // picture and heavier than Skia's own CPU painting (bench/README.md). Set
    // before anything starts, so that WebKit's processes inherit it; a value
    // the user set stands.
    if (!gpu_reachable("/dev/dri")) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    Shell shell;
    shell.trace = std::getenv("ZUVI_TRACE_COMMANDS") != nullptr;
    const TestFlags flags = take_test_flags(argc, argv);
    shell.automation = flags.automation;
    // Another feed or authority is for test runs only: a program started
    // normally always asks the built-in servers, checked against the system's
    // authorities alone.
    const bool test_network = !flags.ca_file.empty() || !flags.update_config.empty();
    if (!flags.complete || (test_network && !flags.automation)) {
        std::fprintf(stderr, "zuvi: --ca-file et --update-config demandent un fichier et ne servent qu'avec --automation\n");
        return 2;
    }
    if (auto applied = apply_test_network(flags.ca_file, flags.update_config); !applied) {
        std::fprintf(stderr, "zuvi: %s\n", applied.error().c_str());
        return 2;
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    if (const int rc = pthread_create(&thread, &attr, build_context, &shell.context); rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        return 101;
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    if (!shell.context.has_index) {
        std::fprintf(stderr, "le contexte de l'application a échoué pendant sa création\n");
        return 101;
    }

    window_life::set_program_name();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "%s: impossible d'ouvrir l'affichage\n", kLaunchFailed);
        return 101;
    }
    // A driven instance never hands itself over to a running one, nor takes its calls.
    trace_step("gtk ready");
    shell.app = gtk_application_new(kAppId, shell.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), &shell);
    const int status = g_application_run(G_APPLICATION(shell.app), argc, argv);
    shell.dispatcher.reset();  // waits for the calls under way
    g_object_unref(shell.app);
    if (shell.exit_status != 0) return shell.exit_status;
    if (status != 0) {
        std::fprintf(stderr, "%s: le programme s'est arrêté avec le statut %d\n", kLaunchFailed, status);
        return 101;
    }
    return 0;
}

}  // namespace zuvi::app
