#pragma once
// What a bridge's claim may receive and what a claimed turn carries beyond its prompt: local-model
// turns only for bridges that run them, preview turns only for a computer whose version ends
// "+preview", and the conversation's last messages for private turns.
#include "app.h"
#include "bridge_routes.h"

namespace kv::service {

struct ClaimOffer {
    bool ollama = false;  // the claim said `ollama` true
    bool preview = false; // the claim said `preview` true and the computer's version ends "+preview"
};
ClaimOffer claim_offer(App& app, const BridgeCaller& caller, const Json& body);

// `turn` is a turns row joined with its bot (`agent_model`).
bool turn_offered(const Row& turn, const ClaimOffer& offer);
bool is_preview_turn(const Row& turn);

// Adds `preview`, `history` (private turns: the thread's messages before this one, oldest first)
// and `conversation_id` (turns from team conversations) to a claimed turn record.
void add_turn_context(Db& db, const Row& turn, bool isolated, Json& record);
inline constexpr int kHistoryEntries = 20;

void register_bridge_claim_tables(App& app);

} // namespace kv::service
