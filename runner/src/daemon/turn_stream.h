#pragma once
// A turn's text on its way to the chat, and the turn's stop switch. Pieces are at most 8192
// UTF-16 units, never split inside a surrogate pair, numbered 1, 2, 3 ... and each post is awaited
// before the next, so pieces cannot overtake one another.
#include "daemon/api_client.h"
#include "daemon/logger.h"
#include "device/frames.h"

#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::bridge {

inline constexpr std::size_t kStreamPieceUnits = 8192;

// The pieces `text` is sent in.
std::vector<std::string> stream_pieces(std::string_view text, std::size_t max_units = kStreamPieceUnits);

// Shared by a turn's writer, its cancellation watcher and the running tool.
struct TurnControl {
    std::string turn_id;
    bool cancelled = false;
    std::vector<std::function<void()>> on_stop;
    void stop() {
        if (cancelled)
            return;
        cancelled = true;
        auto hooks = std::move(on_stop);
        for (auto& hook : hooks)
            hook();
    }
};

// Stops every running tool when the daemon shuts down, so none outlives it.
class StopAll {
public:
    int add(std::function<void()> hook) {
        m_hooks.emplace(++m_next, std::move(hook));
        return m_next;
    }
    void remove(int id) { m_hooks.erase(id); }
    void stop_all() {
        m_stopping = true;
        auto hooks = std::move(m_hooks);
        for (auto& [id, hook] : hooks)
            hook();
    }
    bool stopping() const { return m_stopping; }

private:
    std::map<int, std::function<void()>> m_hooks;
    int m_next = 0;
    bool m_stopping = false;
};

std::string turn_action_path(const std::string& turn_id, const std::string& action);

class TurnStreamWriter {
public:
    TurnStreamWriter(ApiClient& api, std::shared_ptr<TurnControl> control)
        : m_api(api), m_control(std::move(control)) {}

    // Throws ApiError when a piece cannot be posted.
    boost::asio::awaitable<void> write(std::string text);
    // A tool event, its name through the public-name filter; a failed post is ignored.
    boost::asio::awaitable<void> event(ToolEvent event);
    // The bridge's own step {tool_name: "working", tool_status: "running"}, sent as it is.
    boost::asio::awaitable<void> working();

private:
    boost::asio::awaitable<void> step(std::string name, std::string status);
    ApiClient& m_api;
    std::shared_ptr<TurnControl> m_control;
    int m_seq = 0;
};

// Checks every `interval` whether the turn was cancelled, until stop() or the turn is stopped.
class CancelWatcher : public std::enable_shared_from_this<CancelWatcher> {
public:
    CancelWatcher(ApiClient& api, std::shared_ptr<TurnControl> control, std::chrono::milliseconds interval,
                  Logger log)
        : m_api(api), m_control(std::move(control)), m_interval(interval), m_log(std::move(log)) {}
    void start(boost::asio::any_io_executor ex);
    void stop();

private:
    boost::asio::awaitable<void> loop();
    boost::asio::awaitable<void> check();
    ApiClient& m_api;
    std::shared_ptr<TurnControl> m_control;
    std::chrono::milliseconds m_interval;
    Logger m_log;
    std::unique_ptr<boost::asio::steady_timer> m_timer;
    bool m_stopped = false;
    bool m_in_flight = false;
};

inline constexpr std::chrono::milliseconds kCancelCheckLimit{10'000};

} // namespace kv::bridge
