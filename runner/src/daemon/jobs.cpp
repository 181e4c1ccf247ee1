// Computer jobs on the daemon: the claim, the run under the access level in force when it runs,
// and the result, posted again when the service cannot be reached for a moment.
#include "computer_jobs/agent_job.h"
#include "computer_jobs/shell_job.h"
#include "daemon/daemon.h"
#include "device/tool_runner.h"
#include "device/tool_rules.h"
#include "kv/percent.h"
#include "kv/utf16.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kv::bridge {

namespace asio = boost::asio;
using asio::use_awaitable;

std::optional<nlohmann::json> job_claim_body(Level level, int chat_busy, bool workspace_free, bool dedicated) {
    if (level == Level::None)
        return std::nullopt;
    const bool chat_free = chat_busy < kChatSlots;
    if (!chat_free && !workspace_free)
        return std::nullopt;
    nlohmann::json body{{"shell", level == Level::Shell}, {"workspace", workspace_free}, {"dedicated", dedicated}};
    if (!chat_free)
        body["only_workspace"] = true;
    return body;
}

std::string job_start_line(const std::string& id, const std::string& kind, const nlohmann::json& input) {
    std::string line = "[bridge] Computer job " + id + " (" + kind + ")";
    if (kind != "shell" || !input.is_object())
        return line;
    if (input.contains("host") && input["host"].is_string())
        if (std::string host = trim(input["host"].get<std::string>()); !host.empty())
            line += " on " + kv::utf8_sanitize(host);
    std::string command = input.contains("command") && input["command"].is_string() ? input["command"].get<std::string>() : "";
    const std::string quoted = nlohmann::json(kv::utf8_sanitize(command)).dump();
    return line + ": " + std::string(kv::utf16_prefix(quoted, 2100));
}

namespace {

std::string text_of(const nlohmann::json& object, const char* name) {
    if (object.is_object() && object.contains(name) && object[name].is_string())
        return object[name].get<std::string>();
    return {};
}

} // namespace

asio::awaitable<bool> Daemon::claim_job() {
    const bool workspace_free = m_access.workspaces && m_workspace_busy < kWorkspaceSlots;
    auto body = job_claim_body(m_access.access.level, m_chat_busy, workspace_free, m_settings.dedicated);
    if (!body)
        co_return false;
    nlohmann::json answer;
    try {
        answer = co_await m_api->post("/api/agent-bridge/jobs/poll", *body);
        m_job_warning_shown = false;
    } catch (const std::exception& e) {
        // Once until a post succeeds: a service without job routes keeps chat turns working.
        if (!m_job_warning_shown)
            m_log.warn(std::string("[bridge] Could not ask for computer jobs: ") + e.what());
        m_job_warning_shown = true;
        co_return false;
    }
    const auto& data = answer.contains("data") ? answer["data"] : nlohmann::json();
    if (!data.is_object() || !data.contains("job") || !data["job"].is_object())
        co_return false;
    const auto& job = data["job"];
    if (!job.contains("id") || !job["id"].is_string())
        co_return false; // nothing runs and nothing is reported
    if (text_of(job, "kind") == "workspace") {
        // Its workspace slot is held from the claim on, while it waits in the chain too.
        ++m_workspace_busy;
        asio::co_spawn(m_ex, process_workspace_job(job), [this](std::exception_ptr) {
            --m_workspace_busy;
            m_idle.cancel();
            wake();
        });
        co_return true;
    }
    ++m_chat_busy;
    asio::co_spawn(m_ex, process_job(job), [this](std::exception_ptr) {
        --m_chat_busy;
        m_idle.cancel();
        wake();
    });
    co_return true;
}

