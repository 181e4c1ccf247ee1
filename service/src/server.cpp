#include "server.h"

#include <atomic>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <kv/atomic_file.h>
#include <kv/tls_cert.h>

namespace kv::service {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr size_t kBodyLimit = 9 * 1024 * 1024; // uploads are checked against 8 MiB by their route
constexpr auto kIdleTimeout = std::chrono::seconds(120);

std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Adds what every answer carries and makes the Beast message.
http::response<http::string_body> to_beast(const Response& res, unsigned version, bool keep_alive, bool head)
{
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

Request to_request(const http::request<http::string_body>& in, bool secure)
{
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

// Open connections, so stop() can close them.
class Registry {
public:
    void add(const std::shared_ptr<void>& s, std::function<void()> closer)
    {
        std::lock_guard lock(m_mutex);
        m_items[s.get()] = std::move(closer);
    }
    void remove(const void* s)
    {
        std::lock_guard lock(m_mutex);
        m_items.erase(s);
    }
    void close_all()
    {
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

// ---- WebSocket connection --------------------------------------------------------------------

template<class Stream>
class WsSession : public WebSocketConnection, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(Stream&& stream, std::shared_ptr<WebSocketHandler> handler, Registry& registry)
        : m_ws(std::move(stream)), m_handler(std::move(handler)), m_registry(registry)
    {
    }

    void start(http::request<http::string_body> upgrade)
    {
        beast::get_lowest_layer(m_ws).expires_never();
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        m_ws.read_message_max(4 * 1024 * 1024);
        if (std::string protocol = m_handler->subprotocol(); !protocol.empty())
            m_ws.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& res) {
                res.set(http::field::sec_websocket_protocol, protocol);
            }));
        auto self = this->shared_from_this();
        m_registry.add(self, [weak = std::weak_ptr(self)] {
            if (auto s = weak.lock())
                s->close();
        });
        m_ws.async_accept(upgrade, [self](beast::error_code ec) {
            if (ec)
                return self->finish();
            self->m_open = true;
            self->m_opened = true;
            self->m_handler->on_open(self);
            self->read();
        });
    }

    void send_text(std::string text) override
    {
        auto self = this->shared_from_this();
        net::post(m_ws.get_executor(), [self, text = std::move(text)]() mutable {
            if (!self->m_open)
                return;
            self->m_queue.push_back(std::move(text));
            if (self->m_queue.size() == 1)
                self->write_next();
        });
    }

    void close() override
    {
        auto self = this->shared_from_this();
        net::post(m_ws.get_executor(), [self] {
            if (!self->m_open)
                return;
            self->m_open = false;
            self->m_ws.async_close(websocket::close_code::normal, [self](beast::error_code) {});
        });
    }

private:
    void read()
    {
        auto self = this->shared_from_this();
        m_ws.async_read(m_buffer, [self](beast::error_code ec, size_t) {
            if (ec)
                return self->finish();
            std::string text = beast::buffers_to_string(self->m_buffer.data());
            self->m_buffer.consume(self->m_buffer.size());
            try {
                self->m_handler->on_text(text);
            } catch (const std::exception& e) {
                std::cerr << "websocket handler failed: " << e.what() << "\n";
            }
            self->read();
        });
    }

    void write_next()
    {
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

    void finish()
    {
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
    Registry& m_registry;
    beast::flat_buffer m_buffer;
    std::deque<std::string> m_queue;
    bool m_open = false;   // frames may be sent
    bool m_opened = false; // on_open ran, so on_close is owed
    bool m_finished = false;
};

// ---- HTTP connection -------------------------------------------------------------------------

template<class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    HttpSession(Stream&& stream, App& app, const Router& router, Registry& registry, bool secure)
        : m_stream(std::move(stream)), m_app(app), m_router(router), m_registry(registry), m_secure(secure),
          m_timer(m_stream.get_executor())
    {
    }

    void run()
    {
        auto self = this->shared_from_this();
        m_registry.add(self, [weak = std::weak_ptr(self)] {
            if (auto s = weak.lock())
                net::post(s->m_stream.get_executor(), [s] { s->shutdown(); });
        });
        read();
    }

private:
    auto& lowest() { return beast::get_lowest_layer(m_stream); }

    void read()
    {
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
                auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_, header.version());
                return http::async_write(self->m_stream, *go, [self, go](beast::error_code ec, size_t) {
                    if (ec)
                        return self->shutdown();
                    self->read_body();
                });
            }
            self->read_body();
        });
    }

    void read_body()
    {
        auto self = this->shared_from_this();
        http::async_read(m_stream, m_buffer, *m_parser, [self](beast::error_code ec, size_t) {
            if (ec == http::error::body_limit)
                return self->send(Response::error(413, "The request body is too large."), 11, false, false);
            if (ec)
                return self->shutdown();
            self->handle(self->m_parser->release());
        });
    }

    void handle(http::request<http::string_body> in)
    {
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
                    return send(Response::error(400, "Could not open the connection."), in.version(), false, false);
                m_registry.remove(this);
                auto ws = std::make_shared<WsSession<Stream>>(std::move(m_stream), handler, m_registry);
                ws->start(std::move(in));
                return;
            }
        }
        Response res = m_router.dispatch(req);
        bool head = req.method == "HEAD";
        send(res, in.version(), in.keep_alive(), head);
    }

    void send(const Response& res, unsigned version, bool keep_alive, bool head)
    {
        auto self = this->shared_from_this();
        if (res.stream && !head) {
            m_stream_body = res.stream;
            auto header = std::make_shared<http::response<http::empty_body>>(static_cast<http::status>(res.status), version);
            for (const auto& [name, value] : res.headers.all())
                header->insert(name, value);
            header->set(http::field::cache_control, "no-store");
            header->set("x-content-type-options", "nosniff");
            header->chunked(true);
            header->keep_alive(false);
            auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
            lowest().expires_never();
            http::async_write_header(m_stream, *serializer,
                                     [self, header, serializer, first = res.body](beast::error_code ec, size_t) {
                                         if (ec)
                                             return self->shutdown();
                                         self->write_chunk(first);
                                     });
            return;
        }
        auto msg = std::make_shared<http::response<http::string_body>>(to_beast(res, version, keep_alive, head));
        lowest().expires_after(kIdleTimeout);
        auto done = [self, msg, keep_alive](beast::error_code ec, size_t) {
            if (ec || !keep_alive)
                return self->shutdown();
            self->read();
        };
        if (head) {
            auto sr = std::make_shared<http::response_serializer<http::string_body>>(*msg);
            sr->split(true);
            http::async_write_header(m_stream, *sr, [sr, done](beast::error_code ec, size_t n) { done(ec, n); });
        } else {
            http::async_write(m_stream, *msg, done);
        }
    }

    // Streams: pull text from the body every interval and send it as chunks.
    void write_chunk(const std::string& text)
    {
        auto self = this->shared_from_this();
        if (text.empty())
            return schedule_next();
        auto data = std::make_shared<std::string>(text);
        net::async_write(m_stream, http::make_chunk(net::buffer(*data)), [self, data](beast::error_code ec, size_t) {
            if (ec)
                return self->shutdown();
            self->schedule_next();
        });
    }

    void schedule_next()
    {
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
                net::async_write(self->m_stream, *last, [self, last](beast::error_code, size_t) { self->shutdown(); });
            };
            if (data->empty())
                return finish({}, 0);
            net::async_write(self->m_stream, http::make_chunk(net::buffer(*data)),
                             [data, finish](beast::error_code ec, size_t n) { finish(ec, n); });
        });
    }

    void shutdown()
    {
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
    Registry& m_registry;
    bool m_secure;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::shared_ptr<StreamBody> m_stream_body;
    net::steady_timer m_timer;
    bool m_closed = false;
};

} // namespace

