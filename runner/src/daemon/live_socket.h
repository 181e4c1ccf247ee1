#pragma once
// The wake-up socket: a WebSocket to the service that says when a turn or job is waiting, so the
// daemon can poll slowly while it is connected. It pings every 25 s and reconnects after 1 s,
// 2 s, 4 s ... up to 30 s.
#include "daemon/logger.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kv::bridge {

struct LiveTiming {
    std::chrono::milliseconds ping{25'000};
    std::chrono::milliseconds first_delay{1000};
    std::chrono::milliseconds max_delay{30'000};
};

// The type of a frame the daemon acts on ("turn.pending", "job.pending"), or "" for any other.
std::string pending_frame_type(const std::string& frame);

class LiveSocket : public std::enable_shared_from_this<LiveSocket> {
public:
    LiveSocket(boost::asio::any_io_executor ex, std::shared_ptr<boost::asio::ssl::context> tls,
               std::string base_url, std::string token, Logger log, LiveTiming timing = {});
    ~LiveSocket();

    std::function<void(const std::string& type)> on_pending;
    void start();
    void stop();
    bool connected() const { return m_connected; }
    std::chrono::milliseconds next_delay() const { return m_delay; }

private:
    boost::asio::awaitable<void> loop();
    boost::asio::awaitable<void> session();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    boost::asio::any_io_executor m_ex;
    std::shared_ptr<boost::asio::ssl::context> m_tls;
    std::string m_base_url;
    std::string m_token;
    Logger m_log;
    LiveTiming m_timing;
    boost::asio::steady_timer m_wait;
    bool m_connected = false;
    bool m_stopped = false;
    std::chrono::milliseconds m_delay;
};

} // namespace kv::bridge
