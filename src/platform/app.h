#pragma once
// The host's desktop web-view layer: one application with windows holding web views, an asset
// scheme, a script bridge from page to named host commands, per-window command grants, a state
// registry and a worker pool. The backend (gtk/ on Linux) is chosen in CMake; nothing in this
// header depends on it.

#include "platform/command.h"
#include "platform/state_registry.h"
#include "platform/worker_pool.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

// Scheme of the embedded asset origin; pages are served as kestrelvane://localhost/<path>.
inline constexpr std::string_view asset_scheme = "kestrelvane";
inline constexpr std::string_view asset_host = "localhost";

// Set on the page's global object before any page script runs.
inline constexpr std::string_view page_flag_name = "__KESTRELVANE_DESKTOP__";
// The page's one entry to host commands: __kestrelvaneInvoke(command, args) -> Promise.
// It resolves with the command's JSON result and rejects with an Error carrying the host's text.
inline constexpr std::string_view page_invoke_name = "__kestrelvaneInvoke";

struct WindowConfig {
    std::string label;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    // Either a path of the asset origin ("index.html") or an absolute URL (development server).
    std::string content;
};

struct AssetResponse {
    int status = 200;
    std::string mime;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};
// Answers a request of the asset origin; `path` has no leading slash and no query.
using AssetHandler = std::function<AssetResponse(std::string_view path)>;

struct DownloadStart {
    std::string source_url;
    // The destination the engine proposes; the handler may replace it.
    std::filesystem::path destination;
};

// Hooks attached to a window's web view before it loads anything. All run on the main thread.
struct WindowPolicies {
    std::function<bool(std::string_view url)> navigation;
    std::function<bool(std::string_view url)> new_window;
    // Return false to refuse the download; on true `destination` is where the file goes.
    std::function<bool(DownloadStart&)> download_started;
    std::function<void(std::string_view url, bool succeeded)> download_finished;
};

struct AppConfig {
    std::string identifier;
    std::string product_name;
    std::string version;
    // Origins ("scheme://host[:port]") whose pages may call host commands and show notifications.
    std::vector<std::string> command_origins;
    // Extra sources the web view trusts for notifications are the command origins above.
    // Test-only: lets WebKitWebDriver drive the windows. Never set by release start-up.
    bool automation = false;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual std::string current_url() const = 0;
};

class App {
public:
    explicit App(AppConfig);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppConfig& config() const;
    StateRegistry& state();
    WorkerPool& workers();

    void set_assets(AssetHandler);
    // Registers a command by exact name. The handler runs on the main thread; it answers through
    // its Reply, at once or later from any thread.
    void register_command(std::string name, CommandHandler);
    void grant(Capability);
    // Runs once after the application is built, before the event loop handles events.
    void set_setup(std::function<Result<void>(App&)>);

    // Creates a window with its web view, attaches the policies, then loads its content.
    [[nodiscard]] Result<Window*> create_window(const WindowConfig&, WindowPolicies);

    // Runs queued work on the main thread. Safe from any thread.
    void post_to_main(std::function<void()>);
    // Runs `job` on a worker once `delay` has passed. Safe from any thread.
    void run_later(std::chrono::milliseconds delay, std::function<void()> job);

    // Runs the event loop until the last window closes. An error when the application or its
    // setup fails.
    [[nodiscard]] Result<void> run(int argc, char** argv);
    void quit();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The user's Downloads folder, or none when it cannot be determined.
std::optional<std::filesystem::path> downloads_folder();

} // namespace kv::platform
