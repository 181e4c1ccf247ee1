#pragma once
// Installing, removing and showing the background service on this computer (a systemd user unit
// driven through `systemctl --user`), and the `service` subcommand.
#include "daemon/logger.h"
#include "daemon/settings.h"

#include <optional>
#include <string>

namespace kv::bridge {

struct ServiceContext {
    Env env;             // the process environment (PATH finds systemctl; HOME the files)
    std::string program; // the bridge binary the service runs
    Logger log;
};

// The binary that is running now.
std::string current_program();

// Writes the unit, creates bridge.log (0600) and starts the service in `folder`. True on success.
bool install_service(const ServiceContext& ctx, const std::string& folder);
void uninstall_service(const ServiceContext& ctx);
void show_service_status(const ServiceContext& ctx);

// `service install [--cwd DIR] | uninstall | status`; `action` is empty for `service` alone.
int service_command(const ServiceContext& ctx, const std::string& action,
                    const std::optional<std::string>& cwd_flag, const std::string& saved_cwd,
                    const std::string& start_cwd, const std::string& config_path);

} // namespace kv::bridge
