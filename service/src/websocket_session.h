/*
 * Carries one WebSocket connection from its upgrade request onwards, passing incoming messages to
 * a handler and sending queued text out. After the handshake a read loop and a chain of writes run
 * side by side, and each pending callback holds a shared pointer that keeps the session alive.
 * Sending and closing are posted to the stream's executor, where the callbacks use the same queue
 * and flags. A failed handshake, read or write leads to one shared ending that notifies the
 * handler at most once.
 */
#pragma once
// WebSocket sessions over any Beast stream; included only by websocket_plain.cpp and
// websocket_tls.cpp.
#include <deque>
#include <iostream>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "server_sessions.h"

namespace kv::service {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// ---- WebSocket connection --------------------------------------------------------------------

template <class Stream>
class WsSession : public WebSocketConnection, public std::enable_shared_from_this<WsSession<Stream>> {
  public:
    // The registry is kept by reference and must outlive the session. The slot is never read here;
    // it is held until the session is destroyed.
    WsSession(Stream&& stream, std::shared_ptr<WebSocketHandler> handler, ConnectionRegistry& registry,
              std::shared_ptr<ConnectionSlot> slot)
        : m_ws(std::move(stream)), m_handler(std::move(handler)), m_registry(registry),
          m_slot(std::move(slot)) {}

    // Call once, on a session already owned by a shared_ptr, because shared_from_this throws
    // otherwise.
    void start(http::request<http::string_body> upgrade) {
        // The TCP layer's own deadline is switched off because the WebSocket timeouts set next
        // take over; a leftover deadline would cut a healthy long connection.
        beast::get_lowest_layer(m_ws).expires_never();
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A message above 4 MiB makes the read fail, which ends the session.
        m_ws.read_message_max(4 * 1024 * 1024);
        // The decorator edits the handshake answer, so it has to be set before async_accept.
        if (std::string protocol = m_handler->subprotocol(); !protocol.empty())
            m_ws.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& res) {
                res.set(http::field::sec_websocket_protocol, protocol);
            }));
        auto self = this->shared_from_this();
        // The callback holds a weak pointer, so it does not itself keep a finished session alive.
        m_registry.add(self, [weak = std::weak_ptr(self)] {
            if (auto s = weak.lock())
                s->close();
        });
        // The handler opens before the handshake answer goes out, so whatever it is told to send
        // once the client holds an open socket reaches the client (sent after the answer).
        m_open = true;
        m_opened = true;
        m_handler->on_open(self);
        m_ws.async_accept(upgrade, [self](beast::error_code ec) {
            if (ec)
                return self->finish();
            self->m_accepted = true;
            // close() may have run during the handshake; it only cleared m_open then, so the
            // closing frame is sent now.
            if (!self->m_open)
                return self->start_close();
            if (!self->m_queue.empty())
                self->write_next();
            self->read();
        });
    }

    void send_text(std::string text) override {
        auto self = this->shared_from_this();
        net::post(m_ws.get_executor(), [self, text = std::move(text)]() mutable {
            if (!self->m_open)
                return;
            self->m_queue.push_back(std::move(text));
            // A size of 1 means no write is under way. Beast allows one async_write at a time, so
            // with "a" in flight "b" only joins the queue, and the completion of "a" sends it.
            if (self->m_accepted && self->m_queue.size() == 1)
                self->write_next();
        });
    }

    void close() override {
        auto self = this->shared_from_this();
        net::post(m_ws.get_executor(), [self] {
            if (!self->m_open)
                return;
            // Cleared first, so later texts are dropped and a second close does nothing.
            self->m_open = false;
            if (self->m_accepted) // else once the handshake is done
                self->start_close();
        });
    }

  private:
    void read() {
        auto self = this->shared_from_this();
        m_ws.async_read(m_buffer, [self](beast::error_code ec, size_t) {
            if (ec)
                return self->finish();
            std::string text = beast::buffers_to_string(self->m_buffer.data());
            // Without this the next message would be appended to the bytes of this one.
            self->m_buffer.consume(self->m_buffer.size());
            try {
                // An exception derived from std::exception is logged and reading goes on. The next
                // read starts after on_text returns, so messages arrive one at a time and in
                // order.
                self->m_handler->on_text(text);
            } catch (const std::exception& e) {
                std::cerr << "websocket handler failed: " << e.what() << "\n";
            }
            self->read();
        });
    }

    void start_close() {
        auto self = this->shared_from_this();
        m_ws.async_close(websocket::close_code::normal, [self](beast::error_code) {});
    }

    // The text stays at the front of the queue during the write, because net::buffer only points
    // to it. It is popped on completion.
    void write_next() {
        auto self = this->shared_from_this();
        m_ws.text(true);
        m_ws.async_write(net::buffer(m_queue.front()), [self](beast::error_code ec, size_t) {
            if (ec)
                return self->finish();
            self->m_queue.pop_front();
            if (!self->m_queue.empty())
                self->write_next();
        });
    }

    void finish() {
        // The read and the write can both fail for one lost connection; the second call stops
        // here.
        if (m_finished)
            return;
        m_finished = true;
        m_open = false;
        m_queue.clear();
        m_registry.remove(this);
        if (m_opened)
            m_handler->on_close();
    }

    websocket::stream<Stream> m_ws;
    std::shared_ptr<WebSocketHandler> m_handler;
    ConnectionRegistry& m_registry;
    std::shared_ptr<ConnectionSlot> m_slot;
    beast::flat_buffer m_buffer;
    std::deque<std::string> m_queue;
    bool m_open = false;     // frames may be queued
    bool m_accepted = false; // the handshake is done, so queued frames go out
    bool m_opened = false;   // on_open ran, so on_close is owed
    bool m_finished = false;
};

} // namespace

} // namespace kv::service
