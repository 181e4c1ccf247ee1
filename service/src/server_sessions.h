#pragma once
// What the listener hands a new connection to. The HTTP and WebSocket sessions are templates on
// the stream type; each stream type is compiled in its own file (session_plain.cpp,
// session_tls.cpp), which keeps the heaviest Beast code in two translation units built in parallel.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "app.h"
#include "router.h"
#include "work_pool.h"

namespace kv::service {

// Held by whatever owns an accepted socket (the TLS handshake, the HTTP session, then the
// WebSocket session); the open counts (the server's and its loop's) drop when the last holder lets
// go, i.e. when the socket's descriptor is closed.
class ConnectionSlot {
  public:
    ConnectionSlot(std::atomic<int>& open, std::atomic<int>& loop_open)
        : m_open(open), m_loop_open(loop_open) {
        ++m_open;
        ++m_loop_open;
    }
    ~ConnectionSlot() {
        --m_loop_open;
        --m_open;
    }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  private:
    std::atomic<int>& m_open;
    std::atomic<int>& m_loop_open;
};

// Open connections, so the listener can cap them and stop() can close them.
class ConnectionRegistry {
  public:
    void add(const std::shared_ptr<void>& s, std::function<void()> closer) {
        std::lock_guard lock(m_mutex);
        m_items[s.get()] = std::move(closer);
    }
    void remove(const void* s) {
        std::lock_guard lock(m_mutex);
        m_items.erase(s);
    }
    void close_all() {
        std::map<const void*, std::function<void()>> items;
        {
            std::lock_guard lock(m_mutex);
            items = m_items;
        }
        for (auto& [_, closer] : items)
            closer();
    }

    // Counts a newly accepted socket, here and in `loop_open` (its event loop's count), until the
    // returned slot is gone.
    [[nodiscard]] std::shared_ptr<ConnectionSlot> admit(std::atomic<int>& loop_open) {
        return std::make_shared<ConnectionSlot>(m_open, loop_open);
    }
    [[nodiscard]] int open_connections() const { return m_open.load(); }

  private:
    std::mutex m_mutex;
    std::map<const void*, std::function<void()>> m_items;
    std::atomic<int> m_open{0};
};

// A connection past the cap is still answered, with 503, so clients learn why; past a further
// margin it is closed at once.
enum class Admission { Serve, Busy };

// What every session needs from the server.
struct SessionContext {
    App& app;
    const Router& router;
    ConnectionRegistry& registry;
    WorkPool& work; // runs Response::deferred
};

// Serves one accepted connection until it closes.
void serve_plain(boost::asio::ip::tcp::socket socket, SessionContext& context,
                 std::shared_ptr<ConnectionSlot> slot, Admission admission);
void serve_tls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls, SessionContext& context,
               std::shared_ptr<ConnectionSlot> slot, Admission admission);

} // namespace kv::service
