#pragma once
// The whole service: settings → store, routes, seed data and the listening server. main() and
// the tests both run it through this class.
#include <memory>

#include "app.h"
#include "router.h"
#include "server.h"

namespace kv::service {

class Service {
  public:
    explicit Service(Config config);
    ~Service();

    void start(); // opens the store, seeds on first start when asked, listens
    void stop();

    [[nodiscard]] App& app() { return *m_app; }
    [[nodiscard]] const Config& config() const { return m_app->config; }
    [[nodiscard]] Router& router() { return m_router; }

  private:
    std::unique_ptr<App> m_app;
    Router m_router;
    std::unique_ptr<Server> m_server;
};

} // namespace kv::service
