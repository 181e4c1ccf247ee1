#pragma once
// What the listener hands a new connection to. The HTTP and WebSocket sessions are templates on
// the stream type; each stream type is compiled in its own file (session_plain.cpp,
// session_tls.cpp), which keeps the heaviest Beast code in two translation units built in parallel.
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "app.h"
#include "router.h"

namespace kv::service {

// Open connections, so stop() can close them.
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

  private:
    std::mutex m_mutex;
    std::map<const void*, std::function<void()>> m_items;
};

// Serves one accepted connection until it closes.
void serve_plain(boost::asio::ip::tcp::socket socket, App& app, const Router& router,
                 ConnectionRegistry& registry);
void serve_tls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls, App& app,
               const Router& router, ConnectionRegistry& registry);

} // namespace kv::service
