#pragma once
// Demo projects for the seeded team: a shared project led by the demo user's bot, with a done
// thread, a working one and an open one, and a Build & Review pair holding a draft.
#include "work_seed.h"

namespace kv::service {

// Runs inside the seed's transaction.
void seed_projects(Db& db, const SeedPeople& people);

} // namespace kv::service
