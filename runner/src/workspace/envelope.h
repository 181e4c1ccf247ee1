#pragma once
// The op envelope: one workspace request in, one operation result out. It resolves the folder,
// works out the GitHub token, dispatches the operation and turns every failure into a result.
#include "workspace/op_context.h"

#include <nlohmann/json.hpp>

namespace kv::bridge::ws {

struct WorkspaceRequest {
    std::string root;
    nlohmann::json input; // {workspace_id, op}
    Env env;              // the environment for commands (the bridge's token already removed)
    std::optional<std::string> lent_token;
    const StopSignal* stop = nullptr;
    std::function<void(const std::string& stream, const std::string& text)> log;
    AgentRunner agent;
};

// Never throws.
OpResult run_workspace_op(const WorkspaceRequest& request);

// The operations that may ask the service for a lent token.
bool op_uses_github(const nlohmann::json& input);

} // namespace kv::bridge::ws
