#include "daemon/daemon.h"

#include "daemon/features.h"
#include "daemon/status_report.h"
#include "device/probe.h"
#include "kv/percent.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kv::bridge {

namespace asio = boost::asio;
using asio::use_awaitable;

Daemon::Daemon(asio::any_io_executor ex, Settings settings, Env env, Logger log, DaemonTiming timing)
    : m_ex(ex), m_settings(std::move(settings)), m_env(std::move(env)), m_log(std::move(log)), m_timing(timing),
      m_api(std::make_unique<ApiClient>(make_client_tls(), m_settings.api_url, m_settings.token)),
      m_access(compute_access_state(m_settings, std::nullopt)), m_waiter(ex), m_idle(ex),
      m_shutdown(std::make_shared<StopAll>()) {}

Daemon::~Daemon() {
    if (m_socket)
        m_socket->stop();
}

void Daemon::request_stop() {
    m_stopped = true;
    if (m_socket)
        m_socket->stop();
    m_waiter.cancel();
}

void Daemon::wake() {
    // One pending waker: a signal while nothing waits is dropped.
    if (m_waiting)
        m_waiter.cancel();
}

asio::awaitable<void> Daemon::wait_for_wake(milliseconds interval) {
    if (m_stopped)
        co_return;
    m_waiting = true;
    m_waiter.expires_after(interval);
    boost::system::error_code ec;
    co_await m_waiter.async_wait(asio::redirect_error(use_awaitable, ec));
    m_waiting = false;
}

asio::awaitable<void> Daemon::wait_idle() {
    while (m_chat_busy > 0 || m_workspace_busy > 0) {
        m_idle.expires_after(std::chrono::hours(1));
        boost::system::error_code ec;
        co_await m_idle.async_wait(asio::redirect_error(use_awaitable, ec));
    }
}

void Daemon::print_start() {
    const auto& s = m_settings;
    m_log.info("[bridge] Kestrelvane Multi-CLI Bridge v" + m_access.version + " (mode " + s.cli_mode + "; " +
               tool_summary(m_tools) + ") -> " + s.api_url + " in " + s.cwd);
    if (m_access.workspaces)
        m_log.info("[bridge] Workspaces enabled: your own bots can keep repository checkouts in " + s.workspace_root +
                   ".");
    if (m_access.access.level != Level::None)
        m_log.info(std::string("[bridge] Computer jobs enabled: your own bots can run ") +
                   (m_access.access.level == Level::Shell ? "agent tasks and shell commands" : "agent tasks") +
                   " in " + s.cwd + ".");
}

asio::awaitable<int> Daemon::run(bool once) {
    co_await inspect(true);
    print_start();
    co_await heartbeat(true);
    if (!m_settings.disable_ws && !once) {
        m_socket = std::make_shared<LiveSocket>(m_ex, m_api->tls(), m_settings.api_url, m_settings.token, m_log,
                                                m_timing.live);
        m_socket->on_pending = [this](const std::string& type) {
            if (on_wake)
                on_wake(type);
            // A wake-up can also mean the owner changed this computer's level.
            if (m_last_heartbeat &&
                std::chrono::steady_clock::now() - *m_last_heartbeat > m_timing.wake_heartbeat_after)
                m_heartbeat_due_now = true;
            wake();
        };
        m_socket->start();
    }
    const milliseconds poll(m_settings.poll_ms);
    while (!m_stopped) {
        bool failed = false;
        std::string error;
        try {
            const auto now = std::chrono::steady_clock::now();
            if (m_heartbeat_due_now || !m_last_heartbeat || now - *m_last_heartbeat >= m_timing.heartbeat_every)
                co_await heartbeat(false);
            bool claimed = co_await claim_turn();
            claimed = (co_await claim_job()) || claimed;
            if (once) {
                co_await wait_idle();
                co_return 0;
            }
            if (!claimed) {
#if defined(__GLIBC__)
                // Going idle: hand the heap's free pages back (what the probes and answers left).
                ::malloc_trim(0);
#endif
                milliseconds interval = poll;
                if (socket_connected())
                    interval = std::max(poll, m_timing.socket_poll_floor);
                co_await wait_for_wake(interval);
            }
        } catch (const std::exception& e) {
            failed = true;
            error = e.what();
        }
        if (failed) {
            m_log.warn("[bridge] Poll error: " + error);
            if (once)
                co_return 1;
            co_await wait_for_wake(std::min(poll * 2, m_timing.backoff_cap));
        }
    }
    if (m_socket)
        m_socket->stop();
    m_shutdown->stop_all(); // running tools end now; their turns get a failed reply
    co_await wait_idle();
    co_return 0;
}

asio::awaitable<bool> Daemon::claim_turn() {
    if (m_chat_busy >= kChatSlots)
        co_return false;
    nlohmann::json body{{"isolated", true},
                        {"preview", m_access.previews},
                        {"ollama", kBuildFeatures.ollama},
                        {"github", true}};
    auto answer = co_await m_api->post("/api/agent-bridge/poll", std::move(body));
    const auto& data = answer.contains("data") ? answer["data"] : nlohmann::json();
    if (!data.is_object() || !data.contains("turn") || !data["turn"].is_object())
        co_return false;
    ++m_chat_busy;
    asio::co_spawn(m_ex, process_turn(data["turn"]), [this](std::exception_ptr) {
        --m_chat_busy;
        m_idle.cancel();
        wake(); // a slot is free again: look for waiting work now, not at the next interval
    });
    co_return true;
}

// Claiming and running computer jobs is jobs.cpp.

} // namespace kv::bridge
