#pragma once
// The "computer" member of GET /api/harness: a summary of the user's computers and one card per
// paired computer, built from each computer's latest heartbeat (its machine record) and the
// access level the app chose for it. Whether a card is online is judged per computer.
#include <string>

#include "app.h"

namespace kv::service {

// "off" 0, "edit" 1, "full" 2; -1 for anything else.
int access_rank(const std::string& level);
// The highest level the app may choose, from a stored machine record (JSON text): its
// `max_access` when that is a level, else "off".
std::string computer_ceiling(const std::string& machine_json);

// Installs the provider of the "computer" member (Bridges::set_computer_status).
void register_computer_cards(App& app);

} // namespace kv::service
