#pragma once
// HTTP sessions over any Beast stream; included only by session_plain.cpp and session_tls.cpp.
#include <deque>
#include <iostream>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "server_sessions.h"

namespace kv::service {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Hands an upgraded connection to a WebSocket session (websocket_session.h; compiled per stream
// type in its own file).
void open_websocket(beast::tcp_stream&& stream, std::shared_ptr<WebSocketHandler> handler,
                    ConnectionRegistry& registry, http::request<http::string_body>&& upgrade);
void open_websocket(beast::ssl_stream<beast::tcp_stream>&& stream, std::shared_ptr<WebSocketHandler> handler,
                    ConnectionRegistry& registry, http::request<http::string_body>&& upgrade);

namespace {

constexpr size_t kBodyLimit = 9 * 1024 * 1024; // uploads are checked against 8 MiB by their route
constexpr auto kIdleTimeout = std::chrono::seconds(120);

// Adds what every answer carries and makes the Beast message.
http::response<http::string_body> to_beast(const Response& res, unsigned version, bool keep_alive,
                                           bool head) {
    http::response<http::string_body> out{static_cast<http::status>(res.status), version};
    for (const auto& [name, value] : res.headers.all())
        out.insert(name, value);
    if (!res.headers.get("x-content-type-options"))
        out.set("x-content-type-options", "nosniff");
    if (!res.headers.get("cache-control"))
        out.set(http::field::cache_control, "no-store");
    out.keep_alive(keep_alive);
    if (res.status != 204 && res.status != 304) {
        out.body() = res.body;
        out.prepare_payload();
        if (head) {
            auto length = out.body().size();
            out.body().clear();
            out.content_length(length);
        }
    }
    return out;
}

Request to_request(const http::request<http::string_body>& in, bool secure) {
    Request req;
    req.method = std::string(in.method_string());
    req.target = std::string(in.target());
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) {
        req.has_query = true;
        req.query = req.target.substr(q + 1);
    }
    for (const auto& f : in)
        req.headers.add(std::string(f.name_string()), std::string(f.value()));
    req.body = in.body();
    req.secure = secure;
    return req;
}

// ---- HTTP connection -------------------------------------------------------------------------

template <class Stream> class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
  public:
    HttpSession(Stream&& stream, App& app, const Router& router, ConnectionRegistry& registry, bool secure)
        : m_stream(std::move(stream)), m_app(app), m_router(router), m_registry(registry), m_secure(secure),
          m_timer(m_stream.get_executor()) {}

    void run() {
        auto self = this->shared_from_this();
        m_registry.add(self, [weak = std::weak_ptr(self)] {
            if (auto s = weak.lock())
                net::post(s->m_stream.get_executor(), [s] { s->shutdown(); });
        });
        read();
    }

  private:
    auto& lowest() { return beast::get_lowest_layer(m_stream); }

    void read() {
        m_parser.emplace();
        m_parser->body_limit(kBodyLimit);
        m_parser->header_limit(64 * 1024);
        lowest().expires_after(kIdleTimeout);
        auto self = this->shared_from_this();
        // The header first: a client that asks "Expect: 100-continue" (libcurl does for large
        // uploads) waits for our go-ahead before it sends the body.
        http::async_read_header(m_stream, m_buffer, *m_parser, [self](beast::error_code ec, size_t) {
            if (ec == http::error::body_limit)
                return self->send(Response::error(413, "The request body is too large."), 11, false, false);
            if (ec)
                return self->shutdown();
            auto& header = self->m_parser->get();
            auto expect = header[http::field::expect];
            if (beast::iequals(expect, "100-continue")) {
                auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                             header.version());
                return http::async_write(self->m_stream, *go, [self, go](beast::error_code ec, size_t) {
                    if (ec)
                        return self->shutdown();
                    self->read_body();
                });
            }
            self->read_body();
        });
    }

    void read_body() {
        auto self = this->shared_from_this();
        http::async_read(m_stream, m_buffer, *m_parser, [self](beast::error_code ec, size_t) {
            if (ec == http::error::body_limit)
                return self->send(Response::error(413, "The request body is too large."), 11, false, false);
            if (ec)
                return self->shutdown();
            self->handle(self->m_parser->release());
        });
    }

