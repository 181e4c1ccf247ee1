#pragma once
// `workspace-ops [ROOT]`: the executor on its own. One JSON request {workspace_id, op} on
// standard input; one line {log: {stream, text}} per log line and a last line {result: …} on
// standard output. SIGTERM cancels the operation. There is no coding agent here.
#include "daemon/settings.h"
#include "workspace/op_context.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kv::bridge::ws {

// The log line as it is sent on: the stream one of "stdout", "stderr", "agent", "system", the
// text cut to 2000 characters.
nlohmann::json log_line(const std::string& stream, const std::string& text);

// The result as JSON: {ok, output, exit_code?, data?}.
nlohmann::json result_json(const OpResult& result);

int workspace_ops_command(const std::vector<std::string>& args, const Env& env);

} // namespace kv::bridge::ws
