#include "computer_jobs/agent_job.h"

#include "daemon/settings.h"

namespace kv::bridge {

std::variant<AgentJob, std::string> agent_job_input(const nlohmann::json& input) {
    std::string task;
    if (input.is_object() && input.contains("task") && input["task"].is_string())
        task = trim(input["task"].get<std::string>());
    if (task.empty())
        return std::string(kNoTask);
    std::string model = "local-cli";
    if (input.is_object() && input.contains("cli") && !input["cli"].is_null()) {
        const auto& cli = input["cli"];
        if (!cli.is_string())
            return std::string(kUnsupportedCli);
        const std::string name = cli.get<std::string>();
        if (name == "claude")
            model = "claude";
        else if (name == "codex")
            model = "gpt";
        else if (name == "gemini")
            model = "gemini";
        else if (name == "pi")
            model = "pi:";
        else if (!name.empty())
            return std::string(kUnsupportedCli);
    }
    return AgentJob{model, "This task comes from your owner's Kestrelvane bot, sent to this computer through their "
                           "paired bridge.\n"
                           "Do the work in the current directory with your local tools, then reply with a concise "
                           "result.\n\nTask:\n" +
                               task};
}

} // namespace kv::bridge
