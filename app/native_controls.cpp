#include "native_controls.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "startup.hpp"

namespace zuvi::app::native_controls {

namespace {

constexpr const char* kChooserTitle = "Choisir un fichier";

// The French label of each item the page's menus may hold; null: the item is
// left out (opening in a new window or downloading, which the view refuses
// anyway, submenus of input methods, characters and fonts, emoji, media,
// inspection: GTK or WebKit would show them in the system's language).
const char* french_label(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return "Ouvrir le lien";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return "Copier l'adresse du lien";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return "Copier l'image";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD: return "Copier l'adresse de l'image";
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return "Précédent";
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return "Suivant";
        case WEBKIT_CONTEXT_MENU_ACTION_STOP: return "Arrêter";
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return "Actualiser";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "Copier";
        case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "Couper";
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "Coller";
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "Coller sans la mise en forme";
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "Supprimer";
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "Tout sélectionner";
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return "Aucune suggestion";
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return "Ignorer l'orthographe";
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return "Ajouter au dictionnaire";
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return "Ignorer la grammaire";
        case WEBKIT_CONTEXT_MENU_ACTION_BOLD: return "Gras";
        case WEBKIT_CONTEXT_MENU_ACTION_ITALIC: return "Italique";
        case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE: return "Souligné";
        case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE: return "Contour";
        default: return nullptr;
    }
}

// The same item under its French label, enabled as WebKit had it (nothing
// to cut without a selection); null when it has no French label. A spelling
// guess is a word of the text itself and stays as it is.
WebKitContextMenuItem* in_french(WebKitContextMenuItem* item) {
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    if (action == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) return WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item));
    const char* label = french_label(action);
    if (!label || webkit_context_menu_item_get_submenu(item)) return nullptr;
    WebKitContextMenuItem* french = webkit_context_menu_item_new_from_stock_action_with_label(action, label);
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
        WebKitContextMenuItem* french = in_french(item);
        if (!french) continue;
        // A separator only between two groups that are both still there.
        if (separator_due) kept.push_back(webkit_context_menu_item_new_separator());
        separator_due = false;
        kept.push_back(french);
    }
    webkit_context_menu_remove_all(menu);
    for (WebKitContextMenuItem* item : kept) {
        webkit_context_menu_append(menu, item);  // takes a reference, sinking a floating one
        g_object_unref(item);
    }
    return kept.empty();  // nothing left: no menu
}

// "PDF, PNG, JPEG" from the field's types ("application/pdf", "image/png", …).
std::string type_names(const gchar* const* types) {
    std::string names;
    for (const gchar* const* t = types; t && *t; ++t) {
        std::string type(*t);
        const auto slash = type.find('/');
        std::string name = slash == std::string::npos ? type : type.substr(slash + 1);
        if (name == "*") name = type.substr(0, slash) == "image" ? "images" : "tous";
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!names.empty()) names += ", ";
        names += name;
    }
    return names;
}

// The request is answered exactly once: with the files chosen, or cancelled
// when the chooser is closed or destroyed (with its window) without them.
struct Asked {
    WebKitFileChooserRequest* request;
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

void forget_asked(gpointer data, GClosure*) {
    auto* asked = static_cast<Asked*>(data);
    if (!asked->answered) webkit_file_chooser_request_cancel(asked->request);
    g_object_unref(asked->request);
    delete asked;
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(kChooserTitle, parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Annuler",
                                                    GTK_RESPONSE_CANCEL, "_Ouvrir", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
    const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
    for (const gchar* const* t = types; t && *t; ++t) std::fprintf(stderr, "type %s\n", *t);
    if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
        const std::string name = "Fichiers acceptés (" + type_names(types) + ")";
        gtk_file_filter_set_name(filter, name.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    auto* asked = new Asked{WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request))};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_chooser_response), asked, forget_asked,
                          static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
    return TRUE;
}

}  // namespace

GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, const char* primary, const char* secondary) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", primary);
    if (secondary && *secondary) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Fermer", GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(dialog), kProductName);
    // GTK names a message by its kind ("Error") for screen readers, in the
    // system's language: it is named by its title instead.
    atk_object_set_name(gtk_widget_get_accessible(dialog), kProductName);
    return dialog;
}

void speak_french(WebKitWebView* view) {
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
}

}  // namespace zuvi::app::native_controls
