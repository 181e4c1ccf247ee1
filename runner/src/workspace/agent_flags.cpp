/*
 * Maps a tool and a mode to command-line flags: only the exact text "full" lifts the limits, so an
 * empty or misspelled mode gets the edit-only choice, and an unknown tool gets no flags.
 */
#include "workspace/agent_flags.h"

namespace kv::bridge::ws {

std::vector<std::string> workspace_agent_flags(const std::string& tool, const std::string& mode) {
    const bool full = mode == "full";
    if (tool == "claude")
        return {"--permission-mode", full ? "bypassPermissions" : "acceptEdits"};
    if (tool == "codex")
        return full ? std::vector<std::string>{"--dangerously-bypass-approvals-and-sandbox"}
                    : std::vector<std::string>{"--sandbox", "workspace-write"};
    if (tool == "gemini")
        return {"--approval-mode", full ? "yolo" : "auto_edit"};
    return {};
}

} // namespace kv::bridge::ws
