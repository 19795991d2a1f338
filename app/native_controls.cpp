#include "native_controls.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "startup.hpp"

namespace zuvi::app::native_controls {

namespace {

constexpr const char* kChooserTitle = "Choisir un fichier";

// What the page's menus may offer, each under its French label: the editing
// of a text field or of a selection, and the spelling items. Whatever else
// WebKit puts there is left out: going back or forward, stopping and
// reloading (either would drop what was typed and not sent yet), opening or
// downloading a link or an image, inspecting, and the submenus of input
// methods, characters and emoji, which GTK writes in the system's language.
struct Allowed {
    WebKitContextMenuAction action;
    const char* label;
};
constexpr Allowed kAllowed[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Couper"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Copier"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Coller"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "Coller sans la mise en forme"},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "Supprimer"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Tout sélectionner"},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, "Aucune suggestion"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, "Ignorer l'orthographe"},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, "Ajouter au dictionnaire"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR, "Ignorer la grammaire"},
};

// The label of an allowed action; null for any other.
const char* allowed_label(WebKitContextMenuAction action) {
    for (const Allowed& a : kAllowed)
        if (a.action == action) return a.label;
    return nullptr;
}

// The same item under its French label, enabled as WebKit had it (nothing
// to cut without a selection), as a reference of the caller's; null when it
// is not allowed. A spelling guess is a word of the text itself and stays as
// it is.
WebKitContextMenuItem* allowed_in_french(WebKitContextMenuItem* item) {
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    if (action == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) return WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item));
    const char* label = allowed_label(action);
    if (!label || webkit_context_menu_item_get_submenu(item)) return nullptr;
    auto* french = WEBKIT_CONTEXT_MENU_ITEM(
        g_object_ref_sink(webkit_context_menu_item_new_from_stock_action_with_label(action, label)));
    GAction* was = webkit_context_menu_item_get_gaction(item);
    GAction* now = webkit_context_menu_item_get_gaction(french);
    if (was && G_IS_SIMPLE_ACTION(now)) g_simple_action_set_enabled(G_SIMPLE_ACTION(now), g_action_get_enabled(was));
    return french;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    std::vector<WebKitContextMenuItem*> kept;  // owned references
    bool separator_due = false;
    for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        if (webkit_context_menu_item_is_separator(item)) {
            separator_due = !kept.empty();
            continue;
        }
        WebKitContextMenuItem* french = allowed_in_french(item);
        if (!french) continue;
        // A separator only between two groups that are both still there.
        if (separator_due) kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref_sink(webkit_context_menu_item_new_separator())));
        separator_due = false;
        kept.push_back(french);
    }
    webkit_context_menu_remove_all(menu);
    for (WebKitContextMenuItem* item : kept) {
        webkit_context_menu_append(menu, item);  // takes a reference of its own
        g_object_unref(item);
    }
    return kept.empty();  // nothing left: no menu
}

// The file types of the field the page opened: what its `accept` says
// ("application/pdf,.talvero"). WebKit hands on the MIME types alone and
// drops the name endings, so the page is asked first: the control that has
// the focus names the hidden input it opens in `data-file-input` (see
// FileField), or is a file input itself. WebKit's MIME types stand in when
// the page cannot say.
constexpr const char* kFieldTypesScript =
    "(() => { const e = document.activeElement;"
    " const named = e && e.dataset && e.dataset.fileInput;"
    " const f = named ? document.getElementById(named) : e;"
    " return f instanceof HTMLInputElement && f.type === 'file' ? f.accept : ''; })()";

std::vector<std::string> split_types(const std::string& accept) {
    std::vector<std::string> types;
    std::size_t from = 0;
    while (from <= accept.size()) {
        std::size_t to = accept.find(',', from);
        if (to == std::string::npos) to = accept.size();
        std::string t = accept.substr(from, to - from);
        t.erase(0, t.find_first_not_of(" \t"));
        t.erase(t.find_last_not_of(" \t") + 1);
        if (!t.empty()) types.push_back(t);
        from = to + 1;
    }
    return types;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string upper(std::string text) {
    for (char& c : text) c = upper(c);
    return text;
}

// One filter for the field's types, named after them ("Fichiers acceptés
// (PDF, PNG, JPEG)"); null when the field takes any file.
GtkFileFilter* field_filter(const std::vector<std::string>& types) {
    if (types.empty()) return nullptr;
    GtkFileFilter* filter = gtk_file_filter_new();
    std::vector<std::string> names;
    for (const std::string& t : types) {
        std::string name;
        if (t[0] == '.') {
            // Any case of the ending: "*.[pP][dD][fF]".
            std::string pattern = "*.";
            for (char c : t.substr(1))
                pattern += upper(c) == lower(c) ? std::string(1, c) : std::string("[") + lower(c) + upper(c) + "]";
            gtk_file_filter_add_pattern(filter, pattern.c_str());
            name = upper(t.substr(1));
        } else {
            gtk_file_filter_add_mime_type(filter, t.c_str());
            const auto slash = t.find('/');
            name = slash == std::string::npos ? t : t.substr(slash + 1);
            if (name == "*") name = t.substr(0, slash) == "image" ? "images" : t.substr(0, slash);
            name = name == "images" ? name : upper(name);
        }
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::string said;
    for (const std::string& name : names) said += (said.empty() ? "" : ", ") + name;
    gtk_file_filter_set_name(filter, ("Fichiers acceptés (" + said + ")").c_str());
    return filter;
}

// The request is answered exactly once: with the files chosen, or cancelled
// when the chooser is closed or destroyed (with its window) without them.
struct Asked {
    WebKitFileChooserRequest* request;
    WebKitWebView* view;
    bool answered = false;
};

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* asked = static_cast<Asked*>(data);
    if (response == GTK_RESPONSE_ACCEPT && !asked->answered) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        std::vector<const gchar*> names;
        for (GSList* f = files; f; f = f->next) names.push_back(static_cast<const gchar*>(f->data));
        if (!names.empty()) {
            names.push_back(nullptr);
            webkit_file_chooser_request_select_files(asked->request, names.data());
            asked->answered = true;
        }
        g_slist_free_full(files, g_free);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void forget_asked(gpointer data) {
    auto* asked = static_cast<Asked*>(data);
    if (!asked->answered) webkit_file_chooser_request_cancel(asked->request);
    g_object_unref(asked->request);
    g_object_unref(asked->view);
    delete asked;
}

void forget_asked_closure(gpointer data, GClosure*) { forget_asked(data); }

void show_chooser(Asked* asked, const std::vector<std::string>& types) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(asked->view));
    if (!gtk_widget_is_toplevel(top)) {  // the window is gone
        forget_asked(asked);
        return;
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(kChooserTitle, GTK_WINDOW(top), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                    "_Annuler", GTK_RESPONSE_CANCEL, "_Ouvrir", GTK_RESPONSE_ACCEPT,
                                                    nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(asked->request));
    if (GtkFileFilter* filter = field_filter(types)) gtk_file_chooser_add_filter(chooser, filter);  // sinks it
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_chooser_response), asked, forget_asked_closure,
                          static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
}