// ---- Server ----------------------------------------------------------------------------------

struct Server::Impl {
    Impl(App& a, const Router& r) : app(a), router(r), acceptor(ioc), ssl(net::ssl::context::tls_server) {}

    void accept()
    {
        acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (ec) {
                if (ec == net::error::operation_aborted || !acceptor.is_open())
                    return;
                return accept();
            }
            socket.set_option(tcp::no_delay(true), ec);
            if (app.config.http) {
                std::make_shared<HttpSession<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), app, router,
                                                                 registry, false)
                    ->run();
            } else {
                auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), ssl);
                beast::get_lowest_layer(*stream).expires_after(std::chrono::seconds(30));
                stream->async_handshake(net::ssl::stream_base::server, [this, stream](beast::error_code ec) {
                    if (ec)
                        return;
                    std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(std::move(*stream), app,
                                                                                         router, registry, true)
                        ->run();
                });
            }
            accept();
        });
    }

    App& app;
    const Router& router;
    net::io_context ioc;
    tcp::acceptor acceptor;
    net::ssl::context ssl;
    Registry registry;
    std::vector<std::thread> threads;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
};

Server::Server(App& app, const Router& router) : m_impl(std::make_unique<Impl>(app, router)) {}

Server::~Server() { stop(); }

void Server::start()
{
    Config& cfg = m_impl->app.config;
    if (!cfg.http) {
        ensure_certificates(cfg);
        auto& ssl = m_impl->ssl;
        ssl.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                        net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
        std::string chain = read_file(cfg.data_dir / "server.pem");
        std::string key = read_file(cfg.data_dir / "server-key.pem");
        ssl.use_certificate_chain(net::buffer(chain));
        ssl.use_private_key(net::buffer(key), net::ssl::context::pem);
    }
    auto& acc = m_impl->acceptor;
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), cfg.port);
    acc.open(ep.protocol());
    acc.set_option(net::socket_base::reuse_address(true));
    acc.bind(ep);
    acc.listen(net::socket_base::max_listen_connections);
    cfg.bound_port = acc.local_endpoint().port();
    std::string port = std::to_string(cfg.bound_port);
    if (cfg.http) {
        cfg.origin = "http://127.0.0.1:" + port;
        cfg.allowed_origins = {cfg.origin, "http://localhost:" + port};
    } else {
        cfg.origin = "https://localhost:" + port;
        cfg.allowed_origins = {cfg.origin, "https://127.0.0.1:" + port};
    }
    m_impl->work.emplace(net::make_work_guard(m_impl->ioc));
    m_impl->accept();
    for (int i = 0; i < std::max(1, cfg.threads); ++i)
        m_impl->threads.emplace_back([this] { m_impl->ioc.run(); });
}

