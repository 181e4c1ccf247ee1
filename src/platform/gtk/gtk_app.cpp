// GTK 3 + WebKitGTK backend of the application: event loop, web context, asset scheme, command
// dispatch and downloads.

#include "platform/gtk/gtk_app.h"

#include "platform/command_message.h"

#include <cstring>

namespace kv::platform {

// The back pointer lets Impl hand the App to setup and command handlers. App cannot be copied, so
// the address stays valid for its lifetime.
App::App(AppConfig config) : m_impl(std::make_unique<Impl>(std::move(config)))
{
    m_impl->owner = this;
}

// Windows go first, while the context, the application and the Impl they were built with still
// exist. Both pointers may be null here, since only run() creates them.
App::~App()
{
    m_impl->windows.clear();
    if (m_impl->context)
        g_object_unref(m_impl->context);
    if (m_impl->application)
        g_object_unref(m_impl->application);
}

const AppConfig& App::config() const { return m_impl->config; }
StateRegistry& App::state() { return m_impl->state; }
WorkerPool& App::workers() { return m_impl->workers; }
void App::set_assets(AssetHandler handler) { m_impl->assets = std::move(handler); }
// Registering a name again replaces its earlier handler.
void App::register_command(std::string name, CommandHandler handler) { m_impl->commands[std::move(name)] = std::move(handler); }
// Grants add up and nothing here removes one; granted() looks through them all.
void App::grant(Capability capability) { m_impl->capabilities.push_back(std::move(capability)); }
void App::set_setup(std::function<Result<void>(App&)> setup) { m_impl->setup = std::move(setup); }

void App::post_to_main(std::function<void()> job)
{
    // GLib carries only a raw pointer, so the job lives on the heap and the destroy callback below
    // frees it after it has run.
    auto* heap = new std::function<void()>(std::move(job));
    // When the caller already owns the default main context, the job runs at once, before
    // post_to_main returns; otherwise it is queued. Callers must not count on it being deferred.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // One run only: any other value would make GLib call the job again.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void App::run_later(std::chrono::milliseconds delay, std::function<void()> job)
{
    // The timer is set up from the main thread, so the delay starts when this closure runs there,
    // not at the call. The raw App pointer means the App must outlive the timer.
    post_to_main([this, delay, job = std::move(job)]() mutable {
        auto* heap = new std::pair<App*, std::function<void()>>(this, std::move(job));
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            [](gpointer data) -> gboolean {
                auto* pending = static_cast<std::pair<App*, std::function<void()>>*>(data);
                // The job leaves the main thread here. It can be moved out because the timer fires
                // once, and the pair is deleted right after.
                pending->first->workers().spawn(std::move(pending->second));
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::pair<App*, std::function<void()>>*>(data); });
    });
}

Result<Window*> App::create_window(const WindowConfig& config, WindowPolicies policies)
{
    // All checks come before anything is built, so a refused call leaves no half-made window
    // behind.
    if (config.label.empty() || config.content.empty() || config.width <= 0 || config.height <= 0)
        return Error { "window configuration is incomplete" };
    // Every hook must be set because the callers do not test them: the download handlers below
    // call download_started and download_finished directly.
    if (!policies.navigation || !policies.new_window || !policies.download_started || !policies.download_finished)
        return Error { "window policies are incomplete" };
    // The application exists only from within run(), which makes the setup function the earliest
    // place to create a window.
    if (!m_impl->application)
        return Error { "the application is not running" };
    auto window = std::make_unique<GtkHostWindow>(*m_impl, config, std::move(policies));
    // The vector owns the window and the caller gets a borrowed pointer. It stays valid when the
    // vector grows, because the elements are unique_ptrs.
    auto* raw = window.get();
    m_impl->windows.push_back(std::move(window));
    // Policies are attached in the constructor; only now does the web view load anything.
    raw->load(config.content);
    return static_cast<Window*>(raw);
}

void App::quit()
{
    // Does nothing before run() has created the application.
    if (m_impl->application)
        g_application_quit(G_APPLICATION(m_impl->application));
}

Result<void> App::run(int argc, char** argv)
{
    // The check variant reports a missing display instead of ending the process, so the caller
    // gets an Error to show.
    if (!gtk_init_check(&argc, &argv)) {
        // A display named on the command line takes precedence over the DISPLAY variable in the
        // error text.
        const char* display = gdk_get_display_arg_name();
        if (!display)
            display = g_getenv("DISPLAY");
        return Error { std::string("cannot open the display ") + (display ? display : "(none set)") };
    }
    // The class part of the windows' WM_CLASS: docks group the windows with the desktop entry
    // whose StartupWMClass names it, whatever the executable is called. Set after start-up,
    // which would otherwise put its own guess from the program name in its place.
    if (!m_impl->config.product_name.empty())
        gdk_set_program_class(m_impl->config.product_name.c_str());
    // NON_UNIQUE: every start is its own instance; nothing is shared with an earlier one.
    m_impl->application = gtk_application_new(m_impl->config.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    if (!m_impl->application)
        return Error { "cannot create the application" };
    // Must precede activation: setup runs there and may create windows, which need the web
    // context.
    m_impl->prepare_context();

    g_signal_connect(m_impl->application, "activate", G_CALLBACK((+[](GApplication* app, gpointer data) {
        auto& impl = *static_cast<Impl*>(data);
        // Keeps the application alive across setup even before a window exists.
        g_application_hold(app);
        // Setup is optional; without one, activation only takes and releases the hold.
        if (impl.setup) {
            auto result = impl.setup(*impl.owner);
            if (!result.ok()) {
                // A signal handler cannot return an error to run(), so it is parked here and
                // picked up once the loop has ended.
                impl.setup_error = result.error();
                g_application_release(app);
                g_application_quit(app);
                return;
            }
        }
        // From here on the loop lasts only while something else holds the application, such as one
        // of its windows.
        g_application_release(app);
    })), m_impl.get());

    // Registered here rather than inside g_application_run so that a failure keeps its reason.
    GError* error = nullptr;
    // Left to itself, g_application_run would print a registration failure and return just a
    // status number.
    if (!g_application_register(G_APPLICATION(m_impl->application), nullptr, &error)) {
        Error failed { std::string("cannot register the application: ") + (error ? error->message : "unknown error") };
        g_clear_error(&error);
        return failed;
    }

    // GApplication parses its own options; the host has none for it.
    char* no_args[] = { argv[0], nullptr };
    // Passing only the program name makes GApplication emit "activate", where setup runs.
    int status = g_application_run(G_APPLICATION(m_impl->application), 1, no_args);
    // Looked at before the status, because quitting after a failed setup still ends the loop with
    // status 0 and would pass for success.
    if (m_impl->setup_error)
        return *m_impl->setup_error;
    if (status != 0)
        return Error { "the event loop ended with status " + std::to_string(status) };
    return {};
}

// One capability must list both the window and the command. If one grants "open" to "main" and
// another grants "save" to "other", "main" still may not call "save".
bool App::Impl::granted(std::string_view window, std::string_view command) const
{
    for (const auto& capability : capabilities) {
        if (capability.windows.count(std::string(window)) && capability.commands.count(std::string(command)))
            return true;
    }
    return false;
}

std::string origin_of(std::string_view url)
{
    GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return {};
    std::string origin;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (scheme && host && *host) {
        origin = std::string(scheme) + "://" + host;
        if (g_uri_get_port(uri) != -1)
            origin += ":" + std::to_string(g_uri_get_port(uri));
    }
    g_uri_unref(uri);
    return origin;
}

bool App::Impl::command_origin(std::string_view url) const
{
    auto origin = origin_of(url);
    // An empty origin stops here, so pages such as "about:blank" are refused even if the
    // configured list held an empty entry.
    if (origin.empty())
        return false;
    for (const auto& allowed : config.command_origins) {
        if (origin == allowed)
            return true;
    }
    return false;
}

// Takes one page message through origin, format, grant and lookup before the handler runs. Past
// the first check every outcome goes through one Reply, which also covers a handler that answers
// later.
void App::Impl::dispatch(GtkHostWindow& window, JSCValue* message, WebKitScriptMessageReply* raw_reply)
{
    // A value the engine could not bring over arrives as nothing; there is no context to answer in.
    if (!message) {
        webkit_script_message_reply_return_error_message(raw_reply, command_invalid_arguments);
        return;
    }
    // The answer may come long after this function returns, so the script context and the reply
    // object each get an extra reference. The closure posted by the sink drops both; Reply calls
    // its sink exactly once, even when dropped unanswered, which keeps the count balanced.
    auto* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    webkit_script_message_reply_ref(raw_reply);
    Reply reply([this, js, raw_reply](bool ok, std::string payload) {
        // Handlers may answer from a worker, but the script objects belong to the main thread, so
        // the answer is carried over there.
        owner->post_to_main([js, raw_reply, ok, payload = std::move(payload)] {
            if (ok) {
                // The page receives the JSON as a string, not as a ready-made object.
                JSCValue* value = jsc_value_new_string(js, payload.c_str());
                webkit_script_message_reply_return_value(raw_reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(raw_reply, payload.c_str());
            }
            webkit_script_message_reply_unref(raw_reply);
            g_object_unref(js);
        });
    });

    // The message carries no origin: the page now showing in the view is the one that sent it.
    if (!command_origin(window.current_url()))
        return reply.reject(command_bad_origin);

    // Size and nesting are checked on the text, before any value exists to be copied.
    if (!jsc_value_is_string(message))
        return reply.reject(command_invalid_arguments);
    // As bytes: the text's own length, whatever characters it holds.
    GBytes* bytes = jsc_value_to_string_as_bytes(message);
    gsize size = 0;
    // This pointer belongs to the GBytes, so parsing must finish before the unref below. The
    // resulting call owns its own strings and outlives it.
    const char* text = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    std::optional<CommandCall> call = text ? read_command_message(std::string_view(text, size)) : std::nullopt;
    if (bytes)
        g_bytes_unref(bytes);
    if (!call)
        return reply.reject(command_invalid_arguments);
    const std::string& name = call->name;

    // The grant is checked before the lookup, so a page gets the same refusal for an ungranted
    // command whether or not it exists.
    if (!granted(window.label(), name))
        return reply.reject(command_not_allowed);
    auto it = commands.find(name);
    if (it == commands.end())
        return reply.reject(command_unknown);
    // An exception must not unwind into the C code that emitted the signal. If the handler
    // answered before throwing, this reject is ignored, since the copies of reply share one state.
    try {
        it->second(*owner, std::move(call->args), reply);
    } catch (...) {
        reply.reject(command_failed);
    }
}

// Finds the window by pointer identity, or gives null when no listed window owns the view.
static GtkHostWindow* window_of(App::Impl& impl, WebKitWebView* view)
{
    for (auto& window : impl.windows) {
        if (window->view() == view)
            return window.get();
    }
    return nullptr;
}

static void answer_asset(WebKitURISchemeRequest* request, gpointer data)
{
    auto& impl = *static_cast<App::Impl*>(data);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    // Only the exact asset host without a port is served. Host and path are both read before the
    // URI is released, since its strings go with it.
    bool local = uri && g_uri_get_host(uri) && std::string_view(g_uri_get_host(uri)) == asset_host && g_uri_get_port(uri) == -1;
    std::string path = uri ? g_uri_get_path(uri) : "";
    if (uri)
        g_uri_unref(uri);
    if (!local || !impl.assets) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Null for a malformed escape, in which case the handler is asked for the empty path.
    char* unescaped = g_uri_unescape_string(path.c_str(), nullptr);
    std::string_view relative = unescaped ? unescaped : "";
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    // The path is a view into the unescaped buffer, freed on the next line, so the handler must
    // not keep it.
    AssetResponse asset = impl.assets(relative);
    g_free(unescaped);

    // The engine reads the body after this function returns. Moving it to the heap lets the GBytes
    // own it without a second copy, and the last reference deletes the string.
    auto* body = new std::string(std::move(asset.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, asset.status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : asset.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Runs after the handler's headers are added, so a Content-Type among them gives way to
    // asset.mime instead of being sent twice.
    soup_message_headers_replace(headers, "Content-Type", asset.mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only the local references; the request keeps what it still needs to send.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    auto& impl = *static_cast<App::Impl*>(data);
    GtkHostWindow* window = window_of(impl, webkit_download_get_web_view(download));
    // Without a window there are no policies to ask, so the download is refused.
    if (!window) {
        webkit_download_cancel(download);
        return;
    }
    // An existing file at the destination makes the download fail instead of being replaced.
    webkit_download_set_allow_overwrite(download, FALSE);
    g_signal_connect(download, "decide-destination", G_CALLBACK((+[](WebKitDownload* download, gchar* suggested, gpointer data) -> gboolean {
        auto* window = static_cast<GtkHostWindow*>(data);
        DownloadStart start { webkit_uri_request_get_uri(webkit_download_get_request(download)), suggested ? suggested : "" };
        // The policy runs first because it may rewrite the destination, and the result is what
        // gets tested. g_filename_to_uri accepts absolute paths only.
        if (!window->policies().download_started(start) || !start.destination.is_absolute()) {
            webkit_download_cancel(download);
            return TRUE;
        }
        gchar* uri = g_filename_to_uri(start.destination.c_str(), nullptr, nullptr);
        if (!uri) {
            webkit_download_cancel(download);
            return TRUE;
        }
        webkit_download_set_destination(download, uri);
        g_free(uri);
        // TRUE marks the destination as settled and keeps WebKit's default handler from choosing
        // one.
        return TRUE;
    })), window);
    g_signal_connect(download, "failed", G_CALLBACK((+[](WebKitDownload* download, GError*, gpointer) {
        // "finished" is also emitted after a failure, following "failed", and does not say which
        // it was. The mark is stored on the download itself, so parallel downloads do not mix.
        g_object_set_data(G_OBJECT(download), "kv-failed", GINT_TO_POINTER(1));
    })), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK((+[](WebKitDownload* download, gpointer data) {
        auto* window = static_cast<GtkHostWindow*>(data);
        bool failed = g_object_get_data(G_OBJECT(download), "kv-failed") != nullptr;
        window->policies().download_finished(webkit_uri_request_get_uri(webkit_download_get_request(download)), !failed);
    })), window);
}

void App::Impl::prepare_context()
{
    // A persistent store under the application's own folders: the page's local storage survives
    // restarts, and the engine only grants notification permissions outside ephemeral sessions.
    // The session token never reaches the page, so none of it is stored there.
    std::string data = std::string(g_get_user_data_dir()) + "/" + config.identifier;
    std::string cache = std::string(g_get_user_cache_dir()) + "/" + config.identifier;
    WebKitWebsiteDataManager* store = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(store);
    // The context holds its own reference to the data manager.
    g_object_unref(store);
    // Requests reach answer_asset with this Impl as their data, which is why ~App releases the
    // context before the Impl goes away.
    webkit_web_context_register_uri_scheme(context, std::string(asset_scheme).c_str(), answer_asset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure: the page gets a secure context (notifications, crypto). CORS-enabled: its own
    // fetches of assets work under 'self'.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(asset_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(asset_scheme).c_str());

    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
    g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK((+[](WebKitWebContext* context, gpointer data) {
        auto& impl = *static_cast<Impl*>(data);
        GList* allowed = nullptr;
        for (const auto& origin : impl.config.command_origins)
            allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri((origin + "/").c_str()));
        webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
        g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    })), this);

    if (config.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK((+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
            auto& impl = *static_cast<Impl*>(data);
            WebKitApplicationInfo* info = webkit_application_info_new();
            webkit_application_info_set_name(info, impl.config.product_name.c_str());
            webkit_automation_session_set_application_info(session, info);
            webkit_application_info_unref(info);
            // The driver drives the existing first window; the host opens no others.
            g_signal_connect(session, "create-web-view", G_CALLBACK((+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                auto& impl = *static_cast<Impl*>(data);
                // Hands over the view at the front of the list, or null if automation asks before
                // a window exists.
                return impl.windows.empty() ? nullptr : impl.windows.front()->view();
            })), &impl);
        })), this);
    }
}

} // namespace kv::platform
