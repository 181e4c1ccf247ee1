#pragma once
// Demo files for the team library: a brief and a picture in the shared team, notes in the demo
// user's personal team; the brief and the notes have two versions each.
#include <string>

#include "store.h"

namespace kv::service {

// Runs inside the seed's transaction.
void seed_workspace_files(Db& db, const std::string& team, const std::string& personal,
                          const std::string& demo, const std::string& sam);

} // namespace kv::service
