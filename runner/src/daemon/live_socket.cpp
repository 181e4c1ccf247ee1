#include "daemon/live_socket.h"

#include "daemon/service_url.h"
#include "device/text_scan.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

namespace kv::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::use_awaitable;
using Socket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

std::string pending_frame_type(const std::string& frame) {
    if (!json_depth_within(frame, kMaxJsonDepth))
        return {};
    auto j = nlohmann::json::parse(frame, nullptr, false);
    if (!j.is_object() || !j.contains("type") || !j["type"].is_string())
        return {};
    auto type = j["type"].get<std::string>();
    return type == "turn.pending" || type == "job.pending" ? type : std::string();
}

struct LiveSocket::Impl {
    std::shared_ptr<Socket> socket;
};

LiveSocket::LiveSocket(asio::any_io_executor ex, std::shared_ptr<asio::ssl::context> tls, std::string base_url,
                       std::string token, Logger log, LiveTiming timing)
    : m_impl(std::make_unique<Impl>()), m_ex(ex), m_tls(std::move(tls)), m_base_url(std::move(base_url)),
      m_token(std::move(token)), m_log(std::move(log)), m_timing(timing), m_wait(ex), m_delay(timing.first_delay) {}

LiveSocket::~LiveSocket() = default;

void LiveSocket::start() {
    asio::co_spawn(m_ex, [self = shared_from_this()] { return self->loop(); }, asio::detached);
}

void LiveSocket::stop() {
    m_stopped = true;
    m_wait.cancel();
    if (auto s = m_impl->socket)
        beast::get_lowest_layer(*s).cancel();
}

asio::awaitable<void> LiveSocket::loop() {
    auto self = shared_from_this();
    if (!parse_service_url(m_base_url))
        co_return; // no socket can be made for this address; polling goes on alone
    while (!m_stopped) {
        try {
            co_await session();
        } catch (const std::exception&) {
            // Errors end the session; the reconnect below handles them all.
        }
        m_connected = false;
        m_impl->socket.reset();
        if (m_stopped)
            break;
        m_wait.expires_after(m_delay);
        boost::system::error_code ec;
        co_await m_wait.async_wait(asio::redirect_error(use_awaitable, ec));
        m_delay = std::min(m_delay * 2, m_timing.max_delay);
    }
}

asio::awaitable<void> LiveSocket::session() {
    auto url = *parse_service_url(m_base_url);
    auto socket = std::make_shared<Socket>(m_ex, *m_tls);
    m_impl->socket = socket;
    auto& tcp = beast::get_lowest_layer(*socket);
    auto& tls = socket->next_layer();
    if (!SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()))
        co_return;
    tls.set_verify_callback(asio::ssl::host_name_verification(url.host));

    tcp.expires_after(std::chrono::seconds(30));
    asio::ip::tcp::resolver resolver(m_ex);
    auto endpoints = co_await resolver.async_resolve(url.host, url.port, use_awaitable);
    co_await tcp.async_connect(endpoints, use_awaitable);
    co_await tls.async_handshake(asio::ssl::stream_base::client, use_awaitable);
    tcp.expires_never(); // the WebSocket's own timeouts take over from here

    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    socket->set_option(timeouts);
    const std::string bearer = bearer_subprotocol(m_token);
    socket->set_option(websocket::stream_base::decorator([bearer](websocket::request_type& req) {
        req.set(beast::http::field::sec_websocket_protocol, "kv-bridge, " + bearer);
        req.set(beast::http::field::user_agent, "kestrelvane-agent-bridge");
    }));
    const std::string host = host_header(url);
    websocket::response_type response;
    co_await socket->async_handshake(response, host, url.base_path + "/api/agent-bridge/live", use_awaitable);
    const std::string chosen(response[beast::http::field::sec_websocket_protocol]);
    if (chosen != "kv-bridge" && chosen != bearer) {
        boost::system::error_code ec;
        co_await socket->async_close(websocket::close_code::protocol_error, asio::redirect_error(use_awaitable, ec));
        co_return;
    }

    m_connected = true;
    m_delay = m_timing.first_delay;
    m_log.info("[bridge] Realtime wakeup socket connected.");

    // The ping runs beside the reader and ends with it.
    auto ping_timer = std::make_shared<asio::steady_timer>(m_ex);
    asio::co_spawn(
        m_ex,
        [socket, ping_timer, interval = m_timing.ping]() -> asio::awaitable<void> {
            const std::string ping = R"({"type":"ping"})";
            for (;;) {
                ping_timer->expires_after(interval);
                boost::system::error_code ec;
                co_await ping_timer->async_wait(asio::redirect_error(use_awaitable, ec));
                if (ec || !socket->is_open())
                    co_return;
                co_await socket->async_write(asio::buffer(ping), asio::redirect_error(use_awaitable, ec));
                if (ec)
                    co_return;
            }
        },
        asio::detached);
    struct StopPing {
        std::shared_ptr<asio::steady_timer> timer;
        ~StopPing() { timer->cancel(); }
    } stop_ping{ping_timer};

    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        co_await socket->async_read(buffer, use_awaitable);
        auto type = pending_frame_type(beast::buffers_to_string(buffer.data()));
        if (!type.empty() && on_pending)
            on_pending(type);
    }
}

} // namespace kv::bridge
