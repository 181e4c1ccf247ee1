#pragma once
// The HTTP(S) and WebSocket server on loopback. The only file that includes Beast: it turns wire
// requests into Request records, runs the router and frames every answer (Content-Length, or
// chunked for streams).
#include <memory>
#include <string>

#include "app.h"
#include "router.h"

namespace kv::service {

class Server {
  public:
    Server(App& app, const Router& router);
    ~Server();

    // Binds 127.0.0.1:config.port (0: any free port), fills config.bound_port/origin and starts
    // config.threads worker threads. Throws when the port cannot be bound or TLS cannot start.
    void start();
    // Stops accepting, closes connections and joins the workers.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Reads ca.pem/ca-key.pem and server.pem/server-key.pem from the data folder, making them on the
// first start (and a new server certificate if it is missing). Returns the CA certificate's path.
std::string ensure_certificates(const Config& config);

} // namespace kv::service
