/* Baseline for the host's whole-process figures: a bare WebKitGTK window of the host's size that
 * shows either a folder's index.html through a minimal custom scheme reading files from disk, or
 * an https address whose server certificate must chain to a given CA file (the development
 * service's own CA; any other certificate fails the load). With --automation, WebKitWebDriver
 * can drive it, as it drives the host's test build.
 *
 *   bare_window [--automation] <folder>
 *   bare_window [--automation] --ca <ca.pem> <https address>
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <string.h>

static const char* root;
static GTlsCertificate* trusted_ca;
static GtkWidget* view;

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
    if (strstr(path, "..") || !g_file_get_contents(file, &contents, &length, NULL)) {
        g_free(file);
        file = g_build_filename(root, "index.html", NULL);
        g_file_get_contents(file, &contents, &length, NULL);
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(contents ? contents : g_strdup(""), (gssize)length, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)length, mime_for(file));
    g_object_unref(stream);
    g_free(file);
}

/* A certificate that chains to the given CA and names the host is allowed for that host, and the
 * page is loaded again; any other stays refused. */
static gboolean on_tls_error(WebKitWebView* web_view, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags errors,
    gpointer data)
{
    (void)errors;
    (void)data;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, NULL);
    if (!parsed || !trusted_ca) {
        if (parsed) g_uri_unref(parsed);
        return FALSE;
    }
    GSocketConnectable* identity = g_network_address_new(g_uri_get_host(parsed), (guint16)g_uri_get_port(parsed));
    GTlsCertificateFlags problems = g_tls_certificate_verify(certificate, identity, trusted_ca);
    g_object_unref(identity);
    if (problems == 0) {
        webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(web_view), certificate, g_uri_get_host(parsed));
        webkit_web_view_load_uri(web_view, uri);
    }
    g_uri_unref(parsed);
    return problems == 0;
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data)
{
    (void)session;
    (void)data;
    return WEBKIT_WEB_VIEW(view);
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data)
{
    (void)context;
    (void)data;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare_window");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char** argv)
{
    gboolean automation = FALSE;
    const char *ca = NULL, *target = NULL;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--automation")) automation = TRUE;
        else if (!strcmp(argv[i], "--ca") && i + 1 < argc) ca = argv[++i];
        else target = argv[i];
    }
    gboolean remote = target && g_str_has_prefix(target, "https://");
    if (!target || (remote && !ca)) {
        g_printerr("usage: bare_window [--automation] <folder> | bare_window [--automation] --ca <ca.pem> <https address>\n");
        return 2;
    }
    if (ca) {
        GError* error = NULL;
        trusted_ca = g_tls_certificate_new_from_file(ca, &error);
        if (!trusted_ca) {
            g_printerr("bare_window: %s\n", error->message);
            return 2;
        }
    }
    int no_argc = 1;
    gtk_init(&no_argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    if (!remote) {
        root = target;
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
        webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
    }
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", automation, NULL));
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), remote ? target : "bench://localhost/index.html");
    gtk_main();
    return 0;
}
