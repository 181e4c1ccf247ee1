#pragma once
// A one-shot event for coroutines on one event loop: wait() returns once notify() was called.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kv::bridge {

class Event {
public:
    explicit Event(boost::asio::any_io_executor ex) : m_timer(ex, boost::asio::steady_timer::time_point::max()) {}
    void notify() {
        m_set = true;
        m_timer.cancel();
    }
    bool is_set() const { return m_set; }
    boost::asio::awaitable<void> wait() {
        while (!m_set) {
            boost::system::error_code ec;
            co_await m_timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        }
    }

private:
    boost::asio::steady_timer m_timer;
    bool m_set = false;
};

} // namespace kv::bridge
