// Sessions over plain TCP (--http).
#include "server_session.h"

namespace kv::service {

void serve_plain(tcp::socket socket, App& app, const Router& router, ConnectionRegistry& registry) {
    std::make_shared<HttpSession<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), app, router,
                                                     registry, false)
        ->run();
}

} // namespace kv::service
