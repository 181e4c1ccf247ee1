#pragma once
// Demo task bots: a task with two helper bots shared onto it and a finished run.
#include "store.h"
#include "work_seed.h"

namespace kv::service {

// Runs inside the seed's transaction, after seed_team_work.
void seed_task_bots(Db& db, const SeedPeople& people);

} // namespace kv::service
