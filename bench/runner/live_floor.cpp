// The floor for the bridge's idle cost: a minimal TLS WebSocket client holding the same wake-up
// socket the daemon holds (same URL, subprotocols, timeouts and 25-second ping) and nothing else.
// Reads KESTRELVANE_API_URL (https://host:port) and KESTRELVANE_TOKEN; trusts SSL_CERT_FILE.
// Prints "connected" once the socket is open and exits when it closes.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <openssl/evp.h>
#include <string>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::use_awaitable;
using Socket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

namespace {

// Builds the subprotocol entry that carries the token. A subprotocol name must be an HTTP token,
// which excludes '/' and '=', hence base64url without padding: "ab" encodes to "YWI=" and gives
// "bearer.YWI".
std::string bearer(const std::string& token) {
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // appends: 2 bytes need 4 * 1 + 1 = 5. The resize to the returned length, 4, drops the NUL
    // again.
    std::string b64(4 * ((token.size() + 2) / 3) + 1, '\0');
    b64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                               reinterpret_cast<const unsigned char*>(token.data()),
                               static_cast<int>(token.size())));
    for (char& c : b64)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!b64.empty() && b64.back() == '=')
        b64.pop_back();
    return "bearer." + b64;
}

// The strings are taken by value so they live in the coroutine frame across suspensions; `tls` is
// a reference and must outlive it. A failure up to the WebSocket handshake throws out to the
// caller, while a later read error just ends the loop and returns normally.
asio::awaitable<void> hold(asio::ssl::context& tls, std::string host, std::string port, std::string token) {
    auto ex = co_await asio::this_coro::executor;
    auto socket = std::make_shared<Socket>(ex, tls);
    // SNI only tells the server which name is wanted; the callback below checks the certificate
    // against it. Both must be set before the TLS handshake.
    SSL_set_tlsext_host_name(socket->next_layer().native_handle(), host.c_str());
    socket->next_layer().set_verify_callback(asio::ssl::host_name_verification(host));
    asio::ip::tcp::resolver resolver(ex);
    co_await beast::get_lowest_layer(*socket).async_connect(
        co_await resolver.async_resolve(host, port, use_awaitable), use_awaitable);
    co_await socket->next_layer().async_handshake(asio::ssl::stream_base::client, use_awaitable);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = std::chrono::seconds(60);
    // With this on, Beast sends its own ping after half the idle timeout, 30 s of silence, besides
    // the JSON ping below.
    timeouts.keep_alive_pings = true;
    socket->set_option(timeouts);
    const std::string protocols = "kv-bridge, " + bearer(token);
    socket->set_option(websocket::stream_base::decorator([protocols](websocket::request_type& req) {
        req.set(beast::http::field::sec_websocket_protocol, protocols);
    }));
    co_await socket->async_handshake(host + ":" + port, "/api/agent-bridge/live", use_awaitable);
    std::puts("connected");
    // Stdout redirected to a file is fully buffered, so without the flush the line would appear
    // only at exit.
    std::fflush(stdout);

    // Shared by this coroutine, which cancels it, and the ping loop, which waits on it.
    auto ping = std::make_shared<asio::steady_timer>(ex);
    asio::co_spawn(
        ex,
        [socket, ping]() -> asio::awaitable<void> {
            const std::string frame = R"({"type":"ping"})";
            for (boost::system::error_code ec; !ec;) {
                ping->expires_after(std::chrono::seconds(25));
                co_await ping->async_wait(asio::redirect_error(use_awaitable, ec));
                if (!ec)
                    co_await socket->async_write(asio::buffer(frame),
                                                 asio::redirect_error(use_awaitable, ec));
            }
        },
        asio::detached);
    // Message contents are discarded, but a read must stay pending for Beast to handle pongs and
    // close frames.
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    while (!ec) {
        buffer.clear();
        co_await socket->async_read(buffer, asio::redirect_error(use_awaitable, ec));
    }
    // Ends a pending wait with an error, so the ping loop stops and io.run() can return without
    // waiting out the 25 seconds.
    ping->cancel();
}

} // namespace

int main() {
    const char* url = std::getenv("KESTRELVANE_API_URL");
    const char* token = std::getenv("KESTRELVANE_TOKEN");
    std::string rest = url ? url : "";
    if (rest.rfind("https://", 0) != 0 || !token) {
        std::fputs("usage: KESTRELVANE_API_URL=https://host:port KESTRELVANE_TOKEN=... live_floor\n", stderr);
        return 2;
    }
    rest = rest.substr(8, rest.find('/', 8) == std::string::npos ? std::string::npos : rest.find('/', 8) - 8);
    const auto colon = rest.rfind(':');
    const std::string host = colon == std::string::npos ? rest : rest.substr(0, colon);
    const std::string port = colon == std::string::npos ? "443" : rest.substr(colon + 1);

    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_default_verify_paths();
    tls.set_verify_mode(asio::ssl::verify_peer);
    asio::io_context io(1);
    int status = 0;
    asio::co_spawn(io, hold(tls, host, port, token), [&](std::exception_ptr e) {
        if (e)
            status = 1;
    });
    io.run();
    return status;
}
