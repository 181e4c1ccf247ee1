#include "daemon/daemon.h"

#include "daemon/turn_stream.h"
#include "device/tool_runner.h"
#include "github_env/github_env.h"
#include "ollama/ollama_turn.h"
#include "preview_session/preview_session.h"
#include "kv/utf16.h"

namespace kv::bridge {

namespace asio = boost::asio;

std::string fresh_prompt(const std::string& agent_name, const std::string& prompt) {
    return "You are " + agent_name + ", a personal AI teammate in Kestrelvane.\n" +
           "Reply concisely and helpfully to this message:\n\n" + prompt;
}

namespace {

std::string text_member(const nlohmann::json& object, const char* name) {
    if (object.contains(name) && object[name].is_string())
        return object[name].get<std::string>();
    return {};
}

bool bool_member(const nlohmann::json& object, const char* name) {
    return object.contains(name) && object[name].is_boolean() && object[name].get<bool>();
}

nlohmann::json usage_json(const Usage& u) {
    return {{"input_tokens", u.input_tokens}, {"output_tokens", u.output_tokens}, {"model", u.model}};
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

} // namespace

asio::awaitable<void> Daemon::process_turn(nlohmann::json turn) {
    const std::string id = text_member(turn, "id");
    try {
        co_await answer_turn(turn);
    } catch (const std::exception&) {
        m_log.warn("[bridge] Could not deliver turn " + id);
    }
}

asio::awaitable<void> Daemon::answer_turn(const nlohmann::json& turn) {
    const std::string id = text_member(turn, "id");
    const std::string agent = text_member(turn, "agent_name");
    const std::string model = text_member(turn, "model");
    const std::string prompt = text_member(turn, "prompt");
    const bool isolated = bool_member(turn, "isolated");
    const bool preview = preview_turn(turn);
    const std::string reply_path = turn_action_path(id, "reply");

    const auto usable = usable_tools(m_tools);
    std::string tool = preview ? "preview" : target_tool(model, m_settings.cli_mode, m_settings.bridge_model, usable).target;
    std::string resume;
    // Only these tools' conversations are saved; pi's never are, so a saved one is not resumed.
    const bool resumable = tool == "claude" || tool == "codex" || tool == "gemini";
    if (!isolated && resumable && turn.contains("sessions") && turn["sessions"].is_object())
        resume = text_member(turn["sessions"], tool.c_str());

    std::string claimed = "[bridge] Claimed turn " + id + " for " + agent + " (" + model + ", " + tool;
    if (!resume.empty())
        claimed += ", resuming session";
    m_log.info(claimed + ")");
    if (preview) {
        RunnerContext ctx{m_settings, m_env, *m_api, m_log, usable, m_timing.cancel_grace, on_tool_output, m_shutdown};
        PreviewComputerSettings computer{m_settings.docker, m_settings.preview_image};
        computer.start_limit = m_timing.preview.start;
        co_await run_preview_turn(ctx, turn, computer, m_timing.preview);
        co_return;
    }

    std::optional<RunResult> result;
    std::string error;
    try {
        const bool streams = isolated || starts_with(id, "turn_");
        const std::string stream_id = streams ? id : std::string();
        std::optional<std::string> lent;
        if (!isolated && turn.contains("github_token") && turn["github_token"].is_string())
            lent = turn["github_token"].get<std::string>();
        // Built for private turns only; an isolated turn never gets the lent token.
        std::optional<GithubEnvironment> github;
        if (!isolated)
            github.emplace(m_env, lent);

        if (!stream_id.empty() && !isolated && tool != "custom") {
            auto control = std::make_shared<TurnControl>();
            control->turn_id = stream_id;
            TurnStreamWriter writer(*m_api, control);
            co_await writer.working();
            if (control->cancelled)
                co_return; // the turn was cancelled before any work started
        }
        RunnerContext ctx{m_settings, m_env, *m_api, m_log, usable, m_timing.cancel_grace, on_tool_output, m_shutdown};
        if (tool == "ollama") {
            result = co_await run_ollama_turn(ctx, turn);
        } else if (isolated) {
            result = co_await run_isolated(ctx, prompt, model, stream_id);
        } else {
            RunRequest req;
            req.model = model;
            req.turn_id = stream_id;
            req.resume_id = resume;
            req.prompt = resume.empty() ? fresh_prompt(agent, prompt) : prompt;
            req.env = github->env();
            bool retry = false;
            try {
                result = co_await run_tool(ctx, req);
            } catch (const RunError& e) {
                if (resume.empty() || e.produced_text() || m_shutdown->stopping())
                    throw;
                retry = true;
            }
            if (retry) {
                m_log.info("[bridge] Resume failed for " + tool + ", retrying fresh session...");
                req.resume_id.clear();
                req.prompt = fresh_prompt(agent, prompt);
                result = co_await run_tool(ctx, req);
            }
        }
        if (!result)
            co_return; // cancelled: nothing is sent
    } catch (const std::exception& e) {
        error = e.what();
    }

    if (!error.empty()) {
        m_log.warn("[bridge] Turn " + id + " failed: " + error);
        nlohmann::json failed{{"reply_text", "Local CLI bridge error (" + tool + "): " + error}, {"failed", true}};
        co_await m_api->post(reply_path, std::move(failed));
        co_return;
    }

    nlohmann::json body{{"reply_text", result->text}};
    const std::string& cli = result->cli;
    const bool known = cli == "claude" || cli == "codex" || cli == "gemini" || cli == "ollama";
    if (known) {
        body["cli"] = cli;
        if (result->usage)
            body["usage"] = usage_json(*result->usage);
    }
    const bool sessions = cli == "claude" || cli == "codex" || cli == "gemini";
    if (!isolated && sessions && !result->session_id.empty())
        body["cli_session_id"] = result->session_id;
    co_await m_api->post(reply_path, body);
    std::string replied = "[bridge] Replied to turn " + id + " (" + std::to_string(kv::utf16_length(result->text)) +
                          " chars";
    if (!result->session_id.empty())
        replied += ", session=" + result->session_id.substr(0, 12);
    m_log.info(replied + ")");
}

} // namespace kv::bridge
