#pragma once
// The daemon: heartbeat, wake-up socket, the main loop's claims and waits, and chat turns, all on
// one event loop.
#include "daemon/access_state.h"
#include "daemon/api_client.h"
#include "daemon/live_socket.h"
#include "daemon/logger.h"
#include "daemon/settings.h"
#include "daemon/status_report.h"
#include "daemon/turn_stream.h"
#include "device/tool_rules.h"
#include "preview_session/preview_session.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kv::bridge {

using std::chrono::milliseconds;

// Every interval the daemon waits for; tests shorten them instead of sleeping.
struct DaemonTiming {
    milliseconds heartbeat_every{20'000};
    milliseconds socket_poll_floor{15'000};
    milliseconds backoff_cap{15'000};
    milliseconds wake_heartbeat_after{3000};
    milliseconds inspection_every{300'000};
    milliseconds cancel_grace{3000};
    milliseconds job_result_retry{2000}; // first wait before a job result is posted again; doubles
    milliseconds workspace_flush{1000};       // log pump tick of a workspace job
    milliseconds workspace_keepalive{30'000}; // longest quiet time before an empty log batch
    milliseconds workspace_cancel_retry{2000}; // between the cancel checks of a job that waited
    LiveTiming live;
    PreviewTiming preview;
};

inline constexpr int kChatSlots = 3;
inline constexpr int kWorkspaceSlots = 4;

// Heartbeat rules, apart for tests.
std::optional<Tier> desired_from_answer(const nlohmann::json& data, std::optional<Tier> current);
std::string access_change_message(Tier old_tier, Tier new_tier, std::optional<Tier> asked, Tier ceiling);
std::vector<std::string> heartbeat_clis(const std::string& cli_mode, const std::vector<std::string>& usable);
// Computer jobs: the claim body for the level and free slots (nothing when no claim is made), and
// the line printed when a job starts.
std::optional<nlohmann::json> job_claim_body(Level level, int chat_busy, bool workspace_free, bool dedicated);
std::string job_start_line(const std::string& id, const std::string& kind, const nlohmann::json& input);

struct JobOutcome {
    bool ok = false;
    std::string output;
    std::optional<int> exit_code;
    std::optional<nlohmann::json> data;
};

// Part of the fresh prompt: the bot's introduction, the request, an empty line and the message.
std::string fresh_prompt(const std::string& agent_name, const std::string& prompt);

class Daemon {
public:
    Daemon(boost::asio::any_io_executor ex, Settings settings, Env env, Logger log, DaemonTiming timing = {});
    ~Daemon();

    // Runs until request_stop() (or one round with `once`); gives the exit status.
    boost::asio::awaitable<int> run(bool once);
    void request_stop();

    ApiClient& api() { return *m_api; }
    const AccessState& access_state() const { return m_access; }
    const Settings& settings() const { return m_settings; }
    bool socket_connected() const { return m_socket && m_socket->connected(); }
    std::uint64_t heartbeats_sent() const { return m_heartbeat_seq; }

    // Runs one computer job under the access in force now (claimed jobs come here; tests feed
    // jobs straight in). Never throws.
    boost::asio::awaitable<JobOutcome> run_job(const std::string& kind, const nlohmann::json& input);

    // Seams for measurements: a wake-up frame arrived; text came from a tool.
    std::function<void(const std::string& type)> on_wake;
    std::function<void()> on_tool_output;

private:
    boost::asio::awaitable<void> inspect(bool forced);
    boost::asio::awaitable<void> heartbeat(bool forced);
    boost::asio::awaitable<bool> claim_turn();
    boost::asio::awaitable<bool> claim_job();
    boost::asio::awaitable<void> process_turn(nlohmann::json turn);
    boost::asio::awaitable<void> process_job(nlohmann::json job);
    boost::asio::awaitable<void> post_job_result(std::string id, JobOutcome outcome);
    // Workspace jobs (workspace_jobs.cpp): the chain of each workspace, the run and its log pump.
    boost::asio::awaitable<void> process_workspace_job(nlohmann::json job);
    boost::asio::awaitable<JobOutcome> run_workspace_job(std::string id, nlohmann::json input);
    struct WorkspaceChain;
    boost::asio::awaitable<void> answer_turn(const nlohmann::json& turn);
    boost::asio::awaitable<void> wait_for_wake(milliseconds interval);
    boost::asio::awaitable<void> wait_idle();
    void wake();
    nlohmann::json machine_record() const;
    void print_start();

    boost::asio::any_io_executor m_ex;
    Settings m_settings;
    Env m_env;
    Logger m_log;
    DaemonTiming m_timing;
    std::unique_ptr<ApiClient> m_api;
    AccessState m_access;
    std::vector<ToolDetail> m_tools;
    std::optional<std::chrono::steady_clock::time_point> m_tools_at;
    std::optional<TailscaleSummary> m_tailscale;
    std::optional<std::chrono::steady_clock::time_point> m_tailscale_at;
    std::optional<std::chrono::steady_clock::time_point> m_last_heartbeat;
    bool m_heartbeat_due_now = false;
    std::uint64_t m_heartbeat_seq = 0;
    std::shared_ptr<LiveSocket> m_socket;
    boost::asio::steady_timer m_waiter;
    bool m_waiting = false;
    bool m_stopped = false;
    int m_chat_busy = 0;
    int m_workspace_busy = 0;
    std::map<std::string, std::shared_ptr<WorkspaceChain>> m_chains;
    boost::asio::steady_timer m_idle;
    bool m_job_warning_shown = false;
    std::shared_ptr<StopAll> m_shutdown;
};

} // namespace kv::bridge
