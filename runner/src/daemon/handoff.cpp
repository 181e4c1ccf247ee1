#include "daemon/handoff.h"

#include "daemon/api_client.h"
#include "daemon/turn_stream.h"
#include "device/probe.h"
#include "device/tool_rules.h"
#include "device/tool_runner.h"
#include "kv/percent.h"
#include "kv/utf16.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace kv::bridge {

namespace asio = boost::asio;

std::string handoff_prompt(const nlohmann::json& handoff) {
    std::string prompt;
    for (const char* member : {"title", "instructions", "repo", "branch", "pr_url"}) {
        if (!handoff.is_object() || !handoff.contains(member) || !handoff[member].is_string())
            continue;
        const std::string value = handoff[member].get<std::string>();
        if (value.empty())
            continue;
        if (!prompt.empty())
            prompt += "\n";
        prompt += value;
    }
    return prompt;
}

namespace {

asio::awaitable<int> handoff(std::string id, const Settings& settings, const Env& env, Logger log) {
    ApiClient api(make_client_tls(), settings.api_url, settings.token);
    const std::string base = "/api/agent-handoffs/" + kv::percent_encode_component(id) + "/";
    nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json picked = co_await api.post(base + "pickup", std::move(empty));
    const nlohmann::json data = picked.contains("data") ? picked["data"] : nlohmann::json::object();
    const std::string model = data.is_object() && data.contains("model") && data["model"].is_string()
                                  ? data["model"].get<std::string>()
                                  : "";

    std::string answer;
    bool failed = false;
    try {
        const auto tools = co_await inspect_tools(env, settings);
        RunnerContext ctx{settings,
                          env,
                          api,
                          log,
                          usable_tools(tools),
                          std::chrono::milliseconds(3000),
                          {},
                          std::make_shared<StopAll>()};
        auto result = co_await run_isolated(ctx, handoff_prompt(data), model, "");
        if (result)
            answer = result->text;
    } catch (const std::exception& e) {
        log.warn("[bridge] Handoff " + id + ": " + e.what());
        failed = true;
    }
    if (failed || trim(answer).empty() || trim(answer) == "(no output)") {
        nlohmann::json declined = nlohmann::json::object();
        declined["result_summary"] = kHandoffDeclined;
        co_await api.post(base + "decline", std::move(declined));
        log.warn(std::string("[bridge] ") + kHandoffFailed);
        co_return 1;
    }
    nlohmann::json completed = nlohmann::json::object();
    completed["result_summary"] = std::string(kv::utf16_prefix(answer, kHandoffSummaryUnits));
    co_await api.post(base + "complete", std::move(completed));
    log.info("[bridge] Completed handoff " + id + ".");
    co_return 0;
}

} // namespace

int handoff_command(const std::optional<std::string>& id, const Settings& settings, const Env& env,
                    const Logger& log) {
    if (!id || trim(*id).empty()) {
        log.warn(std::string("[bridge] ") + kHandoffNeedsId);
        return 1;
    }
    asio::io_context io;
    auto done = asio::co_spawn(io, handoff(trim(*id), settings, env, log), asio::use_future);
    io.run();
    try {
        return done.get();
    } catch (const std::exception& e) {
        log.warn(std::string("[bridge] ") + e.what());
        return 1;
    }
}

} // namespace kv::bridge
