// kestrelvane-agent-bridge: the computer bridge's command-line entry point.
#include "daemon/commands.h"
#include "workspace/ops_command.h"

#include <filesystem>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The workspace executor on its own: JSON in and out, no pairing needed.
    if (!args.empty() && args.front() == "workspace-ops")
        return kv::bridge::ws::workspace_ops_command({args.begin() + 1, args.end()},
                                                     kv::bridge::environment_of_process());
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec).string();
    return kv::bridge::run_command(kv::bridge::parse_command_line(args), kv::bridge::environment_of_process(), cwd,
                                   kv::bridge::Logger::console());
}
