/* Baseline for the host's whole-process figures: a bare WebKitGTK window of the same size that
 * shows a folder's index.html through a minimal custom scheme reading files from disk.
 *
 *   bare_window <folder>
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <string.h>

static const char* root;

static const char* mime_for(const char* path)
{
    const char* dot = strrchr(path, '.');
    if (!dot) return "application/octet-stream";
    if (!strcmp(dot, ".html")) return "text/html";
    if (!strcmp(dot, ".js")) return "text/javascript";
    if (!strcmp(dot, ".css")) return "text/css";
    if (!strcmp(dot, ".svg")) return "image/svg+xml";
    if (!strcmp(dot, ".woff2")) return "font/woff2";
    if (!strcmp(dot, ".woff")) return "font/woff";
    return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest* request, gpointer data)
{
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    char* file = g_build_filename(root, path, NULL);
    gchar* contents = NULL;
    gsize length = 0;
    if (!g_file_get_contents(file, &contents, &length, NULL)) {
        g_free(file);
        file = g_build_filename(root, "index.html", NULL);
        g_file_get_contents(file, &contents, &length, NULL);
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(contents ? contents : g_strdup(""), (gssize)length, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)length, mime_for(file));
    g_object_unref(stream);
    g_free(file);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        g_printerr("usage: bare_window <folder>\n");
        return 2;
    }
    root = argv[1];
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "bench");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
    gtk_main();
    return 0;
}
