// Workspace jobs on the daemon: each waits in its workspace's chain (keeping its claim alive),
// learns whether it was cancelled meanwhile, then runs on a thread of its own while the event
// loop pumps its log to the service and relays a cancel answer as the stop signal.
#include "computer_jobs/agent_job.h"
#include "daemon/daemon.h"
#include "device/tool_runner.h"
#include "device/tool_rules.h"
#include "kv/percent.h"
#include "workspace/agent_flags.h"
#include "workspace/envelope.h"
#include "workspace/ops_command.h"
#include "workspace/text_lines.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <deque>
#include <mutex>
#include <thread>

namespace kv::bridge {

namespace asio = boost::asio;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

namespace {

// One job waiting for the job before it in the same workspace.
struct Waiter {
    explicit Waiter(asio::any_io_executor ex) : timer(ex) {}
    asio::steady_timer timer;
    bool granted = false;
};

nlohmann::json empty_batch() { return nlohmann::json{{"lines", nlohmann::json::array()}}; }

std::string job_path(const std::string& id, const char* action) {
    return "/api/agent-bridge/jobs/" + kv::percent_encode_component(id) + "/" + action;
}

bool answer_says_cancel(const nlohmann::json& answer) {
    const auto& data = answer.contains("data") ? answer["data"] : answer;
    return data.is_object() && data.contains("cancel") && data["cancel"].is_boolean() && data["cancel"].get<bool>();
}

// What the operation's thread and the event loop share.
struct WorkspaceRun {
    explicit WorkspaceRun(asio::any_io_executor ex) : wake(ex) {}
    std::mutex mutex;
    std::deque<nlohmann::json> lines; // guarded by mutex
    std::size_t queued_bytes = 0;     // guarded by mutex
    std::size_t dropped = 0;          // guarded by mutex: lines the service could not take in time
    bool done = false;                // guarded by mutex
    ws::OpResult result;              // written by the thread before done
    ws::StopSignal stop;
    asio::steady_timer wake; // event loop only
    bool notified = false;   // event loop only
    std::shared_ptr<StopAll> agent_stop = std::make_shared<StopAll>();
};

// Log text waiting for the service is bounded: a command printing faster than the service takes
// its lines loses the excess from the live log (never from the result), and the log says so.
constexpr std::size_t kQueuedLogBytes = 8 * 1024 * 1024;

void notify(asio::any_io_executor ex, const std::shared_ptr<WorkspaceRun>& run) {
    asio::post(ex, [run] {
        run->notified = true;
        run->wake.cancel();
    });
}

} // namespace

struct Daemon::WorkspaceChain {
    bool running = false;
    int queued = 0;
    std::deque<std::shared_ptr<Waiter>> waiters;
};

asio::awaitable<void> Daemon::process_workspace_job(nlohmann::json job) {
    const std::string id = job["id"].get<std::string>();
    const nlohmann::json input = job.contains("input") ? job["input"] : nlohmann::json::object();
    m_log.info(job_start_line(id, "workspace", input));
    std::string key;
    if (input.is_object() && input.contains("workspace_id"))
        key = input["workspace_id"].is_string() ? input["workspace_id"].get<std::string>() : input["workspace_id"].dump();

    auto& slot = m_chains[key];
    if (!slot)
        slot = std::make_shared<WorkspaceChain>();
    std::shared_ptr<WorkspaceChain> chain = slot;
    ++chain->queued;
    bool waited = false;
    bool held = true; // this job holds the workspace (it was first, or its turn came)
    bool dropped = false;
    if (chain->running) {
        waited = true;
        auto waiter = std::make_shared<Waiter>(m_ex);
        chain->waiters.push_back(waiter);
        const int hook = m_shutdown->add([waiter] { waiter->timer.cancel(); });
        while (!waiter->granted && !m_shutdown->stopping()) {
            waiter->timer.expires_after(m_timing.workspace_keepalive);
            boost::system::error_code ec;
            co_await waiter->timer.async_wait(asio::redirect_error(use_awaitable, ec));
            if (waiter->granted || m_shutdown->stopping())
                break;
            if (!ec) {
                // Still in line: an empty batch keeps the claim from being taken for dead.
                try {
                    co_await m_api->post(job_path(id, "log"), empty_batch());
                } catch (const std::exception&) {
                }
            }
        }
        m_shutdown->remove(hook);
        if (!waiter->granted) {
            // The daemon stops: leave the line; the job is never run here.
            std::erase(chain->waiters, waiter);
            held = false;
            dropped = true;
        }
    } else {
        chain->running = true;
    }

    if (!dropped && waited) {
        // It waited: the owner may have cancelled it meanwhile.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                asio::steady_timer pause(m_ex, m_timing.workspace_cancel_retry);
                boost::system::error_code ec;
                co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
            }
            try {
                auto answer = co_await m_api->post(job_path(id, "log"), empty_batch());
                if (answer_says_cancel(answer)) {
                    m_log.info("[bridge] Workspace job " + id + " was cancelled before it started");
                    dropped = true;
                }
                break;
            } catch (const std::exception&) {
            }
        }
    }
    if (!dropped) {
        JobOutcome outcome;
        try {
            outcome = co_await run_workspace_job(id, input);
        } catch (const std::exception& e) {
            outcome = JobOutcome{false, e.what(), std::nullopt, std::nullopt};
        }
        try {
            co_await post_job_result(id, std::move(outcome));
        } catch (const std::exception&) {
        }
    }

    --chain->queued;
    if (held) {
        // Hand the workspace to the next job in line, or leave it free.
        if (!chain->waiters.empty()) {
            auto next = chain->waiters.front();
            chain->waiters.pop_front();
            next->granted = true;
            next->timer.cancel();
        } else {
            chain->running = false;
        }
    }
    if (chain->queued == 0) {
        auto it = m_chains.find(key);
        if (it != m_chains.end() && it->second == chain)
            m_chains.erase(it);
    }
}