void on_field_types(GObject* view, GAsyncResult* result, gpointer data) {
    auto* asked = static_cast<Asked*>(data);
    std::vector<std::string> types;
    GError* error = nullptr;
    if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        if (jsc_value_is_string(v)) {
            gchar* text = jsc_value_to_string(v);
            types = split_types(text ? text : "");
            g_free(text);
        }
        g_object_unref(v);
    }
    g_clear_error(&error);
    if (types.empty()) {
        const gchar* const* mime = webkit_file_chooser_request_get_mime_types(asked->request);
        for (const gchar* const* t = mime; t && *t; ++t) types.emplace_back(*t);
    }
    show_chooser(asked, types);
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
    auto* asked = new Asked{WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)), WEBKIT_WEB_VIEW(g_object_ref(view))};
    webkit_web_view_evaluate_javascript(view, kFieldTypesScript, -1, nullptr, nullptr, nullptr, on_field_types, asked);
    return TRUE;
}

// The page's alert, confirm and prompt, in a dialog of ours: WebKit's own
// reads "Cancel" and "OK" in the system's language, under the page's address.
// The script dialog is closed exactly once, with the answer, or as refused
// when ours goes away with its window.
struct Asking {
    WebKitScriptDialog* script;
    GtkWidget* entry = nullptr;  // a prompt's text
    bool closed = false;
};

void on_script_answer(GtkDialog* dialog, gint response, gpointer data) {
    auto* asking = static_cast<Asking*>(data);
    const bool yes = response == GTK_RESPONSE_ACCEPT;
    switch (webkit_script_dialog_get_dialog_type(asking->script)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(asking->script, yes); break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Without a text set, the page's prompt answers null: cancelled.
            if (yes) webkit_script_dialog_prompt_set_text(asking->script, gtk_entry_get_text(GTK_ENTRY(asking->entry)));
            break;
        default: break;
    }
    webkit_script_dialog_close(asking->script);
    asking->closed = true;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void forget_asking(gpointer data, GClosure*) {
    auto* asking = static_cast<Asking*>(data);
    if (!asking->closed) webkit_script_dialog_close(asking->script);
    webkit_script_dialog_unref(asking->script);
    delete asking;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;  // the page never asks it
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWidget* dialog = message_dialog(gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr,
                                       type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                       webkit_script_dialog_get_message(script), nullptr, type != WEBKIT_SCRIPT_DIALOG_ALERT);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    auto* asking = new Asking{webkit_script_dialog_ref(script)};
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        asking->entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(asking->entry), webkit_script_dialog_prompt_get_default_text(script));
        gtk_entry_set_activates_default(GTK_ENTRY(asking->entry), TRUE);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        gtk_container_add(GTK_CONTAINER(area), asking->entry);
        atk_object_set_name(gtk_widget_get_accessible(asking->entry), webkit_script_dialog_get_message(script));
        gtk_widget_show(asking->entry);
    }
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_script_answer), asking, forget_asking,
                          static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
    return TRUE;
}

}  // namespace

GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, const char* primary, const char* secondary,
                          bool question) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", primary);
    if (secondary && *secondary) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary);
    if (question) {
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Annuler", GTK_RESPONSE_CANCEL, "_Valider", GTK_RESPONSE_ACCEPT,
                               nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    } else {
        gtk_dialog_add_button(GTK_DIALOG(dialog), "_Fermer", GTK_RESPONSE_CLOSE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    }
    gtk_window_set_title(GTK_WINDOW(dialog), kProductName);
    // GTK names a message by its kind ("Error") for screen readers, in the
    // system's language: it is named by its title instead.
    atk_object_set_name(gtk_widget_get_accessible(dialog), kProductName);
    return dialog;
}

void speak_french(WebKitWebView* view) {
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace zuvi::app::native_controls
