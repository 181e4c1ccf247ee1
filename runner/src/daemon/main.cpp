// kestrelvane-agent-bridge: the computer bridge's command-line entry point.
#include "daemon/commands.h"

#include <filesystem>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec).string();
    return kv::bridge::run_command(kv::bridge::parse_command_line(args), kv::bridge::environment_of_process(), cwd,
                                   kv::bridge::Logger::console());
}
