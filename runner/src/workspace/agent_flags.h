#pragma once
// The coding agent's permission flags in a managed checkout: edits without asking by default,
// everything when the operator chose "full" (BRIDGE_WORKSPACE_AGENT).
#include <string>
#include <vector>

namespace kv::bridge::ws {

std::vector<std::string> workspace_agent_flags(const std::string& tool, const std::string& mode);

} // namespace kv::bridge::ws
