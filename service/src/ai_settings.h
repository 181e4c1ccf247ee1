#pragma once
// The user's AI connections: an API key per provider (sealed at rest, see key_seal.h; answers
// carry only its last four characters and the preferred model), the team models of the user's
// teams, the default connection bots use, and the start of the ChatGPT sign-in.
#include <string>

#include "app.h"

namespace kv::service {

// The model behind the service's own replies (route "platform" in the usage).
inline constexpr const char* kPlatformModel = "kestrelvane-assist-1";

// Records what bots use unless told otherwise: "bridge" (the user's computer) or a provider.
void set_default_connection(Db& db, const std::string& user_id, const std::string& connection);

// Inside the account deletion's write: the user's keys, default and sign-in states go.
void remove_ai_settings(Db& db, const std::string& user_id);

// Demo data: a team model for `team_id` and a saved key for `user_id`.
void seed_ai_settings(App& app, Db& db, const std::string& user_id, const std::string& team_id);

} // namespace kv::service
