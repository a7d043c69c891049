// The baseline of the desktop start benchmark: the smallest GTK + WebKitGTK window of our own,
// the same size as the app's, loading a one-line page (or the address given). With --like-app its
// web context gets the app's cache model, so that only the page differs. Ends on SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstring>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* uri = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--like-app") == 0) {
            webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                               WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        } else {
            uri = argv[i];
        }
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Baseline");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    if (uri) {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    } else {
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>A one-line page.</p>", "about:blank");
    }
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(
        SIGTERM,
        +[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
