// Sessions over TLS: handshake first, then HTTP (and WebSocket upgrades) on the encrypted stream.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "server_session.h"

namespace kv::service {

void serve_tls(tcp::socket socket, net::ssl::context& tls, SessionContext& context,
               std::shared_ptr<ConnectionSlot> slot, Admission admission) {
    // Shared because the stream must stay in place while the handshake runs; the handler then
    // moves it into the session.
    auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), tls);
    // Covers the handshake alone; the session sets its own deadline when it starts reading.
    beast::get_lowest_layer(*stream).expires_after(admission == Admission::Busy ? kBusyTimeout
                                                                                 : std::chrono::seconds(30));
    stream->async_handshake(net::ssl::stream_base::server,
                            [&context, stream, slot = std::move(slot), admission](beast::error_code ec) mutable {
                                // No HTTP answer is possible without an encrypted channel.
                                // Returning releases the stream and the slot, which closes the
                                // socket and lowers the open counts.
                                if (ec)
                                    return;
                                std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
                                    std::move(*stream), context, std::move(slot), true, admission)
                                    ->run();
                            });
}

} // namespace kv::service