asio::awaitable<JobOutcome> Daemon::run_job(const std::string& kind, const nlohmann::json& input) {
    JobOutcome outcome;
    // The level in force now decides, whatever it was when the job was claimed.
    const Access access = m_access.access;
    if (kind == "shell") {
        if (access.level != Level::Shell) {
            outcome.output = "Shell jobs are not enabled on this computer.";
            co_return outcome;
        }
        ShellJobOptions options;
        options.cwd = m_settings.cwd;
        options.env = m_env;
        options.shutdown = m_shutdown;
        const std::string host = trim(text_of(input, "host"));
        if (!host.empty()) {
            auto ssh = ssh_command(host, text_of(input, "command"), m_access.ssh_hosts);
            if (auto* refusal = std::get_if<std::string>(&ssh)) {
                outcome.output = *refusal;
                co_return outcome;
            }
            options.direct = std::get<DirectProgram>(ssh);
        }
        ShellResult r = co_await run_shell_job(input, std::move(options));
        outcome.ok = r.ok;
        outcome.output = std::move(r.output);
        outcome.exit_code = r.exit_code;
        co_return outcome;
    }
    if (kind == "agent") {
        if (access.level == Level::None) {
            outcome.output = "Computer jobs are not enabled on this computer.";
            co_return outcome;
        }
        auto parsed = agent_job_input(input);
        if (auto* refusal = std::get_if<std::string>(&parsed)) {
            outcome.output = *refusal;
            co_return outcome;
        }
        const AgentJob& job = std::get<AgentJob>(parsed);
        const auto usable = usable_tools(m_tools);
        const std::string tool = target_tool(job.model, m_settings.cli_mode, m_settings.bridge_model, usable).target;
        RunnerContext ctx{m_settings, m_env, *m_api, m_log, usable, m_timing.cancel_grace, on_tool_output, m_shutdown};
        RunRequest req;
        req.model = job.model;
        req.prompt = job.prompt;
        req.job = JobMode::Agent;
        req.job_flags = autonomy_flags(tool, access.autonomy);
        req.work_dir = m_settings.cwd;
        req.limit = std::chrono::milliseconds(m_settings.job_timeout_ms);
        std::optional<RunResult> result;
        std::string error;
        try {
            result = co_await run_tool(ctx, req);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!error.empty() || !result) {
            outcome.output = error.empty() ? std::string(kStoppedMidTurn) : error;
            co_return outcome;
        }
        outcome.ok = true;
        outcome.output = result->text;
        co_return outcome;
    }
    if (kind == "workspace")
        co_return co_await run_workspace_job("", input);
    outcome.output = "Unknown job kind.";
    co_return outcome;
}

asio::awaitable<void> Daemon::process_job(nlohmann::json job) {
    const std::string id = job["id"].get<std::string>();
    const std::string kind = text_of(job, "kind");
    const nlohmann::json input = job.contains("input") ? job["input"] : nlohmann::json::object();
    m_log.info(job_start_line(id, kind, input));

    JobOutcome outcome;
    try {
        outcome = co_await run_job(kind, input);
    } catch (const std::exception& e) {
        outcome = JobOutcome{false, e.what(), std::nullopt, std::nullopt};
    }
    co_await post_job_result(id, std::move(outcome));
}

asio::awaitable<void> Daemon::post_job_result(std::string id, JobOutcome outcome) {
    nlohmann::json body{{"ok", outcome.ok}, {"output", cut_job_output(kv::utf8_sanitize(outcome.output))}};
    if (outcome.exit_code)
        body["exit_code"] = *outcome.exit_code;
    if (outcome.data)
        body["data"] = *outcome.data;

    // A lost result would waste the whole run: try again after 2, 4 and 8 s. The service keeps
    // the first result it gets, so a repeat after an answer that went missing changes nothing.
    const std::string path = "/api/agent-bridge/jobs/" + kv::percent_encode_component(id) + "/result";
    bool posted = false;
    milliseconds delay = m_timing.job_result_retry;
    for (int attempt = 0; attempt < 4 && !posted; ++attempt) {
        if (attempt > 0) {
            if (m_shutdown->stopping())
                break; // a stopping daemon does not linger
            asio::steady_timer timer(m_ex, delay);
            boost::system::error_code ec;
            co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
            delay *= 2;
        }
        try {
            co_await m_api->post(path, body);
            posted = true;
        } catch (const std::exception&) {
        }
    }
    if (!posted) {
        m_log.warn("[bridge] Could not report computer job " + id);
        co_return;
    }
    std::string done = "[bridge] Computer job " + id + (outcome.ok ? " finished" : " failed");
    if (outcome.exit_code)
        done += " (exit " + std::to_string(*outcome.exit_code) + ")";
    m_log.info(done);
}

} // namespace kv::bridge
