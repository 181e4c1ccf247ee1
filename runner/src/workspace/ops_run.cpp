// "exec" and "agent": a command or the coding agent in the checkout, logged live.
#include "workspace/git.h"
#include "workspace/ops.h"
#include "workspace/text.h"

#include <algorithm>
#include <cmath>

namespace kv::bridge::ws {

int exec_limit_seconds(const nlohmann::json& op) {
    auto t = number_member(op, "timeout_seconds");
    return t ? static_cast<int>(std::clamp(std::floor(*t), 1.0, 1800.0)) : 120;
}

int agent_limit_seconds(const nlohmann::json& op) {
    auto t = number_member(op, "timeout_seconds");
    return t ? static_cast<int>(std::clamp(std::floor(*t), 30.0, 3600.0)) : 1200;
}

OpResult op_exec(const OpContext& ctx, const nlohmann::json& op) {
    const std::string command = trim_text(text_member(op, "command"));
    if (command.empty())
        throw OpFailure{"command is required."};
    const int seconds = exec_limit_seconds(op);
    ctx.log_system("$ " + command);
    ProcessRequest req;
    req.program = command;
    req.shell = true;
    req.env = ctx.env;
    req.cwd = ctx.checkout;
    req.limit = std::chrono::seconds(seconds);
    req.stop = ctx.stop;
    req.log = ctx.log;
    ProcessResult p = run_process(req);
    if (p.timed_out)
        ctx.log_system("Timed out after " + std::to_string(seconds) + "s");
    else if (p.cancelled)
        ctx.log_system("Cancelled");
    else
        ctx.log_system("Exited with " + (p.code ? std::to_string(*p.code) : std::string("signal")));

    // Tails without their last line breaks, so the parts join into one readable text.
    auto end_trimmed = [](std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s;
    };
    const std::string out = end_trimmed(p.out), err = end_trimmed(p.err);
    std::vector<std::string> parts;
    if (!out.empty())
        parts.push_back(out);
    if (!err.empty())
        parts.push_back("[stderr]\n" + err);
    if (p.timed_out)
        parts.push_back("[timed out after " + std::to_string(seconds) + "s and was stopped]");
    if (p.cancelled)
        parts.push_back("[cancelled]");
    std::string output;
    for (const auto& part : parts)
        output += (output.empty() ? "" : "\n") + part;
    OpResult r;
    r.ok = p.code == 0 && !p.timed_out && !p.cancelled;
    r.output = output.empty() ? "(no output)" : output;
    r.exit_code = p.code;
    r.data = nlohmann::json{{"exit_code", p.code ? nlohmann::json(*p.code) : nlohmann::json()}};
    return r;
}

OpResult op_agent(const OpContext& ctx, const nlohmann::json& op) {
    const std::string prompt = trim_text(text_member(op, "prompt"));
    if (prompt.empty())
        throw OpFailure{"prompt is required."};
    if (!ctx.agent)
        throw OpFailure{"This backend cannot run a coding agent."};
    const int seconds = agent_limit_seconds(op);
    ctx.log_system("Coding agent started");
    const std::string answer =
        ctx.agent(AgentRequest{prompt, text_member(op, "cli"), ctx.checkout, std::chrono::seconds(seconds)});
    if (ctx.stopped())
        throw OpFailure{"Cancelled."};
    nlohmann::json changes = collect_changes(ctx, {});
    const std::size_t n = changes.size();
    ctx.log_system("Coding agent finished with " + std::to_string(n) + " changed file" + (n == 1 ? "" : "s"));
    OpResult r;
    r.ok = true;
    r.output = answer.empty() ? "(no reply)" : cut_text(answer, 20'000);
    r.data = nlohmann::json{{"text", answer}, {"changes", std::move(changes)}};
    return r;
}

} // namespace kv::bridge::ws
