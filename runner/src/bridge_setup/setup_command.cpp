#include "bridge_setup/setup_command.h"

#include "computer_jobs/tailscale.h"
#include "daemon/api_client.h"
#include "daemon/config_file.h"
#include "daemon/pairing.h"
#include "device/child_process.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <unistd.h>

namespace kv::bridge {

namespace asio = boost::asio;

namespace {

template <typename T> T run_to_end(asio::io_context& io, asio::awaitable<T> task) {
    auto done = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    io.restart();
    return done.get();
}

bool saved_token(const nlohmann::json& config) {
    return config.is_object() && config.contains("token") && config["token"].is_string() &&
           !trim(config["token"].get<std::string>()).empty();
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items)
        out += (out.empty() ? "" : ", ") + i;
    return out;
}

// A word the POSIX shell reads back as itself.
std::string shell_word(const std::string& text) {
    bool plain = !text.empty();
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' || c == '_'))
            plain = false;
    if (plain)
        return text;
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The opener may wait for the browser it starts, and the browser must outlive setup: it runs in
// a session of its own, is never waited for, and is left to the system when setup ends.
void open_browser_detached(const std::string& url, const Env& env) {
    const auto command = browser_command("linux", url);
    const auto program = find_in_path(command.front(), env);
    if (!program)
        return; // no opener: the address was printed
    SpawnArrays arrays(command.front(), std::vector<std::string>(command.begin() + 1, command.end()),
                       child_environment(env, SpawnRequest::BridgeSettings::Remove));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    pid_t pid = -1;
    posix_spawn(&pid, program->c_str(), &actions, &attr, arrays.argv(), arrays.envp()); // errors ignored
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
}

} // namespace

SetupIo console_setup_io(const Logger& log) {
    SetupIo io;
    io.log = log;
    io.terminal = ::isatty(0) == 1;
    io.ask = [](const std::string& prompt) -> std::optional<std::string> {
        std::fputs(prompt.c_str(), stdout);
        std::fflush(stdout);
        // An answer is a short line: its first 4096 bytes are kept and the rest of it skipped.
        std::string line;
        bool any = false;
        for (int c; (c = std::getc(stdin)) != EOF;) {
            any = true;
            if (c == '\n')
                break;
            if (line.size() <= 4096)
                line.push_back(static_cast<char>(c));
        }
        if (!any)
            return std::nullopt;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line.substr(0, 4096);
    };
    return io;
}

int setup_command(const SetupFlags& flags, const std::optional<std::string>& api_flag, const Env& env,
                  const std::string& start_cwd, const SetupIo& io, const ServiceContext& service) {
    const Logger& log = io.log;
    const std::string config_path = default_config_path(env);
    log.info("Kestrelvane: connect this computer\n");

    // Step 1: pairing, unless a token is saved already.
    asio::io_context loop;
    if (!saved_token(read_config(config_path))) {
        log.info("Step 1 of 3: pair this computer with your account.");
        const Settings settings = load_settings(env, read_config(config_path), api_flag, start_cwd);
        ApiClient api(make_client_tls(), settings.api_url, "");
        PairingIo pio{log, [] { std::fputs(".", stdout), std::fflush(stdout); },
                      [&](const std::string& url) { open_in_browser(loop.get_executor(), url, env); },
                      [] { std::fputs("\n", stdout), std::fflush(stdout); }};
        try {
            if (int status = run_to_end(loop, pair(api, settings, pio, true)); status != 0)
                return status;
        } catch (const std::exception& e) {
            log.warn(std::string("[bridge] ") + e.what());
            return 1;
        }
        log.info("");
    } else {
        log.info("Step 1 of 3: already paired.\n");
    }

    // Step 2: the folder and the access, resolved again after each answer.
    nlohmann::ordered_json config = read_config(config_path);
    const Settings settings = load_settings(env, config, api_flag, start_cwd);
    SetupInputs in;
    in.flags = flags;
    in.saved = config.contains("settings") && config["settings"].is_object()
                   ? nlohmann::json(config["settings"])
                   : nlohmann::json::object();
    in.start_cwd = start_cwd;
    in.interactive = io.terminal && !flags.yes;
    auto answer = [&](const std::string& prompt) { return io.ask(prompt).value_or(""); };

    SetupResolution r = resolve_setup(in);
    if (r.ask_folder) {
        log.info("Step 2 of 3: which folder should bots work in?");
        in.answers.folder = answer("  [" + r.folder_proposal + "] ");
        r = resolve_setup(in);
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(r.folder, ec)) {
        log.warn("[bridge] " + r.folder + " does not exist. Create it or pick another folder.");
        return 1;
    }
    if (r.ask_choice) {
        log.info("\nWhat may your bots do on this computer?");
        log.info("  1. Use a coding agent that can read and edit files in that folder (recommended)");
        log.info("  2. Full access: coding agents and shell commands, with no prompts");
        log.info("  3. Nothing for now. Chat through your local AI subscriptions only");
        in.answers.choice = answer("  [1] ");
        r = resolve_setup(in);
    }
    if (r.ask_ceiling) {
        log.info("\nLet yourself change this later from the Kestrelvane app, up to:");
        log.info("  1. Full access");
        log.info("  2. Editing files");
        log.info("  3. No changes from the app. Only on this computer");
        in.answers.ceiling = answer("  [" + std::to_string(ceiling_number(r.ceiling_before_answer)) + "] ");
        r = resolve_setup(in);
    }
    // Tailscale is looked at once, and only when the answer could ask about hosts.
    if (in.interactive && !flags.ssh_hosts && (r.choice == "full" || r.ceiling == "full")) {
        std::optional<TailscaleState> tailscale;
        try {
            tailscale = run_to_end(loop, inspect_tailscale(env));
        } catch (const std::exception&) {
        }
        in.tailscale_running = tailscale.has_value();
        r = resolve_setup(in);
        if (r.ask_hosts) {
            const auto& s = tailscale->summary;
            log.info("\nTailscale network: " + s.tailnet.value_or("your tailnet") +
                     " (this computer: " + s.dns_name.value_or(s.ip.value_or("unknown")) + ")");
            std::vector<std::string> online;
            for (const auto& p : tailscale->peers)
                if (p.online)
                    online.push_back(p.name);
            if (!online.empty())
                log.info("Machines online there now: " + joined(online));
            log.info("Bots can run commands on other machines over SSH. Only the ones you list here.");
            in.answers.hosts = answer("  Hosts to allow, separated by commas [" +
                                      (r.hosts.empty() ? std::string("none") : joined(r.hosts)) + "] ");
            r = resolve_setup(in);
        }
    }

    config["settings"] = setup_settings(r, now_ms());
    if (auto error = write_config(config_path, config); !error.empty()) {
        log.warn("[bridge] Could not save your choices to " + config_path + ": " + error);
        return 1;
    }
    log.info((in.interactive ? "\n" : "") + std::string("Saved your choices to ") + config_path + ".\n");

    // Step 3: the background service.
    if (!flags.no_service) {
        log.info("Step 3 of 3: keep the bridge running in the background.");
        if (!install_service(service, r.folder)) {
            log.warn(
                "[bridge] This computer is paired and your choices are saved, but the bridge is not running. "
                "Start it yourself with: " +
                shell_word(service.program) + " run");
            return 1;
        }
    } else {
        log.info("Step 3 of 3: skipped. Start the bridge yourself with `run`.");
    }

    log.info("\nDone. Bots you own can now see this computer in Kestrelvane.");
    if (r.choice == "off")
        log.info("Run setup again any time to let them work here.");
    open_browser_detached(settings.api_url + "/?powers=computer", env);
    return 0;
}

} // namespace kv::bridge
