/*
 * Upgrades real sockets against services that carry test-only routes, once in plain text and once
 * over TLS. Each test registers its handlers before start, connects a Beast client, and exchanges
 * frames with the handler on the other side. The handlers are shared between the service's threads
 * and the test thread, so closing and pushing go through a mutex, and the echo handler signals its
 * close through a condition variable.
 */
#include <atomic>
#include <condition_variable>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fstream>

#include "service_fixture.h"

namespace kv::service::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// Echoes text back with a prefix and remembers whether it saw the close.
struct Echo : WebSocketHandler {
    // Set on open and dropped on close, so text can be answered only between the two.
    std::shared_ptr<WebSocketConnection> connection;
    std::atomic<bool> closed{false};
    std::mutex mutex;
    std::condition_variable cv;

    void on_open(std::shared_ptr<WebSocketConnection> c) override {
        connection = std::move(c);
        connection->send_text("hello");
    }
    void on_text(const std::string& text) override { connection->send_text("echo:" + text); }
    void on_close() override {
        // The flag is set under the mutex the test waits with, so the notification cannot fall
        // between its check of the flag and its going to sleep.
        std::lock_guard lock(mutex);
        connection.reset();
        closed = true;
        cv.notify_all();
    }
};

// Keeps the connection it is opened with, for the test to send on from its own thread.
struct Held : WebSocketHandler {
    // Guards the connection, which the service sets and clears while the test thread reads it.
    std::mutex mutex;
    std::shared_ptr<WebSocketConnection> connection;
    void on_open(std::shared_ptr<WebSocketConnection> c) override {
        std::lock_guard lock(mutex);
        connection = std::move(c);
    }
    void on_text(const std::string&) override {}
    void on_close() override {
        std::lock_guard lock(mutex);
        connection.reset();
    }
};

// Reads the greeting, sends `text`, expects its echo, closes, and waits for the handler to see it.
template <typename Stream> void echo_round_trip(Stream& ws, Echo& echo, const std::string& text) {
    beast::flat_buffer buffer;
    // The greeting sent on open must be read first, or it would be taken for the echo.
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "hello");
    // A read appends to the buffer, so without this the next message would read "helloecho:" and
    // so on.
    buffer.clear();
    ws.write(net::buffer(text));
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "echo:" + text);
    ws.close(websocket::close_code::normal);
    std::unique_lock lock(echo.mutex);
    // The predicate is checked before waiting, so a close that was already seen passes at once;
    // otherwise the wait ends after 5 seconds and the expectation fails.
    EXPECT_TRUE(echo.cv.wait_for(lock, std::chrono::seconds(5), [&] { return echo.closed.load(); }));
}

} // namespace

TEST_F(ServiceTest, WebSocketRoutesUpgradeEchoAndClose) {
    // The fixture's service is running; a second one gets the test route before it starts.
    auto dir = make_temp_dir();
    Config c = config();
    // A directory of its own keeps this service's files apart from those of the fixture's running
    // service.
    c.data_dir = dir;
    c.seed = false;
    Service service(c);
    auto echo = std::make_shared<Echo>();
    // The factory runs for each upgrade request and sees its headers. Throwing here refuses the
    // upgrade, so the client gets a plain HTTP answer and no handler is opened.
    service.router().websocket("/api/test/live", [echo](Request& req) -> std::shared_ptr<WebSocketHandler> {
        if (req.headers.get("authorization") != std::optional<std::string>("Bearer ok"))
            throw HttpError(401, "Please sign in.");
        return echo;
    });
    auto held = std::make_shared<Held>();
    service.router().websocket("/api/test/held",
                               [held](Request&) -> std::shared_ptr<WebSocketHandler> { return held; });
    service.start();
    auto port = service.config().bound_port;

    // Tries one handshake and gives its HTTP status. The overload with an error code is used
    // because a refused upgrade would otherwise throw before the response could be looked at.
    auto connect = [&](const std::string& auth) {
        net::io_context ioc;
        websocket::stream<beast::tcp_stream> ws(ioc);
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
        beast::get_lowest_layer(ws).connect({net::ip::make_address("127.0.0.1"), port});
        ws.set_option(websocket::stream_base::decorator(
            [auth](websocket::request_type& r) { r.set("Authorization", auth); }));
        websocket::response_type res;
        beast::error_code ec;
        ws.handshake(res, "127.0.0.1", "/api/test/live", ec);
        return res.result_int();
    };
    EXPECT_EQ(connect("Bearer wrong"), 401u);

    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws(ioc);
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(ws).connect({net::ip::make_address("127.0.0.1"), port});
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& r) { r.set("Authorization", "Bearer ok"); }));
    // This overload throws on refusal, so reaching the next line means the upgrade was accepted.
    ws.handshake("127.0.0.1", "/api/test/live");
    echo_round_trip(ws, *echo, "ping");

    // Once the client holds an open socket, the handler is open too: a frame sent to it from
    // another thread at once (as a bridge event would be) arrives.
    websocket::stream<beast::tcp_stream> pushed(ioc);
    beast::get_lowest_layer(pushed).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(pushed).connect({net::ip::make_address("127.0.0.1"), port});
    pushed.handshake("127.0.0.1", "/api/test/held");
    {
        // Held only for this block, because on_close needs the same mutex when the service stops.
        std::lock_guard lock(held->mutex);
        ASSERT_TRUE(held->connection) << "the handler opened after the handshake answer";
        held->connection->send_text("pushed");
    }
    beast::flat_buffer buffer;
    pushed.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "pushed");
    // The pushed socket is still open here, so the stop also has to deal with a live connection.
    service.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The bridge connects over TLS: the same route through the service's own certificate.
TEST_F(ServiceTest, WebSocketOverTlsWithTheServiceCertificate) {
    auto dir = make_temp_dir();
    Config c = config();
    c.data_dir = dir;
    c.seed = false;
    // Turns plain HTTP off, so the service listens with its own certificate.
    c.http = false;
    Service service(c);
    auto echo = std::make_shared<Echo>();
    service.router().websocket("/api/test/live",
                               [echo](Request&) -> std::shared_ptr<WebSocketHandler> { return echo; });
    service.start();
    // Read after start, when the service has its certificate files in the data directory.
    std::ifstream ca_file(dir / "ca.pem");
    std::string ca((std::istreambuf_iterator<char>(ca_file)), {});

    net::io_context ioc;
    net::ssl::context tls(net::ssl::context::tls_client);
    // The only authority this context is given, so a certificate from elsewhere fails
    // verification.
    tls.add_certificate_authority(net::buffer(ca));
    tls.set_verify_mode(net::ssl::verify_peer);
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, tls);
    // Sends the host name in the TLS handshake (SNI).
    SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost");
    // Peer verification alone checks only the chain; this also requires the certificate to name
    // localhost, although the connection goes to 127.0.0.1.
    ws.next_layer().set_verify_callback(net::ssl::host_name_verification("localhost"));
    beast::get_lowest_layer(ws).connect({net::ip::make_address("127.0.0.1"), service.config().bound_port});
    // The layers open from the inside out: TCP, then TLS, then the WebSocket upgrade.
    ws.next_layer().handshake(net::ssl::stream_base::client);
    ws.handshake("localhost", "/api/test/live");
    echo_round_trip(ws, *echo, "over tls");
    service.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace kv::service::test
