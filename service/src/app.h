#pragma once
// What every route family gets: the settings, the store, authentication, the bridge registry and
// the background scheduler. One App lives as long as the server.
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    // Told after a computer job has ended (its first result stored, or failed by the sweep),
    // outside the store's lock. Families add theirs while registering, before the server runs.
    std::vector<std::function<void(const std::string& job_id)>> job_settled;
    Scheduler scheduler; // declared last: stopped first, before the store goes away
};

} // namespace kv::service
