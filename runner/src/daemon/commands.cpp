#include "daemon/commands.h"

#include "bridge_setup/service_control.h"
#include "bridge_setup/setup_command.h"
#include "daemon/handoff.h"
#include "computer_jobs/tailscale.h"

#include "daemon/config_file.h"
#include "daemon/daemon.h"
#include "daemon/pairing.h"
#include "daemon/status_report.h"
#include "device/child_process.h"
#include "device/probe.h"
#include "ollama/ollama_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>

namespace kv::bridge {

namespace asio = boost::asio;

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl;
    std::size_t i = 0;
    if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
        cl.command = lower(args[0]);
        i = 1;
    }
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const std::string& flag, std::optional<std::string>& out) {
            if (a == flag && i + 1 < args.size()) {
                out = args[++i];
                return true;
            }
            if (a.rfind(flag + "=", 0) == 0) {
                out = a.substr(flag.size() + 1);
                return true;
            }
            return false;
        };
        if (a == "--help" || a == "-h")
            cl.command = "help"; // wherever it stands: asking for help never starts anything
        else if (a == "--once")
            cl.once = true;
        else if (a == "--yes")
            cl.yes = true;
        else if (a == "--no-service")
            cl.no_service = true;
        else if (value("--api", cl.api) || value("--id", cl.id) || value("--access", cl.access) ||
                 value("--max-access", cl.max_access) || value("--cwd", cl.cwd) || value("--ssh-hosts", cl.ssh_hosts))
            continue;
        else
            cl.positional.push_back(a);
    }
    return cl;
}

namespace {

template <typename T> T run_on_loop(asio::io_context& io, asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        error = e;
        result = std::move(value);
    });
    io.run();
    io.restart();
    if (error)
        std::rethrow_exception(error);
    return *result;
}

int auth_command(const CommandLine& cl, const Env& env, const Logger& log) {
    const std::string tool = cl.positional.empty() ? "" : lower(cl.positional[0]);
    std::vector<std::string> args;
    if (tool == "claude")
        args = {"auth", "login"};
    else if (tool == "codex")
        args = {"login"};
    else if (tool != "gemini") {
        log.warn("Usage: kestrelvane-agent-bridge auth <claude|codex|gemini>");
        return 1;
    }
    std::string line = tool;
    for (const auto& a : args)
        line += " " + a;
    log.info("[bridge] Launching native login for " + tool + " (" + line + ")...");
    asio::io_context io;
    try {
        ChildProcess child(io.get_executor(), SpawnRequest{tool, args, env, {}, SpawnRequest::Stdio::Inherit});
        return run_on_loop(io, child.wait());
    } catch (const std::system_error& e) {
        log.warn("[bridge] Could not run " + tool + ": " + e.code().message());
        return 1;
    }
}

int status_command(const Settings& settings, const Env& env, const Logger& log) {
    asio::io_context io;
    StatusInputs in;
    const AccessState state = compute_access_state(settings, std::nullopt);
    in.version = state.version;
    in.api_url = settings.api_url;
    in.config_path = settings.config_path;
    std::error_code ec;
    in.config_present = std::filesystem::exists(settings.config_path, ec);
    in.token = settings.token;
    in.tools = run_on_loop(io, inspect_tools(env, settings));
    in.ollama_models = run_on_loop(io, list_local_models(settings.ollama_url));
    in.level = state.access.level;
    in.autonomy = state.access.autonomy;
    in.ceiling = state.access.ceiling;
    in.cwd = settings.cwd;
    in.ssh_hosts = state.ssh_hosts;
    if (auto ts = run_on_loop(io, inspect_tailscale(env)))
        in.tailscale = ts->summary;
    std::string report = status_report(in);
    report.pop_back();
    log.info(report);
    return 0;
}

} // namespace

int run_command(const CommandLine& cl, const Env& env, const std::string& start_cwd, Logger log) {
    const auto config = read_config(default_config_path(env));
    const Settings settings = load_settings(env, config, cl.api, start_cwd);
    const std::string& c = cl.command;

    if (c == "help") {
        log.info(kUsage);
        return 0;
    }
    if (c == "logout") {
        const RemoveResult removed = remove_config(settings.config_path);
        switch (removed.outcome) {
        case RemoveResult::Outcome::Removed:
            log.info("[bridge] Removed saved credentials at " + settings.config_path + ".");
            return 0;
        case RemoveResult::Outcome::Missing:
            log.info("[bridge] No saved credentials found.");
            return 0;
        case RemoveResult::Outcome::Failed:
            break;
        }
        log.warn("[bridge] Could not remove saved credentials at " + settings.config_path + ": " + removed.error);
        return 1;
    }
    if (c == "status")
        return status_command(settings, env, log);
    if (c == "auth")
        return auth_command(cl, env, log);
    if (c == "setup" || c == "service") {
        const ServiceContext service{env, current_program(), log};
        if (c == "service") {
            const nlohmann::json saved = config.contains("settings") ? nlohmann::json(config["settings"]) : nullptr;
            const std::string saved_cwd = saved.is_object() && saved.contains("cwd") && saved["cwd"].is_string()
                                              ? saved["cwd"].get<std::string>()
                                              : "";
            return service_command(service, cl.positional.empty() ? "" : lower(cl.positional[0]), cl.cwd, saved_cwd,
                                   start_cwd, settings.config_path);
        }
        SetupFlags flags{cl.access, cl.max_access, cl.cwd, cl.ssh_hosts, cl.yes, cl.no_service};
        return setup_command(flags, cl.api, env, start_cwd, console_setup_io(log), service);
    }
    if (c == "login") {
        asio::io_context io;
        ApiClient api(make_client_tls(), settings.api_url, "");
        PairingIo pio{log, [] { std::fputs(".", stdout), std::fflush(stdout); },
                      [&](const std::string& url) { open_in_browser(io.get_executor(), url, env); },
                      [] { std::fputs("\n", stdout), std::fflush(stdout); }};
        try {
            return run_on_loop(io, pair(api, settings, pio, false));
        } catch (const std::exception& e) {
            log.warn(std::string("[bridge] ") + e.what());
            return 1;
        }
    }

    if (settings.token.empty()) {
        log.warn(kNotPaired);
        return 1;
    }
    if (c == "handoff")
        return handoff_command(cl.id, settings, env, log);

    asio::io_context io;
    ::signal(SIGPIPE, SIG_IGN);
    Daemon daemon(io.get_executor(), settings, env, log);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](boost::system::error_code ec, int) {
        if (!ec)
            daemon.request_stop();
    });
    int status = 0;
    asio::co_spawn(io, daemon.run(cl.once), [&](std::exception_ptr e, int code) {
        status = e ? 1 : code;
        signals.cancel();
    });
    io.run();
    return status;
}

} // namespace kv::bridge