void Server::stop()
{
    if (!m_impl || m_impl->threads.empty())
        return;
    net::post(m_impl->ioc, [this] {
        beast::error_code ec;
        m_impl->acceptor.close(ec);
    });
    m_impl->registry.close_all();
    m_impl->work.reset();
    // Give open connections a moment to close, then stop the loop outright.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline && !m_impl->ioc.stopped())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_impl->ioc.stop();
    for (auto& t : m_impl->threads)
        t.join();
    m_impl->threads.clear();
}

std::string ensure_certificates(const Config& config)
{
    auto dir = config.data_dir;
    auto ca_file = dir / "ca.pem", ca_key = dir / "ca-key.pem";
    auto srv_file = dir / "server.pem", srv_key = dir / "server-key.pem";
    std::optional<PemPair> ca;
    if (std::filesystem::exists(ca_file) && std::filesystem::exists(ca_key)) {
        ca = PemPair{read_file(ca_file), read_file(ca_key)};
    } else {
        auto pki = make_local_pki("Kestrelvane development service CA");
        if (!pki)
            throw std::runtime_error("could not create the local certificate authority");
        if (!write_file_atomically(ca_key, pki->ca.private_key, 0600) || !write_file_atomically(ca_file, pki->ca.certificate) ||
            !write_file_atomically(srv_key, pki->server.private_key, 0600) ||
            !write_file_atomically(srv_file, pki->server.certificate))
            throw std::runtime_error("could not write the certificates in " + dir.string());
        return ca_file.string();
    }
    if (!std::filesystem::exists(srv_file) || !std::filesystem::exists(srv_key)) {
        auto server = issue_server_certificate(*ca);
        if (!server || !write_file_atomically(srv_key, server->private_key, 0600) ||
            !write_file_atomically(srv_file, server->certificate))
            throw std::runtime_error("could not issue the server certificate");
    }
    return ca_file.string();
}

} // namespace kv::service
