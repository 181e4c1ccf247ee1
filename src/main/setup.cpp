/*
 * Brings the host up in a fixed order: the HTTPS client, the context, the application with its
 * state, assets and grants, then the setup hook and commands, and last the run itself. Both
 * run_host overloads meet in run_app, which ends the process itself. The Desktop and the updater
 * are shared through the application's state, where the setup hook and the command handlers look
 * them up, so they must be registered before they are used. A failed start prints its reason to
 * standard error and ends with context_failure_status.
 */
#include "main/setup.h"

#include "main/api_request.h"
#include "main/desktop.h"
#include "main/download_target.h"
#include "main/navigation.h"

#include <kv/updates/host_fetch.h>
#include <kv/updates/updates.h>

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace kv::host {

namespace {

[[noreturn]] void fatal(std::string_view message)
{
    // The precision bounds the read, because a string_view need not end in a NUL.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::exit(context_failure_status);
}

platform::WindowPolicies window_policies()
{
    platform::WindowPolicies policies;
    policies.navigation = [](std::string_view url) { return local_navigation(url); };
    policies.new_window = [](std::string_view) { return false; };
    policies.download_started = [](platform::DownloadStart& start) {
        auto folder = platform::downloads_folder();
        if (!folder)
            return false;
        std::error_code error;
        // This overload reports a failure through the error code instead of throwing out of the
        // callback.
        std::filesystem::create_directories(*folder, error); // the folder may not exist yet
        auto target = download_target(start.source_url, *folder, start.destination.string());
        if (!target)
            return false;
        // The platform's proposed destination is only input to download_target; what is written
        // here replaces it.
        start.destination = *target;
        return true;
    };
    policies.download_finished = [](std::string_view, bool) {};
    return policies;
}

std::optional<std::filesystem::path> executable_path()
{
    std::error_code error;
    // On Linux this link names the running binary, whatever argv[0] or the working directory says.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> home_folder()
{
    const char* home = std::getenv("HOME");
    // An empty or relative HOME counts as no home, so paths built on it cannot depend on the
    // working directory.
    if (!home || home[0] != '/')
        return std::nullopt;
    return std::filesystem::path(home);
}

// Needs the Desktop to be in the application's state already, since its client is used without a
// check; run_app registers it before the hook can run.
void start_updates(platform::App& app, const HostSettings& settings)
{
    auto desktop = app.state().try_get<Desktop>();
    kv::updates::Settings updates;
    updates.executable = executable_path();
    updates.home = home_folder();
    updates.version = settings.version;
    updates.origin = settings.service_origin;
    updates.public_key = settings.update_public_key;
    updates.packaged = settings.packaged;
    // The desktop state lives until the process ends, so the client outlives the updater.
    updates.fetch = kv::updates::fetch_through(desktop->client());
    // The callbacks hold the application by reference, which works because run_app keeps it alive
    // until the process ends.
    updates.spawn = [&app](kv::updates::Task task) { app.workers().spawn(std::move(task)); };
    updates.run_after = [&app](std::chrono::milliseconds delay, kv::updates::Task task) { app.run_later(delay, std::move(task)); };
    if (settings.first_update_check)
        updates.first_check_after = *settings.first_update_check;
    // The desktop_update command finds the updater through this registration.
    app.state().manage(kv::updates::start(std::move(updates)));
}

void register_commands(platform::App& app)
{
    app.register_command("api_request", [](platform::App& app, platform::Json args, platform::Reply reply) {
        auto desktop = app.state().try_get<Desktop>();
        // The request may wait for the service, so it runs on a worker. The captured shared
        // pointer keeps the Desktop alive for as long as the job needs it.
        app.workers().spawn([desktop, args = std::move(args), reply] {
            CommandResult result = api_request(*desktop, args);
            if (result.ok())
                reply.resolve(*result.value);
            else
                reply.reject(std::string(result.error));
        });
    });
    // Synchronous: answers at once from the in-memory phase, on the main thread. Only `check` is
    // read; other members are ignored.
    app.register_command("desktop_update", [](platform::App& app, platform::Json args, platform::Reply reply) {
        auto updater = app.state().try_get<kv::updates::Updater>();
        // Stays null unless the arguments are an object. {"check": true, "x": 1} becomes {"check":
        // true}, and {"check": "yes"} becomes {}.
        nlohmann::json arguments = nullptr;
        if (args.is_object()) {
            arguments = nlohmann::json::object();
            if (auto check = args.find("check"); check != args.end() && check->is_boolean())
                arguments["check"] = check->get<bool>();
        }
        // A missing updater and an empty answer end alike, as a rejection for invalid arguments.
        auto answer = updater ? kv::updates::desktop_update(updater, arguments) : std::nullopt;
        if (!answer)
            return reply.reject(platform::command_invalid_arguments);
        reply.resolve(platform::Json(*answer));
    });
}

// Carries the inputs and the result through the single pointer a thread function receives. The
// pointers are borrowed from run_host, which joins the thread before they go away.
struct ContextJob {
    const HostSettings* settings;
    const embed::AssetTable* assets;
    std::optional<platform::Result<AppContext>> result;
};

} // namespace

platform::Result<void> setup(platform::App& app, const AppContext& context, const HostSettings& settings)
{
    // Started before the window is created, so the updater is registered by the time a page can
    // ask for it.
    start_updates(app, settings);
    // Must come before front(), which is undefined on an empty list.
    if (context.windows.empty())
        return platform::Error { "the configuration names no window" };
    auto window = app.create_window(context.windows.front(), window_policies());
    if (!window.ok())
        return window.error();
    return {};
}

namespace {

// 1. The one HTTPS client.
std::shared_ptr<Desktop> create_desktop(const HostSettings& settings)
{
    // The timeout and extra certificates in the settings count only when test_client is set.
    std::shared_ptr<Desktop> desktop = settings.test_client
        ? Desktop::create(settings.service_origin, HttpClient::Options { settings.client_timeout, settings.extra_ca_pem })
        : Desktop::create();
    if (!desktop)
        fatal(k_https_init_failed);
    return desktop;
}

// Both ways out end the process without unwinding, so the application, context and Desktop are not
// destroyed here, and the lambdas below may refer to the parameters.
int run_app(const HostSettings& settings, std::shared_ptr<Desktop> desktop, AppContext context, int argc, char** argv)
{
    platform::App app(context.app);
    app.state().manage(desktop);
    app.set_assets([&context](std::string_view path) { return serve_asset(context, path); });
    for (const auto& capability : context.capabilities)
        app.grant(capability);

    // 5. The setup hook and the commands.
    app.set_setup([&context, &settings](platform::App& app) { return setup(app, context, settings); });
    register_commands(app);

    // 6. Run. The host keeps no log, so the reason goes to standard error with the message.
    auto ran = app.run(argc, argv);
    if (!ran.ok()) {
        std::fprintf(stderr, "%.*s\nerror: %s\n", static_cast<int>(start_failed.size()), start_failed.data(), ran.error().message.c_str());
        std::exit(context_failure_status);
    }
    // Nothing is saved on exit. Leaving at once also spares the user a wait for service calls
    // still in flight on the workers (up to the 120-second timeout).
    std::fflush(nullptr);
    // Skips static destructors and exit handlers and need not flush streams, hence the explicit
    // flush just before.
    std::_Exit(0);
}

} // namespace

int run_host(const HostSettings& settings, const embed::AssetTable& assets, int argc, char** argv)
{
    std::shared_ptr<Desktop> desktop = create_desktop(settings);

    // 2-3. The context is built first so the application is created from its configuration; the
    // Desktop state is registered before anything else can run.
    ContextJob job { &settings, &assets, std::nullopt };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Sets 8 MiB (8,388,608 bytes) explicitly, so the room for building the context does not
    // depend on the default for new threads.
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer needed here, so the job
    // travels as the data argument.
    int started = pthread_create(&thread, &attributes, [](void* data) -> void* {
        auto* job = static_cast<ContextJob*>(data);
        job->result = build_app_context(*job->settings, *job->assets);
        return nullptr;
    }, &job);
    pthread_attr_destroy(&attributes);
    // After a failed creation the thread handle is undefined and must not be joined; fatal does
    // not return.
    if (started != 0)
        fatal("Could not start the thread that builds the application context");
    // The result may be read only after this join, which also keeps the job on this stack frame
    // alive while the thread writes to it.
    pthread_join(thread, nullptr);
    if (!job.result->ok()) {
        std::fprintf(stderr, "error: %s\n", job.result->error().message.c_str());
        return context_failure_status;
    }
    return run_app(settings, std::move(desktop), std::move(job.result->value()), argc, argv);
}

// Builds no context and starts no thread for it; the client is still created before the
// application.
int run_host(const HostSettings& settings, AppContext context, int argc, char** argv)
{
    return run_app(settings, create_desktop(settings), std::move(context), argc, argv);
}

} // namespace kv::host
