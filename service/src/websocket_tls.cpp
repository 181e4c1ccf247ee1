// WebSocket sessions over TLS.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "websocket_session.h"

namespace kv::service {

// The session starts with the WebSocket handshake and does no TLS handshake, so that one must be
// complete before the stream is moved in here. The pending callback then owns the session.
void open_websocket(beast::ssl_stream<beast::tcp_stream>&& stream, std::shared_ptr<WebSocketHandler> handler,
                    ConnectionRegistry& registry, http::request<http::string_body>&& upgrade,
                    std::shared_ptr<ConnectionSlot> slot) {
    using Stream = beast::ssl_stream<beast::tcp_stream>;
    std::make_shared<WsSession<Stream>>(std::move(stream), std::move(handler), registry, std::move(slot))
        ->start(std::move(upgrade));
}

} // namespace kv::service
