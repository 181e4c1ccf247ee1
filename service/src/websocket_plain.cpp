// WebSocket sessions over plain TCP (--http).
#include "websocket_session.h"

namespace kv::service {

// The local pointer is gone once this returns; from then on the callback of the pending handshake
// keeps the session alive.
void open_websocket(beast::tcp_stream&& stream, std::shared_ptr<WebSocketHandler> handler,
                    ConnectionRegistry& registry, http::request<http::string_body>&& upgrade,
                    std::shared_ptr<ConnectionSlot> slot) {
    std::make_shared<WsSession<beast::tcp_stream>>(std::move(stream), std::move(handler), registry, std::move(slot))
        ->start(std::move(upgrade));
}

} // namespace kv::service
