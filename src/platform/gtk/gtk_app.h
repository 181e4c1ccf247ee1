/*
 * Holds what the GTK backend shares and declares the window built on it. App::Impl owns the
 * configuration, registered commands and open windows; a GtkHostWindow keeps a reference back to
 * it, hands page messages to dispatch and consults command_origin before a notification is allowed
 * or shown. Signal handlers are static because GObject calls plain functions; they recover their
 * window from the gpointer.
 */
#pragma once
// Private to the GTK backend: the application's shared pieces that windows reach.

#include "platform/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>

namespace kv::platform {

class GtkHostWindow;

struct App::Impl {
    explicit Impl(AppConfig c) : config(std::move(c)) {}

    AppConfig config;
    StateRegistry state;
    WorkerPool workers;
    AssetHandler assets;
    // The transparent comparator lets a string_view look up a command without first building a
    // std::string.
    std::map<std::string, CommandHandler, std::less<>> commands;
    std::vector<Capability> capabilities;
    std::function<Result<void>(App&)> setup;
    std::optional<Error> setup_error;

    App* owner = nullptr;
    GtkApplication* application = nullptr;
    WebKitWebContext* context = nullptr;
    // Declared last, so destroyed first, while the members the windows refer to still exist.
    // Signal handlers hold raw window pointers, which stay valid when the vector grows because it
    // stores unique_ptrs.
    std::vector<std::unique_ptr<GtkHostWindow>> windows;

    bool granted(std::string_view window, std::string_view command) const;
    bool command_origin(std::string_view url) const;
    void dispatch(GtkHostWindow&, JSCValue* message, WebKitScriptMessageReply*);
    void prepare_context();
};

// "scheme://host[:port]" of a URL, or empty when it has none.
std::string origin_of(std::string_view url);

class GtkHostWindow final : public Window {
public:
    GtkHostWindow(App::Impl&, const WindowConfig&, WindowPolicies);
    ~GtkHostWindow() override;

    const std::string& label() const override { return m_label; }
    std::string current_url() const override;

    WebKitWebView* view() const { return m_view; }
    const WindowPolicies& policies() const { return m_policies; }
    void load(const std::string& content);

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer);
    static gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);

    App::Impl& m_app;
    std::string m_label;
    WindowPolicies m_policies;
    // Null once GTK has destroyed the window.
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
};

} // namespace kv::platform
