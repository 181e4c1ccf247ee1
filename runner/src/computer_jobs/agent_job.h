#pragma once
// Agent jobs: a task from the owner's bot that a coding agent carries out in the working folder.
// The bot may name a tool but never a model; the bare model routes through the normal tool choice.
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

namespace kv::bridge {

inline constexpr const char* kNoTask = "The job has no task.";
inline constexpr const char* kUnsupportedCli = "The job names an unsupported CLI.";

struct AgentJob {
    std::string model;  // "claude", "gpt", "gemini", "pi:" or "local-cli" (the bridge's default)
    std::string prompt;
};

// The model and prompt of an agent job's input, or the refusal text.
std::variant<AgentJob, std::string> agent_job_input(const nlohmann::json& input);

} // namespace kv::bridge
