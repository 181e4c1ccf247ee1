#pragma once
// A bot turn: the reply to one user message, with visible activity steps and text that grows
// until the reply is stored as a message whose id is the turn id. Turns of bots whose owner has
// a live bridge are queued for it (Bridges::notify_turn_queued); all others run in the built-in
// responder. Every function here takes the store's lock itself: call them outside store.write.
#include <optional>
#include <string>

#include "app.h"

namespace kv::service {

// {turn_id, agent_id, status, text, steps, error, created_at, updated_at}
Json turn_json(const Row& turn);
std::optional<Row> find_turn(App& app, const std::string& turn_id);

struct StartedTurn {
    Json message; // the user's stored message
    Json turn;
};
// Stores the user's message and starts the turn. `agent` is a row of the agents table.
// HttpError 409 while another turn of the same bot and user is still queued or running.
StartedTurn start_turn(App& app, const Row& agent, const std::string& user_id, const std::string& content);

// Bridge side: queued → running; false when the turn is not waiting (claimed, cancelled, gone).
bool turn_claim(App& app, const std::string& turn_id);
// Replaces the text so far and, when given, the steps (a list of {kind, status, label}).
// False when the turn no longer runs (cancelled: stop working on it).
bool turn_update(App& app, const std::string& turn_id, const std::string& text, const Json* steps = nullptr);
bool turn_append(App& app, const std::string& turn_id, const std::string& delta);
// Stores the reply (message id = turn id) and ends the turn; the stored message, or null when
// the turn had already ended.
Json turn_finish(App& app, const std::string& turn_id, const std::string& content);
void turn_fail(App& app, const std::string& turn_id, const std::string& error);
// The same inside a write the caller holds; false when the turn had already ended.
bool turn_fail(Db& db, const std::string& turn_id, const std::string& error);
// Ends a running or queued turn without a reply; false when it had already ended.
bool turn_cancel(App& app, const std::string& turn_id);

// Built-in responder: runs a turn over about two seconds on the scheduler.
void run_builtin_turn(App& app, const std::string& turn_id);
// The reply the built-in responder gives to `prompt` (also used for shared bots' instant replies).
std::string builtin_reply(const std::string& bot_name, const std::string& prompt);
// Turns the built-in responder was running when the service stopped end as failed.
void fail_interrupted_turns(App& app);

} // namespace kv::service
