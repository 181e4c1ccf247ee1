/*
 * Accepts TLS connections on a loopback port, records one request from each and answers it with
 * the handler's JSON. The constructor makes the certificates, binds the port and starts a thread
 * that runs the event loop; there accept_loop() spawns a serve() coroutine per connection. Test
 * threads read the recorded list through copies taken under a mutex. The destructor stops the loop
 * and joins the thread before the state is released.
 */
#include "support/recording_server.h"

#include "kv/tls_cert.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kv::bridge::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Only `requests` is shared while the server runs, and the mutex guards it; the other members are
// set before the thread starts. `io` precedes the acceptor, which is built from it.
struct RecordingServer::State {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    Handler handler;
    mutable std::mutex mutex;
    std::vector<Recorded> requests;
    std::thread thread;
    unsigned short port = 0;

    asio::awaitable<void> serve(tcp::socket socket) {
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
        // Set once and not renewed, so the 30 s cover the handshake, read, write and shutdown
        // together, and a stalled client cannot hold its coroutine for longer.
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
        boost::system::error_code ec;
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        // An empty body is recorded as null. Parsing does not throw: malformed text such as "{"
        // gives a discarded value, so the request is still recorded.
        Recorded r{std::string(req.method_string()), std::string(req.target()), std::string(req[http::field::host]),
                   req.body().empty() ? nlohmann::json() : nlohmann::json::parse(req.body(), nullptr, false)};
        {
            // Recorded before the answer is sent, so a client that has its answer will find the
            // request in requests(). The lock ends before the handler runs, which may therefore
            // call requests() itself.
            std::lock_guard lock(mutex);
            requests.push_back(r);
        }
        http::response<http::string_body> res{http::status::ok, 11};
        res.set(http::field::content_type, "application/json");
        res.keep_alive(false);
        // The handler runs on the server's thread, so data it shares with the test needs its own
        // guard.
        res.body() = handler(r).dump();
        res.prepare_payload();
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        // Errors are ignored here because the client may already have closed its end.
        co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return; // closed: the server stops
            // A separate coroutine per connection keeps accepting while others wait on the
            // network; all take turns on one thread, so a blocking handler holds up the rest.
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }
};

RecordingServer::RecordingServer(Handler handler, const std::string& ca_file) : m_state(std::make_shared<State>()) {
    auto pki = kv::make_local_pki("Kestrelvane bridge test CA", 2);
    if (!pki)
        throw std::runtime_error("could not make test certificates");
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // constructor returns.
    std::ofstream(ca_file) << pki->ca.certificate;
    m_state->tls.use_certificate_chain(asio::buffer(pki->server.certificate));
    m_state->tls.use_private_key(asio::buffer(pki->server.private_key), asio::ssl::context::pem);
    m_state->handler = std::move(handler);
    // Port 0 lets the system choose a free one; the real number is read back after binding.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_state->acceptor.open(endpoint.protocol());
    m_state->acceptor.bind(endpoint);
    m_state->acceptor.listen();
    m_state->port = m_state->acceptor.local_endpoint().port();
    asio::co_spawn(m_state->io, m_state->accept_loop(), asio::detached);
    // The raw pointer is enough because the destructor joins this thread before m_state goes.
    m_state->thread = std::thread([state = m_state.get()] { state->io.run(); });
}

RecordingServer::~RecordingServer() {
    // stop() makes run() return without finishing open connections, so an idle client does not
    // delay destruction.
    asio::post(m_state->io, [state = m_state.get()] { state->io.stop(); });
    m_state->thread.join();
}

unsigned short RecordingServer::port() const { return m_state->port; }

std::string RecordingServer::origin() const { return "https://127.0.0.1:" + std::to_string(port()); }

std::vector<Recorded> RecordingServer::requests() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

// Compares the whole target, query string included: "/a" does not match "/a?x=1".
std::vector<nlohmann::json> RecordingServer::bodies(const std::string& target) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : requests())
        if (r.target == target)
            out.push_back(r.body);
    return out;
}

} // namespace kv::bridge::testing
