#pragma once
// What every route family gets: the settings, the store, authentication, the bridge registry and
// the background scheduler. One App lives as long as the server.
#include <memory>

#include "auth.h"
#include "bridges.h"
#include "config.h"
#include "router.h"
#include "scheduler.h"
#include "store.h"

namespace kv::service {

struct App {
    explicit App(Config cfg) : config(std::move(cfg)), store(config.database_file()), auth(store, config) {}

    Config config;
    Store store;
    Auth auth;
    Bridges bridges;
    Scheduler scheduler; // declared last: stopped first, before the store goes away
};

} // namespace kv::service
