#pragma once
// The command line: login, logout, status, auth, setup, service, handoff and run (with --once
// and --api).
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
    // setup (and --cwd for `service install`)
    std::optional<std::string> access, max_access, cwd, ssh_hosts;
    bool yes = false;
    bool no_service = false;
};

CommandLine parse_command_line(const std::vector<std::string>& args);

// Runs the command and gives the exit status.
int run_command(const CommandLine& cl, const Env& env, const std::string& start_cwd, Logger log);

inline constexpr const char* kUsage =
    "Usage: kestrelvane-agent-bridge [command] [options]\n"
    "\n"
    "Commands:\n"
    "  login [--api URL]                 pair this computer (prints a code to approve in the app)\n"
    "  logout                            delete the saved credentials\n"
    "  status                            connection and tool report\n"
    "  auth claude|codex|gemini          the tool's own sign-in\n"
    "  setup [--access edit|full|off] [--max-access edit|full|off] [--cwd DIR]\n"
    "        [--ssh-hosts LIST] [--yes] [--no-service] [--api URL]\n"
    "                                    guided setup: pair, choose what bots may do, start in the background\n"
    "  service install [--cwd DIR] | uninstall | status\n"
    "                                    the background service\n"
    "  handoff --id ID                   answer one handoff with a local tool\n"
    "  run [--once] [--api URL]          run the daemon (the default; one round with --once)\n"
    "  help, --help, -h                  this text\n"
    "\n"
    "Settings (environment):\n"
    "  KESTRELVANE_API_URL               service address\n"
    "  KESTRELVANE_TOKEN                 token to use instead of the saved one\n"
    "  KESTRELVANE_BRIDGE_CONFIG         path of bridge.json (default ~/.kestrelvane/bridge.json)\n"
    "  BRIDGE_CLI                        auto, claude, codex, gemini, pi or custom\n"
    "  BRIDGE_MODEL, BRIDGE_COMMAND      fallback model; the command line for custom\n"
    "  BRIDGE_CWD                        working folder for the tools\n"
    "  BRIDGE_COMPUTER                   agent or shell: lets your own bots send work here\n"
    "  BRIDGE_POLL_MS, BRIDGE_TIMEOUT_MS polling interval; time limit of one chat turn";

inline constexpr const char* kNotPaired =
    "[bridge] This computer is not paired yet. Run `kestrelvane-agent-bridge login` to pair it, or set "
    "KESTRELVANE_TOKEN.";

} // namespace kv::bridge
