#pragma once
// Records shared by several route families: how users, teams, bots and messages look in answers,
// and the few writes more than one family makes.
#include <optional>
#include <string>

#include "http.h"
#include "store.h"

namespace kv::service {

// Users and profiles ------------------------------------------------------------------------------
std::string display_name(const Row& user); // columns first_name, last_name, email
Json profile_json(const Row& user, bool self);
std::optional<Row> find_user(Db& db, const std::string& id);

// Creates a user with a personal team and its orchestrator bot; returns the user id.
std::string create_account(Db& db, const std::string& email, const std::string& password_hash,
                           const std::string& first_name, const std::string& last_name);
std::string personal_team_id(Db& db, const std::string& user_id);

// Teams ------------------------------------------------------------------------------------------
bool is_member(Db& db, const std::string& team_id, const std::string& user_id);
// Adds a member and seats them in the team's channels.
void add_member(Db& db, const std::string& team_id, const std::string& user_id, const std::string& role);
Json team_json(Db& db, const Row& team, const std::string& user_id);
std::string new_invite_code();

// Bots ------------------------------------------------------------------------------------------
std::string create_agent(Db& db, const std::string& team_id, const std::string& owner_id,
                         const std::string& name, const Json& fields);
Json agent_json(Db& db, const Row& agent, const std::string& viewer_id);
// The bot, when the viewer may see it (owner, or a member of its team); else HttpError 404.
Row visible_agent(Db& db, const std::string& agent_id, const std::string& viewer_id);
bool owns_agent(const Row& agent, const std::string& user_id);
Json agent_message_json(const Row& message);

// Conversations ---------------------------------------------------------------------------------
Json conversation_json(Db& db, const Row& conversation, const std::string& viewer_id);
// The conversation when the viewer takes part in it; else HttpError 404.
Row participant_conversation(Db& db, const std::string& conversation_id, const std::string& user_id);
Json message_json(Db& db, const Row& message);
// Stores a message (in the caller's transaction) and brings the conversation back from the
// other participants' folders; returns the stored row.
Row insert_message(Db& db, const std::string& conversation_id, const std::string& sender_id,
                   const std::string& content, const Json& attachments, const Json& widgets,
                   const std::optional<std::string>& idempotency_key);

} // namespace kv::service
