#pragma once
// What window "main" does around its page besides carrying commands: its
// identity for the desktop, the page's language, a page that ends, and the
// last saves before the window closes. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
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

struct Watch;
using WatchRef = std::shared_ptr<Watch>;

// Watches the window and its view for their whole life (no ownership taken):
// - a web process that ends loads `start_uri` again with the query
//   `rechargee`, which makes the page say so; a second end within 10 s of
//   that reload is not reloaded: a dialog asks to restart the program;
// - a close request first asks the page to send its pending saves
//   (`window.zuviFlushSaves`) and closes on the answer, or after 2 s.
WatchRef watch(GtkWindow* window, WebKitWebView* view, const std::string& start_uri);

// The store closed (a lock, a restore, a refused profile): the page's web
// process, which held the session, is replaced. Once the page has the
// answers it awaits that it shows after a lock (`answer_awaited`), it is
// asked to send its pending saves and to hand over what the next page must
// show (`window.zuviHandOver`, at most 10 s); then its process is ended and
// `start_uri` loaded in a new one, with the query `verrou` holding that text.
// Neither counts as an end of the page: no `rechargee`, no reload guard.
// Closes met during a replacement are answered by it.
void store_closed(const WatchRef& watch);

// A command of the current page whose answer it shows after a lock (a
// restore, an import) was sent; returns the page's number for
// `answer_given`, called once the answer was handed to the page.
std::uint64_t answer_awaited(const WatchRef& watch);
void answer_given(const WatchRef& watch, std::uint64_t page);

}  // namespace zuvi::app::window_life
