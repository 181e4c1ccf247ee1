#pragma once
// `handoff --id ID`: pick up one legacy handoff, answer it with the isolated runner and report
// the answer (or decline). It runs only because the owner named the id on the command line.
#include "daemon/logger.h"
#include "daemon/settings.h"

#include <optional>
#include <string>

namespace kv::bridge {

inline constexpr const char* kHandoffNeedsId = "Specify a handoff with --id.";
inline constexpr const char* kHandoffDeclined = "The local model could not complete this handoff.";
inline constexpr const char* kHandoffFailed = "Local handoff failed.";
inline constexpr std::size_t kHandoffSummaryUnits = 2000;

// The prompt: the non-empty texts among title, instructions, repo, branch and pr_url, one a line.
std::string handoff_prompt(const nlohmann::json& handoff);

// Gives the exit status.
int handoff_command(const std::optional<std::string>& id, const Settings& settings, const Env& env,
                    const Logger& log);

} // namespace kv::bridge
