#include "device/command_line.h"

#include "device/tool_rules.h"

#include <cctype>

namespace kv::bridge {

std::string pi_model_name(const std::string& selected_model, const std::string& bridge_model) {
    std::string name;
    if (selected_model.size() > 3 && selected_model.rfind("pi:", 0) == 0)
        name = selected_model;
    else
        name = bridge_model.empty() ? selected_model : bridge_model;
    if (name.rfind("pi:", 0) == 0)
        name.erase(0, 3);
    return is_model_name(name) ? name : std::string();
}

InvocationResult build_invocation(const InvocationRequest& r) {
    InvocationResult out;
    Invocation& inv = out.invocation;
    inv.input = r.prompt;
    inv.target = r.target;
    const bool resume = !r.resume_id.empty();
    const auto& model = r.selected_model;
    auto append = [](std::vector<std::string>& to, const std::vector<std::string>& more) {
        to.insert(to.end(), more.begin(), more.end());
    };

    if (r.isolated && r.target != "claude" && r.target != "codex") {
        out.error = "Shared work requires Claude or Codex.";
        return out;
    }

    if (r.target == "claude") {
        inv.program = "claude";
        inv.structured = true;
        if (r.isolated)
            append(inv.args, {"--tools", "", "--strict-mcp-config", "--disable-slash-commands",
                              "--no-session-persistence", "--setting-sources", ""});
        if (r.job == JobMode::Agent)
            inv.args.insert(inv.args.begin(), r.job_flags.begin(), r.job_flags.end());
        if (resume)
            append(inv.args, {"--resume", r.resume_id});
        append(inv.args, {"-p", "--output-format", "stream-json", "--verbose"});
        if (r.streaming)
            inv.args.push_back("--include-partial-messages");
        if (model.rfind("claude-", 0) == 0)
            append(inv.args, {"--model", model});
    } else if (r.target == "codex") {
        inv.program = "codex";
        inv.structured = true;
        inv.args.push_back("exec");
        if (r.job != JobMode::None)
            append(inv.args, r.job_flags);
        if (r.isolated)
            append(inv.args, {"--ephemeral", "--skip-git-repo-check", "--ignore-user-config", "--ignore-rules",
                              "--sandbox", "read-only", "--disable", "shell_tool"});
        if (resume)
            append(inv.args, {"resume", r.resume_id});
        if (model_explicit_for("codex", model))
            append(inv.args, {"-m", model});
        append(inv.args, {"--json", "-"});
    } else if (r.target == "gemini") {
        inv.program = "gemini";
        inv.structured = true;
        if (r.job == JobMode::Agent)
            append(inv.args, r.job_flags);
        if (resume)
            append(inv.args, {"--resume", r.resume_id});
        append(inv.args, {"--output-format", "stream-json"});
        if (model.rfind("gemini-", 0) == 0)
            append(inv.args, {"-m", model});
    } else if (r.target == "pi") {
        inv.program = "pi";
        if (r.job == JobMode::Agent)
            append(inv.args, r.job_flags);
        append(inv.args, {"--print", "--no-session"});
        if (auto name = pi_model_name(model, r.bridge_model); !name.empty())
            append(inv.args, {"--model", name});
        inv.args.push_back("Follow the request above.");
    } else if (r.target == "custom") {
        std::vector<std::string> words;
        std::string word;
        for (char c : r.bridge_command) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (!word.empty())
                    words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        if (!word.empty())
            words.push_back(word);
        if (words.empty()) {
            out.error = "BRIDGE_COMMAND is required when BRIDGE_CLI=custom";
            return out;
        }
        inv.program = words.front();
        inv.args.assign(words.begin() + 1, words.end());
        if (r.job == JobMode::Agent)
            inv.args.insert(inv.args.begin(), r.job_flags.begin(), r.job_flags.end());
    } else if (r.target == "unsupported") {
        out.error = "Choose a supported model for your bridge.";
        return out;
    } else {
        out.error = "Unsupported BRIDGE_CLI=\"" + r.target + "\". Use auto, claude, codex, gemini, pi, or custom.";
        return out;
    }
    if (r.job == JobMode::Workspace && r.target != "codex")
        append(inv.args, r.job_flags);
    return out;
}

} // namespace kv::bridge
