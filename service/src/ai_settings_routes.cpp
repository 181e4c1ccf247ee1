// GET, PUT and DELETE /api/ai-settings and GET /api/ai-settings/oauth/openai/start.
#include <array>
#include <memory>

#include "ai_settings.h"
#include "json_fields.h"
#include "key_seal.h"
#include "routes.h"

namespace kv::service {

namespace {

// Stores at most one sealed API key per user and provider, the user's default connection and
// short-lived sign-in states. PUT seals the key before it opens the write and stores the sealed
// text with the last four characters; GET never selects the sealed column. Saving a key also makes
// its provider the default unless save_only is set, and deleting the key clears a default that
// points to it. The functions that take a Db open no write of their own, so they can join a
// caller's.
constexpr std::array<const char*, 4> kProviders = {"openai", "anthropic", "google", "openrouter"};
constexpr size_t kMaxKeyLength = 512;
constexpr size_t kMaxModelLength = 120;
// 10 × 60 × 1000 = 600,000 ms, so a sign-in must come back within ten minutes.
constexpr int64_t kSignInStateMs = 10 * 60 * 1000;

// The match is exact and case-sensitive: "openai" passes, "OpenAI" does not.
bool known_provider(const std::string& p)
{
    for (const char* known : kProviders)
        if (p == known)
            return true;
    return false;
}

std::string provider_of(const std::optional<std::string>& p)
{
    if (!p || !known_provider(*p))
        throw HttpError(400, "Choose OpenAI, Anthropic, Google or OpenRouter.");
    return *p;
}

// The key as typed, trimmed. Errors never repeat any of it.
std::string api_key_of(const Json& body)
{
    auto it = body.find("api_key");
    if (it == body.end() || !it->is_string())
        throw HttpError(400, "Paste your API key.");
    // Trimmed before the length checks, so a line break picked up while copying does no harm. The
    // minimum of 8 also guarantees that taking the last four characters later stays in range.
    std::string key = trim(it->get<std::string>());
    if (key.size() < 8)
        throw HttpError(400, "Paste the whole API key.");
    if (key.size() > kMaxKeyLength)
        throw HttpError(400, "That API key is too long.");
    // 0x21 to 0x7e is printable ASCII without the space, so an inner space, a line break or any
    // byte of an accented letter is refused.
    for (unsigned char c : key)
        if (c < 0x21 || c > 0x7e)
            throw HttpError(400, "An API key has only letters, digits and punctuation.");
    return key;
}

Json settings_json(App& app, Db& db, const std::string& user_id)
{
    Json team_models = Json::array();
    // Lists models of open teams the user belongs to; direct teams and closed ones are left out.
    for (const auto& r : db.all("SELECT m.id, m.label, m.model, t.name AS team_name FROM team_ai_models m "
                                "JOIN teams t ON t.id = m.team_id JOIN team_members tm ON tm.team_id = t.id "
                                "WHERE tm.user_id = ? AND t.kind = 'team' AND t.closed = 0 ORDER BY t.name, m.label",
                                {user_id}))
        team_models.push_back(
            {{"id", r.text("id")}, {"team_name", r.text("team_name")}, {"label", r.text("label")}, {"model", r.text("model")}});
    Json connections = Json::array();
    for (const auto& r : db.all("SELECT provider, key_last4, model FROM ai_connections WHERE user_id = ? ORDER BY created_at",
                                {user_id}))
        connections.push_back({{"provider", r.text("provider")},
                               {"key_last4", r.text("key_last4")},
                               {"model", r.is_null("model") ? Json(nullptr) : Json(r.text("model"))}});
    // Without a row the answer has null: the user has no default on record.
    auto preferred = db.one("SELECT connection FROM ai_defaults WHERE user_id = ?", {user_id});
    return {{"platform_model", kPlatformModel},
            {"team_models", team_models},
            {"oauth_providers", {{"openai", !app.config.openai_authorize_url.empty()}}},
            // The development service cannot finish a ChatGPT sign-in, so keys are the only mode.
            {"auth_mode", connections.empty() ? Json(nullptr) : Json("api_key")},
            {"oauth_expired", false},
            {"connections", connections},
            {"default_connection", preferred ? Json(preferred->text("connection")) : Json(nullptr)}};
}

} // namespace

// The primary key on user_id allows one default per user, so a new choice overwrites the old. The
// text is stored as given; callers must pass a valid connection.
void set_default_connection(Db& db, const std::string& user_id, const std::string& connection)
{
    db.run("INSERT INTO ai_defaults(user_id, connection) VALUES (?, ?) "
           "ON CONFLICT(user_id) DO UPDATE SET connection = excluded.connection",
           {user_id, connection});
}

// Team models stay, as they belong to the team and not to this user.
void remove_ai_settings(Db& db, const std::string& user_id)
{
    db.run("DELETE FROM ai_connections WHERE user_id = ?", {user_id});
    db.run("DELETE FROM ai_defaults WHERE user_id = ?", {user_id});
    db.run("DELETE FROM ai_sign_in_states WHERE user_id = ?", {user_id});
}

void seed_ai_settings(App& app, Db& db, const std::string& user_id, const std::string& team_id)
{
    // Built from the same data directory as the seal in the routes.
    KeySeal seal(app.config.data_dir);
    std::string key = "sk-demo-" + random_token(18);
    // A plain INSERT: seeding the same user twice would break the primary key on user and
    // provider. No default connection is set here.
    db.run("INSERT INTO ai_connections(user_id, provider, sealed_key, key_last4, model, created_at) VALUES (?, ?, ?, ?, ?, ?)",
           {user_id, "anthropic", seal.seal(key), key.substr(key.size() - 4), "claude-sonnet-4", now_iso()});
    db.run("INSERT INTO team_ai_models(id, team_id, label, model) VALUES (?, ?, ?, ?)",
           {new_id("tmodel"), team_id, "Team default", "gpt-5"});
}

void register_ai_settings_routes(Router& router, App& app)
{
    // The primary key on (user_id, provider) is what the upsert in PUT relies on; without it ON
    // CONFLICT would be an SQL error.
    app.store.migrate("ai-settings-001", R"SQL(
CREATE TABLE ai_connections (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  sealed_key TEXT NOT NULL,
  key_last4 TEXT NOT NULL,
  model TEXT,
  created_at TEXT NOT NULL,
  PRIMARY KEY (user_id, provider)
);
CREATE TABLE ai_defaults (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  connection TEXT NOT NULL
);
CREATE TABLE team_ai_models (
  id TEXT PRIMARY KEY,
  team_id TEXT NOT NULL REFERENCES teams(id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  model TEXT NOT NULL
);
CREATE TABLE ai_sign_in_states (
  state_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  expires_ms INTEGER NOT NULL
);
)SQL");
    // Shared, so the PUT handler keeps it alive after this function returns.
    auto seal = std::make_shared<KeySeal>(app.config.data_dir);

    router.get("/api/ai-settings", [&app](Request& req) {
        User user = app.auth.require(req);
        return Response::data(app.store.read([&](Db& db) { return settings_json(app, db, user.id); }));
    });

    router.put("/api/ai-settings", [&app, seal](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        std::string provider = provider_of(optional_text(body, "provider", 20));
        auto model = optional_text(body, "model", kMaxModelLength);
        // An empty model is stored as NULL. As the upsert copies the model over, saving a key
        // without one also clears the model saved before.
        if (model && model->empty())
            model.reset();
        std::string key = api_key_of(body);
        // Only the JSON value true counts; the string "true" does not.
        const bool save_only = body.contains("save_only") && body["save_only"] == true;
        std::string sealed = seal->seal(key);
        // Taken before the next line overwrites the key with zeros; afterwards it would yield four
        // zero bytes.
        std::string last4 = key.substr(key.size() - 4);
        sodium_memzero(key.data(), key.size());
        app.store.write([&](Db& db) {
            // Replacing a key leaves created_at as it was, so the connection keeps its place in
            // the list GET returns.
            db.run("INSERT INTO ai_connections(user_id, provider, sealed_key, key_last4, model, created_at) "
                   "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(user_id, provider) DO UPDATE SET sealed_key = excluded.sealed_key, "
                   "key_last4 = excluded.key_last4, model = excluded.model",
                   {user.id, provider, sealed, last4, model ? Value(*model) : Value(nullptr), now_iso()});
            if (!save_only)
                set_default_connection(db, user.id, provider);
        });
        return Response::data({{"provider", provider}, {"key_last4", last4}, {"model", model ? Json(*model) : Json(nullptr)}});
    });

    router.del("/api/ai-settings", [&app](Request& req) {
        User user = app.auth.require(req);
        std::string provider = provider_of(req.query_param("provider"));
        int64_t removed = app.store.write([&](Db& db) {
            int64_t n = db.run("DELETE FROM ai_connections WHERE user_id = ? AND provider = ?", {user.id, provider});
            // Clears the default only if it names this provider; a default of "bridge" or another
            // provider stays.
            db.run("DELETE FROM ai_defaults WHERE user_id = ? AND connection = ?", {user.id, provider});
            return n;
        });
        // The count is carried out of the write, so the 404 is decided after the write has
        // finished.
        if (!removed)
            throw HttpError(404, "No key is saved for this provider.");
        return Response::no_content();
    });

    // The sign-in page's address, with a one-time state bound to this user for the return leg.
    router.get("/api/ai-settings/oauth/openai/start", [&app](Request& req) {
        User user = app.auth.require(req);
        const std::string& base = app.config.openai_authorize_url;
        if (base.empty())
            throw HttpError(404, "ChatGPT sign-in is not available.");
        std::string state = random_token(32);
        app.store.write([&](Db& db) {
            // Expired states of all users are cleared whenever somebody starts a sign-in, so no
            // separate timer is needed.
            db.run("DELETE FROM ai_sign_in_states WHERE expires_ms < ?", {now_ms()});
            // Only the hash is stored; the state itself leaves in the address, so the table alone
            // does not give a usable one.
            db.run("INSERT INTO ai_sign_in_states(state_hash, user_id, provider, expires_ms) VALUES (?, ?, 'openai', ?)",
                   {hash_token(state), user.id, now_ms() + kSignInStateMs});
        });
        // A base that already has a query is extended with "&": one ending in "?a=b" becomes
        // "?a=b&response_type=code&state=…".
        std::string url = base + (base.find('?') == std::string::npos ? "?" : "&") + "response_type=code&state=" + state;
        return Response::data({{"authorize_url", url}});
    });
}

} // namespace kv::service
