/* The floor the desktop program is measured against: a bare WebKitGTK window
 * of the same size showing a small static page, nothing else. Once the page
 * has painted, the instant of its first contentful paint (milliseconds since
 * the epoch, from the page's paint timing) is written to standard output. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Talvero Zuvi</title></head>"
    "<body><main><h1>Talvero Zuvi</h1><p>Page statique.</p></main></body></html>";

static const char kPaint[] =
    "(() => { const e = performance.getEntriesByName('first-contentful-paint')[0];"
    " return e ? performance.timeOrigin + e.startTime : 0; })()";

static gboolean ask_paint(gpointer view);

static void on_paint(GObject* view, GAsyncResult* result, gpointer data) {
    (void)data;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
    const double at = value ? jsc_value_to_double(value) : 0;
    if (value) g_object_unref(value);
    if (at > 0) {
        printf("fcp %.1f\n", at);
        fflush(stdout);
    } else {
        g_timeout_add(20, ask_paint, view);
    }
}

static gboolean ask_paint(gpointer view) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kPaint, -1, NULL, NULL, NULL, on_paint, NULL);
    return G_SOURCE_REMOVE;
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event == WEBKIT_LOAD_FINISHED) ask_paint(view);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, kPage, "about:blank");
    gtk_main();
    return 0;
}