asio::awaitable<JobOutcome> Daemon::run_workspace_job(std::string id, nlohmann::json input) {
    JobOutcome outcome;
    // Checked again now: the owner may have lowered the computer since the claim.
    if (!m_access.workspaces || m_access.access.level != Level::Shell) {
        outcome.output = "Workspaces are not enabled on this computer.";
        co_return outcome;
    }
    Env env = child_environment(m_env, SpawnRequest::BridgeSettings::Remove);

    std::optional<std::string> lent;
    const bool own_token = !env_value(env, "GITHUB_TOKEN").value_or("").empty() ||
                           !env_value(env, "GH_TOKEN").value_or("").empty();
    if (ws::op_uses_github(input) && !own_token && !id.empty()) {
        try {
            nlohmann::json body = nlohmann::json::object();
            auto answer = co_await m_api->post(job_path(id, "credentials"), std::move(body));
            const auto& data = answer.contains("data") ? answer["data"] : answer;
            if (data.is_object() && data.contains("github_token") && data["github_token"].is_string() &&
                !data["github_token"].get<std::string>().empty())
                lent = data["github_token"].get<std::string>();
        } catch (const std::exception&) {
            // No lent token: the machine's own credentials serve, or none.
        }
    }

    auto run = std::make_shared<WorkspaceRun>(m_ex);
    const int hook = m_shutdown->add([run] {
        run->stop.raise();
        run->agent_stop->stop_all();
    });
    const auto ex = m_ex;

    ws::WorkspaceRequest request;
    request.root = m_settings.workspace_root;
    request.input = input;
    request.env = env;
    request.lent_token = lent;
    request.stop = &run->stop;
    request.log = [run, ex](const std::string& stream, const std::string& text) {
        bool full;
        {
            std::lock_guard lock(run->mutex);
            if (run->queued_bytes + text.size() > kQueuedLogBytes) {
                ++run->dropped;
                return;
            }
            if (run->dropped > 0) {
                run->lines.push_back(ws::log_line("system", std::to_string(run->dropped) +
                                                                " log lines were dropped: the service could not keep up."));
                run->dropped = 0;
            }
            run->lines.push_back(ws::log_line(stream, text));
            run->queued_bytes += run->lines.back()["text"].get_ref<const std::string&>().size();
            full = run->lines.size() == 200;
        }
        if (full)
            notify(ex, run);
    };
    request.agent = [this, run, ex, log = request.log](const ws::AgentRequest& a) -> std::string {
        nlohmann::json agent_input{{"task", a.prompt}};
        if (!a.cli.empty())
            agent_input["cli"] = a.cli;
        auto parsed = agent_job_input(agent_input);
        if (auto* refusal = std::get_if<std::string>(&parsed))
            throw ws::OpFailure{*refusal};
        const AgentJob job = std::get<AgentJob>(parsed);
        auto future = asio::co_spawn(
            ex,
            [this, run, job, a, log]() -> asio::awaitable<std::optional<RunResult>> {
                const auto usable = usable_tools(m_tools);
                const std::string tool =
                    target_tool(job.model, m_settings.cli_mode, m_settings.bridge_model, usable).target;
                RunnerContext ctx{m_settings, m_env, *m_api, m_log, usable, m_timing.cancel_grace, on_tool_output,
                                  run->agent_stop};
                RunRequest req;
                req.model = job.model;
                req.prompt = job.prompt;
                req.job = JobMode::Agent;
                req.job_flags = ws::workspace_agent_flags(tool, m_settings.workspace_agent);
                req.work_dir = a.folder;
                req.limit = a.limit;
                // The agent's text goes to the workspace log line by line as it streams.
                ws::TextLines lines([&log](const std::string& line) { log("agent", line); });
                req.on_text = [&lines](std::string_view piece) { lines.feed(piece); };
                std::optional<RunResult> result;
                try {
                    result = co_await run_tool(ctx, req);
                } catch (...) {
                    lines.finish();
                    throw;
                }
                lines.finish();
                co_return result;
            },
            asio::use_future);
        std::optional<RunResult> result = future.get();
        if (!result || run->stop.raised())
            throw ws::OpFailure{"Cancelled."};
        return result->text;
    };

    std::thread worker([run, request = std::move(request), ex] {
        ws::OpResult result = ws::run_workspace_op(request);
        {
            std::lock_guard lock(run->mutex);
            run->result = std::move(result);
            run->done = true;
        }
        notify(ex, run);
    });

    // The log pump: a batch when lines wait, an empty one after a long quiet time, in order.
    auto last_send = Clock::now();
    for (;;) {
        std::vector<nlohmann::json> batch;
        bool done;
        {
            std::lock_guard lock(run->mutex);
            while (!run->lines.empty() && batch.size() < 200) {
                run->queued_bytes -= std::min(run->queued_bytes, run->lines.front()["text"].get_ref<const std::string&>().size());
                batch.push_back(std::move(run->lines.front()));
                run->lines.pop_front();
            }
            if (run->lines.empty() && run->dropped > 0) {
                run->lines.push_back(ws::log_line("system", std::to_string(run->dropped) +
                                                                " log lines were dropped: the service could not keep up."));
                run->dropped = 0;
            }
            done = run->done && run->lines.empty();
        }
        if (!batch.empty() || Clock::now() - last_send >= m_timing.workspace_keepalive) {
            last_send = Clock::now();
            if (!id.empty()) {
                try {
                    nlohmann::json body{{"lines", batch}};
                    auto answer = co_await m_api->post(job_path(id, "log"), std::move(body));
                    if (answer_says_cancel(answer)) {
                        run->stop.raise();
                        run->agent_stop->stop_all();
                    }
                } catch (const std::exception&) {
                    // A lost batch loses only its lines.
                }
            }
            if (batch.size() == 200)
                continue;
        }
        if (done)
            break;
        if (!run->notified) {
            run->wake.expires_after(m_timing.workspace_flush);
            boost::system::error_code ec;
            co_await run->wake.async_wait(asio::redirect_error(use_awaitable, ec));
        }
        run->notified = false;
    }
    worker.join();
    m_shutdown->remove(hook);
    outcome.ok = run->result.ok;
    outcome.output = run->result.output;
    outcome.exit_code = run->result.exit_code;
    outcome.data = run->result.data;
    co_return outcome;
}

} // namespace kv::bridge
