#include "bridge_claims.h"

#include "json_fields.h"
#include "model.h"

namespace kv::service {

namespace {

bool flag(const Json& body, const char* name) {
    return body.is_object() && body.contains(name) && body[name].is_boolean() && body[name].get<bool>();
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::optional<int64_t> count(const Json& usage, const char* name) {
    if (!usage.contains(name) || !usage[name].is_number_integer())
        return std::nullopt;
    auto n = usage[name].get<int64_t>();
    if (n < 0 || n > 1'000'000'000)
        return std::nullopt;
    return n;
}

} // namespace

void register_bridge_claim_tables(App& app) {
    app.store.migrate("bridge-claims-001", R"SQL(
ALTER TABLE turns ADD COLUMN conversation_id TEXT;
CREATE TABLE turn_usage (
  turn_id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  agent_id TEXT NOT NULL,
  cli TEXT NOT NULL,
  route TEXT NOT NULL,
  model TEXT NOT NULL,
  input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX turn_usage_user ON turn_usage(user_id, created_at);
)SQL");
}

ClaimOffer claim_offer(App& app, const BridgeCaller& caller, const Json& body) {
    ClaimOffer offer;
    offer.ollama = flag(body, "ollama");
    if (flag(body, "preview") && !caller.token_id.empty()) {
        auto row = app.store.read(
            [&](Db& db) { return db.one("SELECT version FROM bridge_tokens WHERE id = ?", {caller.token_id}); });
        const std::string version = row ? row->text("version") : "";
        const std::string mark = "+preview";
        offer.preview = version.size() >= mark.size() && version.compare(version.size() - mark.size(), mark.size(), mark) == 0;
    }
    return offer;
}

bool is_preview_turn(const Row& turn) { return starts_with(turn.text("id"), "turn_preview_"); }

bool turn_offered(const Row& turn, const ClaimOffer& offer) {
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

void record_reply_usage(Db& db, const Row& turn, const Json& body) {
    if (!body.contains("usage") || !body["usage"].is_object() || !body.contains("cli") || !body["cli"].is_string())
        return;
    const Json& usage = body["usage"];
    auto input = count(usage, "input_tokens");
    auto output = count(usage, "output_tokens");
    if (!input || !output)
        return;
    const std::string cli = body["cli"].get<std::string>();
    if (cli != "claude" && cli != "codex" && cli != "gemini" && cli != "ollama")
        return;
    std::string model = usage.contains("model") && usage["model"].is_string() ? usage["model"].get<std::string>() : "unknown";
    if (model.size() > 160)
        model = "unknown";
    db.run("INSERT OR REPLACE INTO turn_usage(turn_id, user_id, agent_id, cli, route, model, input_tokens, output_tokens, "
           "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
           {turn.text("id"), turn.text("user_id"), turn.text("agent_id"), cli, cli == "ollama" ? "local" : "bridge", model,
            *input, *output, now_iso()});
}

} // namespace kv::service
