// Sessions over plain TCP (--http).
#include "server_session.h"

namespace kv::service {

void serve_plain(tcp::socket socket, SessionContext& context, std::shared_ptr<ConnectionSlot> slot,
                 Admission admission) {
    // The temporary shared_ptr may go at once: the read started by run() holds the session from
    // then on.
    std::make_shared<HttpSession<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), context,
                                                     std::move(slot), false, admission)
        ->run();
}

} // namespace kv::service
