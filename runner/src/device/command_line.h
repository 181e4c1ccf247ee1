#pragma once
// Each tool's command line. The prompt always travels on standard input, never as an argument.
#include <string>
#include <vector>

namespace kv::bridge {

enum class JobMode { None, Agent, Workspace };

struct InvocationRequest {
    std::string target;          // tool name or "custom"
    std::string prompt;
    std::string selected_model;
    std::string bridge_model;    // BRIDGE_MODEL, used by pi
    std::string bridge_command;  // BRIDGE_COMMAND, used by custom
    std::string resume_id;       // empty: fresh conversation
    bool streaming = false;
    bool isolated = false;
    JobMode job = JobMode::None;
    std::vector<std::string> job_flags; // autonomy flags (agent) or workspace agent flags
};

struct Invocation {
    std::string program;
    std::vector<std::string> args;
    std::string input;
    std::string target;
    bool structured = false;
};

struct InvocationResult {
    Invocation invocation;
    std::string error; // set when the command line cannot be built
};

InvocationResult build_invocation(const InvocationRequest& request);

// The pi model name, when it may be passed.
std::string pi_model_name(const std::string& selected_model, const std::string& bridge_model);

} // namespace kv::bridge
