// One window with its web view: policies, the page's command entry and notifications.

#include "platform/gtk/gtk_app.h"
#include "platform/rendering.h"

namespace kv::platform {

namespace {

// Used for the handler's registration, the signal's detail and the page script; with a mismatch,
// page messages would not arrive.
constexpr const char* message_channel = "kestrelvane";

// Runs before any page script: the desktop flag and the one function that reaches host commands.
std::string bridge_script()
{
    std::string flag(page_flag_name);
    std::string invoke(page_invoke_name);
    // The page sends JSON text and gets a promise: invoke("c") posts {"command":"c","args":{}},
    // since undefined arguments become an empty object. A reply is parsed as JSON, and a rejection
    // is rethrown as an Error whatever form it came in. Both properties are defined without
    // writable or configurable, so page code can neither reassign nor redefine them.
    return "(() => {\n"
           "  const handler = window.webkit.messageHandlers." + std::string(message_channel) + ";\n"
           "  const invoke = (command, args) => handler\n"
           "    .postMessage(JSON.stringify({ command: String(command), args: args === undefined ? {} : args }))\n"
           "    .then((text) => JSON.parse(text), (error) => {\n"
           "      throw new Error(typeof error === 'string' ? error : String(error && error.message || error));\n"
           "    });\n"
           "  Object.defineProperty(window, '" + flag + "', { value: true, enumerable: false });\n"
           "  Object.defineProperty(window, '" + invoke + "', { value: invoke, enumerable: false });\n"
           "})();\n";
}

} // namespace

GtkHostWindow::GtkHostWindow(App::Impl& app, const WindowConfig& config, WindowPolicies policies)
    : m_app(app)
    , m_label(config.label)
    , m_policies(std::move(policies))
{
    // The application must already exist here. Attaching the window to it keeps the application
    // running while the window is open.
    m_window = gtk_application_window_new(app.application);
    gtk_window_set_title(GTK_WINDOW(m_window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), config.width, config.height);
    // The mask names only the minimum size, so the zeroed remaining fields are ignored.
    GdkGeometry hints {};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, message_channel, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + message_channel).c_str(),
        G_CALLBACK(on_script_message), this);
    // Injected into the top frame only, so embedded frames do not receive the two properties.
    WebKitUserScript* script = webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The manager keeps its own reference to the script, so the one from its creation is dropped.
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, app.config.automation);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The environment variable is tested first: when it is set, the OpenGL probe is skipped and
    // the policy is left alone.
    if (!g_getenv("WEBKIT_FORCE_COMPOSITING_MODE") && display_renders_in_software())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Context, content manager and automation flag can only be set at construction, hence
    // g_object_new with properties instead of setters afterwards.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", app.context,
        "user-content-manager", content,
        "settings", settings,
        "is-controlled-by-automation", app.config.automation ? TRUE : FALSE,
        nullptr));
    // The view now holds references to both objects; these calls release the constructor's own.
    g_object_unref(content);
    g_object_unref(settings);

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(m_view, "show-notification", G_CALLBACK(on_show_notification), this);

    // Closed by the user: GTK destroys the widgets, so forget them here.
    g_signal_connect(m_window, "destroy", G_CALLBACK((+[](GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkHostWindow*>(data);
        self->m_window = nullptr;
    })), this);
    // The container takes over the view's floating reference, so the window owns the view and
    // m_view is a plain pointer.
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show_all(m_window);
}

GtkHostWindow::~GtkHostWindow()
{
    // Skipped when the user has already closed the window, which would otherwise be destroyed
    // twice. The "destroy" handler also runs inside this call, while the members are still alive.
    if (m_window)
        gtk_widget_destroy(m_window);
}

std::string GtkHostWindow::current_url() const
{
    // WebKit returns null until something has been loaded; callers get an empty string instead.
    const char* uri = webkit_web_view_get_uri(m_view);
    return uri ? uri : "";
}

void GtkHostWindow::load(const std::string& content)
{
    // Anything containing "://" is loaded as a full URL. Other content, such as "index.html", is
    // taken as a path on the asset host, with the separating slash added here.
    if (content.find("://") != std::string::npos)
        webkit_web_view_load_uri(m_view, content.c_str());
    else
        webkit_web_view_load_uri(m_view, (std::string(asset_scheme) + "://" + std::string(asset_host) + "/" + content).c_str());
}

gboolean GtkHostWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* self = static_cast<GtkHostWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE; // the engine's default: show or download what was allowed to load
    // This cast holds because responses have already returned: the two remaining types both carry
    // a navigation decision.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view url = uri ? uri : "";
    // The policy is called for its effects alone; its result does not change the outcome. Standing
    // before the blob test, this branch also refuses blob links aimed at a new window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        (void)self->m_policies.new_window(url);
        webkit_policy_decision_ignore(decision); // the host never opens a second web view
        return TRUE;
    }
    // <a download href="blob:..."> arrives as a navigation; the download handler decides it.
    if (url.substr(0, 5) == "blob:") {
        // Decided before the navigation policy, which is therefore not asked about blob addresses.
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    // A missing address reaches the policy as an empty string. TRUE below tells WebKit that the
    // decision has been made here.
    if (self->m_policies.navigation(url))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkHostWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    auto* self = static_cast<GtkHostWindow*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    (void)self->m_policies.new_window(uri ? uri : "");
    return nullptr; // no window, whatever the policy says: the host has exactly one
}

gboolean GtkHostWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data)
{
    auto* self = static_cast<GtkHostWindow*>(data);
    // Both conditions must hold: a request for anything but notifications, such as location or
    // camera, is denied even on the app's own pages. The address tested is the one the view shows
    // at this moment.
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && self->m_app.command_origin(self->current_url()))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

gboolean GtkHostWindow::on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data)
{
    auto* self = static_cast<GtkHostWindow*>(data);
    // Tested again at display time, as the view may have moved to another page since permission
    // was granted.
    if (!self->m_app.command_origin(self->current_url()))
        return TRUE; // swallowed: only the app's own pages notify
    GNotification* shown = g_notification_new(webkit_notification_get_title(notification));
    if (const char* body = webkit_notification_get_body(notification))
        g_notification_set_body(shown, body);
    // Notification 7 becomes "kv-7". Sending another with the same id replaces the earlier one on
    // the desktop.
    std::string id = "kv-" + std::to_string(webkit_notification_get_id(notification));
    g_application_send_notification(G_APPLICATION(self->m_app.application), id.c_str(), shown);
    g_object_unref(shown);
    // TRUE keeps WebKit from showing its own notification as well.
    return TRUE;
}

gboolean GtkHostWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* self = static_cast<GtkHostWindow*>(data);
    self->m_app.dispatch(*self, value, reply);
    // TRUE marks the message as handled, which also allows the reply to be given after this
    // handler returns.
    return TRUE;
}

} // namespace kv::platform
