#pragma once
// Guided `setup`: pair when needed, choose the folder and what bots may do here, save the
// choices, install the background service and open the app's computer settings.
#include "bridge_setup/service_control.h"
#include "bridge_setup/setup_rules.h"
#include "daemon/logger.h"
#include "daemon/settings.h"

#include <functional>
#include <optional>
#include <string>

namespace kv::bridge {

struct SetupIo {
    Logger log;
    bool terminal = false; // standard input is a terminal
    // Prints the prompt (no line end) and reads one line; nothing at the end of the input.
    std::function<std::optional<std::string>(const std::string& prompt)> ask;
};

// Gives the exit status.
int setup_command(const SetupFlags& flags, const std::optional<std::string>& api_flag, const Env& env,
                  const std::string& start_cwd, const SetupIo& io, const ServiceContext& service);

// The console's questions: the prompt on standard output, the answer from standard input.
SetupIo console_setup_io(const Logger& log);

} // namespace kv::bridge
