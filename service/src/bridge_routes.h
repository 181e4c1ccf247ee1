#pragma once
// The computer bridge's side of the service: pairing, heartbeat, turn claims, chunks, replies and
// the job routes, plus the app's view of paired computers. The live socket is bridge_live.cpp.
#include <optional>
#include <string>

#include "app.h"

namespace kv::service {

// Prefix of the tokens pairing issues; the bridge's status report recognises it.
inline constexpr const char* kBridgeTokenPrefix = "kvb_";

struct BridgeCaller {
    std::string user_id;
    std::string token_id; // the paired computer, or "" for a user session token
};

// The caller of a bridge route: a paired-bridge token or a user session token (bearer).
std::optional<BridgeCaller> bridge_caller(App& app, const std::string& bearer_token);

// The caller of a bridge route from its Authorization header; else 401 "This computer is not
// paired. …". With `heard`, the call also counts as a sign of life from the user's computer.
BridgeCaller require_bridge(App& app, const Request& req, bool heard = true);

// Who claims a job or handoff: the paired computer, or "user:<id>" for a bridge signed in with a
// session.
std::string claimer_of(const BridgeCaller& caller);

// A pairing code: eight characters of an alphabet without vowels or look-alikes, "XXXX-XXXX".
std::string new_pairing_code();

void register_bridge_live(Router& router, App& app);
// Tells the live sockets of `user_id` that work may be waiting: {"type": `type`}.
void wake_bridges(const std::string& user_id, const char* type = "turn.pending");
// Closes the live sockets of one computer (a token id, or session_computer(user)), or all of a
// user's; the computers stop counting as live once the close completes.
void close_computer_sockets(const std::string& computer);
void close_user_sockets(const std::string& user_id);

} // namespace kv::service
