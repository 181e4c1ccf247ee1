// Sessions over TLS: handshake first, then HTTP (and WebSocket upgrades) on the encrypted stream.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "server_session.h"

namespace kv::service {

void serve_tls(tcp::socket socket, net::ssl::context& tls, App& app, const Router& router,
               ConnectionRegistry& registry) {
    auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), tls);
    beast::get_lowest_layer(*stream).expires_after(std::chrono::seconds(30));
    stream->async_handshake(net::ssl::stream_base::server,
                            [&app, &router, &registry, stream](beast::error_code ec) {
                                if (ec)
                                    return;
                                std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
                                    std::move(*stream), app, router, registry, true)
                                    ->run();
                            });
}

} // namespace kv::service
