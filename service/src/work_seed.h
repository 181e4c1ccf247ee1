#pragma once
// Demo team work for the seeded team: posts with photos, likes and comments (one from a bot),
// tasks of every priority, and a closed team the demo user administers.
#include <string>

#include "app.h"

namespace kv::service {

struct SeedPeople {
    std::string team;
    std::string demo, sam, jordan;
    std::string atlas;   // Sam's bot, shared with the team
    std::string kestrel; // the demo user's own bot
};

// Runs inside the seed's transaction.
void seed_team_work(App& app, Db& db, const SeedPeople& people);

} // namespace kv::service
