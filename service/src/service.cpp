#include "service.h"

#include "routes.h"
#include "seed.h"

namespace kv::service {

Service::Service(Config config) {
    // A folder we make is private; an existing one keeps the mode its owner gave it.
    if (std::filesystem::create_directories(config.data_dir))
        std::filesystem::permissions(config.data_dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    m_app = std::make_unique<App>(std::move(config));
    register_all_routes(m_router, *m_app);
}

Service::~Service() {
    stop();
}

void Service::start() {
    if (m_app->config.seed)
        seed_demo_data(*m_app);
    m_server = std::make_unique<Server>(*m_app, m_router);
    m_server->start();
}

void Service::stop() {
    if (m_server)
        m_server->stop();
    m_server.reset();
    if (m_app)
        m_app->scheduler.stop();
}

} // namespace kv::service
