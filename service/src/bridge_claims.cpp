/*
 * Decides what a polling bridge may receive and fills in the context of a claimed turn. The poll
 * route calls claim_offer once per request, tests each waiting turn with turn_offered, and calls
 * add_turn_context only after the claim is won. Preview turns are recognised by their id in both
 * the filter and the context step, so the two agree on which turns are previews.
 */
#include "bridge_claims.h"

#include "json_fields.h"
#include "model.h"

namespace kv::service {

namespace {

bool flag(const Json& body, const char* name) {
    return body.is_object() && body.contains(name) && body[name].is_boolean() && body[name].get<bool>();
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for non-ASCII bytes.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// Alters `turns`, so that table must exist before this runs.
void register_bridge_claim_tables(App& app) {
    app.store.migrate("bridge-claims-001", R"SQL(
ALTER TABLE turns ADD COLUMN conversation_id TEXT;
)SQL");
    // Reply usage lives in ai_usage alone; stores made before that kept a second copy here.
    app.store.migrate("bridge-claims-002", "DROP TABLE IF EXISTS turn_usage;");
}

ClaimOffer claim_offer(App& app, const BridgeCaller& caller, const Json& body) {
    ClaimOffer offer;
    offer.ollama = flag(body, "ollama");
    // A session caller has no token row and so no stored version; it never gets previews.
    if (flag(body, "preview") && !caller.token_id.empty()) {
        auto row = app.store.read(
            [&](Db& db) { return db.one("SELECT version FROM bridge_tokens WHERE id = ?", {caller.token_id}); });
        const std::string version = row ? row->text("version") : "";
        const std::string mark = "+preview";
        // The size test comes first because a shorter version would make the subtraction wrap.
        // "1.4.0+preview" has 13 characters, so the last 8 are compared from position 5.
        offer.preview = version.size() >= mark.size() && version.compare(version.size() - mark.size(), mark.size(), mark) == 0;
    }
    return offer;
}

bool is_preview_turn(const Row& turn) { return starts_with(turn.text("id"), "turn_preview_"); }

bool turn_offered(const Row& turn, const ClaimOffer& offer) {
    // Tested before the model, so a preview turn on an "ollama:" model depends on the preview
    // offer alone.
    if (is_preview_turn(turn))
        return offer.preview;
    if (starts_with(lower(turn.text("agent_model")), "ollama:"))
        return offer.ollama;
    return true;
}

void add_turn_context(Db& db, const Row& turn, bool isolated, Json& record) {
    const bool preview = is_preview_turn(turn);
    record["preview"] = preview;
    if (preview)
        record["isolated"] = true; // a preview's description is design input, never the owner's chat
    Json history = Json::array();
    if (!isolated && !preview) {
        // Takes the newest entries by descending seq, and the loop below turns them back to oldest
        // first. If the turn's message row is gone, the huge fallback lets the whole thread
        // qualify.
        auto rows = db.all("SELECT role, content FROM agent_messages WHERE agent_id = ? AND user_id = ? AND "
                           "seq < COALESCE((SELECT seq FROM agent_messages WHERE id = ?), 9223372036854775807) "
                           "ORDER BY seq DESC LIMIT ?",
                           {turn.text("agent_id"), turn.text("user_id"), turn.text("message_id"), int64_t{kHistoryEntries}});
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            history.push_back({{"role", it->text("role")}, {"content", it->text("content")}});
    }
    record["history"] = history;
    if (!turn.is_null("conversation_id") && !turn.text("conversation_id").empty())
        record["conversation_id"] = turn.text("conversation_id");
}

} // namespace kv::service
