#pragma once
// The command line: login, logout, status, auth, run (with --once and --api), and the
// subcommands that arrive with later versions.
#include "daemon/logger.h"
#include "daemon/settings.h"

#include <string>
#include <vector>

namespace kv::bridge {

struct CommandLine {
    std::string command = "run";
    std::vector<std::string> positional; // after the subcommand
    std::optional<std::string> api;
    std::optional<std::string> id;
    bool once = false;
};

CommandLine parse_command_line(const std::vector<std::string>& args);

// Runs the command and gives the exit status.
int run_command(const CommandLine& cl, const Env& env, const std::string& start_cwd, Logger log);

inline constexpr const char* kNotPaired =
    "[bridge] This computer is not paired yet. Run `kestrelvane-agent-bridge login` to pair it, or set "
    "KESTRELVANE_TOKEN.";

} // namespace kv::bridge