    void handle(http::request<http::string_body> in) {
        Request req = to_request(in, m_secure);
        if (websocket::is_upgrade(in)) {
            if (auto factory = m_router.find_websocket(req)) {
                std::shared_ptr<WebSocketHandler> handler;
                try {
                    handler = (*factory)(req);
                } catch (const HttpError& e) {
                    return send(Response::error(e.status(), e.what()), in.version(), false, false);
                } catch (const std::exception&) {
                    return send(Response::error(500, "Internal error."), in.version(), false, false);
                }
                if (!handler)
                    return send(Response::error(400, "Could not open the connection."), in.version(), false,
                                false);
                m_registry.remove(this);
                open_websocket(std::move(m_stream), std::move(handler), m_registry, std::move(in));
                return;
            }
        }
        Response res = m_router.dispatch(req);
        bool head = req.method == "HEAD";
        send(res, in.version(), in.keep_alive(), head);
    }

    void send(const Response& res, unsigned version, bool keep_alive, bool head) {
        auto self = this->shared_from_this();
        if (res.stream && !head) {
            m_stream_body = res.stream;
            auto header = std::make_shared<http::response<http::empty_body>>(
                static_cast<http::status>(res.status), version);
            for (const auto& [name, value] : res.headers.all())
                header->insert(name, value);
            header->set(http::field::cache_control, "no-store");
            header->set("x-content-type-options", "nosniff");
            header->chunked(true);
            header->keep_alive(false);
            auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
            lowest().expires_never();
            http::async_write_header(
                m_stream, *serializer,
                [self, header, serializer, first = res.body](beast::error_code ec, size_t) {
                    if (ec)
                        return self->shutdown();
                    self->write_chunk(first);
                });
            return;
        }
        auto msg =
            std::make_shared<http::response<http::string_body>>(to_beast(res, version, keep_alive, head));
        lowest().expires_after(kIdleTimeout);
        auto done = [self, msg, keep_alive](beast::error_code ec, size_t) {
            if (ec || !keep_alive)
                return self->shutdown();
            self->read();
        };
        if (head) {
            auto sr = std::make_shared<http::response_serializer<http::string_body>>(*msg);
            sr->split(true);
            http::async_write_header(m_stream, *sr,
                                     [sr, done](beast::error_code ec, size_t n) { done(ec, n); });
        } else {
            http::async_write(m_stream, *msg, done);
        }
    }

    // Streams: pull text from the body every interval and send it as chunks.
    void write_chunk(const std::string& text) {
        auto self = this->shared_from_this();
        if (text.empty())
            return schedule_next();
        auto data = std::make_shared<std::string>(text);
        net::async_write(m_stream, http::make_chunk(net::buffer(*data)),
                         [self, data](beast::error_code ec, size_t) {
                             if (ec)
                                 return self->shutdown();
                             self->schedule_next();
                         });
    }

    void schedule_next() {
        auto self = this->shared_from_this();
        m_timer.expires_after(m_stream_body->interval);
        m_timer.async_wait([self](beast::error_code ec) {
            if (ec || self->m_closed)
                return self->shutdown();
            std::string out;
            bool more = false;
            try {
                more = self->m_stream_body->next(out);
            } catch (const std::exception&) {
                more = false;
            }
            if (more)
                return self->write_chunk(out);
            auto data = std::make_shared<std::string>(std::move(out));
            auto finish = [self](beast::error_code, size_t) {
                auto last = std::make_shared<http::chunk_last<http::chunk_crlf>>(http::make_chunk_last());
                net::async_write(self->m_stream, *last,
                                 [self, last](beast::error_code, size_t) { self->shutdown(); });
            };
            if (data->empty())
                return finish({}, 0);
            net::async_write(self->m_stream, http::make_chunk(net::buffer(*data)),
                             [data, finish](beast::error_code ec, size_t n) { finish(ec, n); });
        });
    }

    void shutdown() {
        if (m_closed)
            return;
        m_closed = true;
        m_timer.cancel();
        m_registry.remove(this);
        beast::error_code ec;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
        lowest().close();
    }

    Stream m_stream;
    App& m_app;
    const Router& m_router;
    ConnectionRegistry& m_registry;
    bool m_secure;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::shared_ptr<StreamBody> m_stream_body;
    net::steady_timer m_timer;
    bool m_closed = false;
};

} // namespace

} // namespace kv::service
