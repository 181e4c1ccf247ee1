#include "bridge_setup/service_control.h"

#include "bridge_setup/service_files.h"
#include "bridge_setup/setup_rules.h"
#include "device/child_process.h"
#include "kv/atomic_file.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::bridge {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::string home_of(const Env& env) {
    return env_value(env, "HOME").value_or(".");
}

// Runs a program with the terminal as its input and output; its exit code, or nothing when it
// could not be started.
std::optional<int> run_program(const ServiceContext& ctx, const std::string& program,
                               const std::vector<std::string>& args) {
    asio::io_context io;
    try {
        ChildProcess child(io.get_executor(),
                           SpawnRequest{program, args, ctx.env, {}, SpawnRequest::Stdio::Inherit});
        auto done = asio::co_spawn(io, child.wait(), asio::use_future);
        io.run();
        return done.get();
    } catch (const std::system_error& e) {
        ctx.log.warn("[bridge] Could not run " + program + ": " + e.code().message());
        return std::nullopt;
    }
}

bool systemctl(const ServiceContext& ctx, std::vector<std::string> args) {
    args.insert(args.begin(), "--user");
    return run_program(ctx, "systemctl", args) == std::optional<int>(0);
}

// Creates each missing folder of `dir` with `mode`; existing ones keep theirs.
std::string make_folders(const fs::path& dir, mode_t mode) {
    fs::path partial;
    std::error_code ec;
    for (const auto& part : dir) {
        partial /= part;
        if (partial.empty() || fs::exists(partial, ec))
            continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            return "Could not create " + partial.string() + ": " + std::strerror(errno);
    }
    return {};
}

// The log exists, readable by its owner only, before the service appends to it.
std::string prepare_log(const std::string& log) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return "Could not create " + log + ": " + std::strerror(errno);
    ::fchmod(fd, 0600);
    ::close(fd);
    return {};
}

} // namespace

std::string current_program() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("kestrelvane-agent-bridge") : p.string();
}

bool install_service(const ServiceContext& ctx, const std::string& folder) {
    const std::string home = home_of(ctx.env);
    const std::string file = unit_path(home);
    const std::string log = log_path(home);
    ServiceParams params{ctx.program,  folder, log, env_value(ctx.env, "PATH").value_or("/usr/bin:/bin"),
                         std::nullopt, {}};
#if !KV_BRIDGE_RELEASE
    // A development bridge trusts the development service's own CA only through this.
    if (auto ca = env_value(ctx.env, "SSL_CERT_FILE"); ca && !ca->empty())
        params.ssl_cert_file = *ca;
#endif
    const Rendered unit = systemd_unit(params);
    if (!unit.ok()) {
        ctx.log.warn("[bridge] " + unit.error);
        ctx.log.warn(std::string("[bridge] systemd could not start ") + kUnitName + ".");
        return false;
    }
    for (const auto& [dir, mode] : {std::pair{fs::path(file).parent_path(), mode_t{0755}},
                                    std::pair{fs::path(log).parent_path(), mode_t{0700}}})
        if (auto e = make_folders(dir, mode); !e.empty()) {
            ctx.log.warn("[bridge] " + e);
            return false;
        }
    if (auto e = prepare_log(log); !e.empty()) {
        ctx.log.warn("[bridge] " + e);
        return false;
    }
    if (auto written = kv::write_file_atomically(file, unit.text, 0644); !written) {
        ctx.log.warn("[bridge] Could not write " + file + ": " + written.error);
        return false;
    }
    const std::string service = std::string(kUnitName) + ".service";
    if (!systemctl(ctx, {"daemon-reload"}) || !systemctl(ctx, {"enable", service}) ||
        !systemctl(ctx, {"restart", service})) {
        ctx.log.warn(std::string("[bridge] systemd could not start ") + kUnitName + ".");
        return false;
    }
    ctx.log.info("[bridge] Installed " + service + " (" + file + ")");
    ctx.log.info("[bridge] To keep it running while you are signed out, run: loginctl enable-linger");
    ctx.log.info("[bridge] Log: " + log);
    return true;
}

void uninstall_service(const ServiceContext& ctx) {
    const std::string file = unit_path(home_of(ctx.env));
    systemctl(ctx, {"disable", "--now", std::string(kUnitName) + ".service"}); // errors ignored
    std::error_code ec;
    fs::remove(file, ec);
    systemctl(ctx, {"daemon-reload"});
    ctx.log.info("[bridge] Background service removed. Pairing is unchanged.");
}

void show_service_status(const ServiceContext& ctx) {
    const std::string home = home_of(ctx.env);
    const std::string file = unit_path(home);
    std::error_code ec;
    const bool present = fs::exists(file, ec);
    ctx.log.info("Service file: " + (present ? file : std::string("not installed")));
    if (present)
        run_program(ctx, "systemctl",
                    {"--user", "--no-pager", "status", std::string(kUnitName) + ".service"});
    ctx.log.info("Log: " + log_path(home));
}

int service_command(const ServiceContext& ctx, const std::string& action,
                    const std::optional<std::string>& cwd_flag, const std::string& saved_cwd,
                    const std::string& start_cwd, const std::string& config_path) {
    if (action == "install") {
        const std::string folder = absolute_folder(cwd_flag             ? *cwd_flag
                                                   : !saved_cwd.empty() ? saved_cwd
                                                                        : start_cwd,
                                                   start_cwd);
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            ctx.log.warn("[bridge] " + folder + " does not exist. Create it or pick another folder.");
            return 1;
        }
        return install_service(ctx, folder) ? 0 : 1;
    }
    if (action == "uninstall") {
        uninstall_service(ctx);
        return 0;
    }
    if (action == "status" || action.empty()) {
        show_service_status(ctx);
        return 0;
    }
    ctx.log.warn(
        "Usage: kestrelvane-agent-bridge service install [--cwd DIR] | uninstall | status (config: " +
        config_path + ")");
    return 1;
}

} // namespace kv::bridge
