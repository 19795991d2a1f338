#pragma once
// What window "main" does around its page besides carrying commands: its
// identity for the desktop, the page's language, a page that ends, and the
// last saves before the window closes. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace zuvi::app::window_life {

// Before GTK starts: the program's name is the application id.
void set_program_name();

// Once GTK runs, before the first window: the windows' class is the
// application id, so docks tie them to the desktop entry (StartupWMClass),
// and they carry the installed icon named after it, or the embedded mark
// when no icon theme has it.
void set_window_identity();

// The web view's own controls (file chooser, date fields, spelling) speak
// French whatever the system's language.
void set_page_language(WebKitWebContext* context);

// Watches the window and its view for their whole life (no ownership taken):
// - a web process that ends loads `start_uri` again with the query
//   `rechargee`, which makes the page say so; a second end within 10 s of
//   that reload is not reloaded: a dialog asks to restart the program;
// - a close request first asks the page to send its pending saves
//   (`window.zuviFlushSaves`) and closes on the answer, or after 2 s.
void watch(GtkWindow* window, WebKitWebView* view, const std::string& start_uri);

}  // namespace zuvi::app::window_life
