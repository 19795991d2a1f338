#pragma once
// GTK's and WebKit's own controls around the page speak French whatever the
// system's language: the program's message dialogs, the context menu of the
// page, the file chooser of its file fields and its alert, confirm and prompt. GTK's print dialog is left
// to GTK, which follows the system's language. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zuvi::app::native_controls {

// A modal message titled with the product's name, with one "Fermer" button
// (response GTK_RESPONSE_CLOSE), or for a `question` "Annuler" and "Valider"
// (GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT); `parent` may be null,
// `secondary` null or empty for none. Not shown yet: the caller connects
// "response", shows it and destroys it.
GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, const char* primary, const char* secondary,
                          bool question = false);

// From now on, the context menu of `view` offers only the editing items of
// a text field or a selection (no going back, reloading or opening), under
// French labels, and none at all where there is nothing to edit; its file
// fields open a file chooser of ours
// (French title and buttons, offering the field's file types), and the
// page's alert, confirm and prompt are dialogs of ours. No ownership taken.
void speak_french(WebKitWebView* view);

}  // namespace zuvi::app::native_controls
