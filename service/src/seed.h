#pragma once
#include "app.h"

namespace kv::service {

// Demo data on a fresh store: returns false when the store already had accounts.
bool seed_demo_data(App& app);

} // namespace kv::service
