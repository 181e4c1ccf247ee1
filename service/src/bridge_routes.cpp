// The computer bridge protocol of the development service.
#include "bridge_routes.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sodium.h>

#include "ai_settings.h"
#include "ai_usage.h"
#include "computer_cards.h"
#include "bridge_claims.h"
#include "json_fields.h"
#include "model.h"
#include "rate_limit.h"
#include "routes.h"
#include "turns.h"

namespace kv::service {

namespace {

// Twenty consonants without vowels or digits. new_pairing_code draws an index below 20, so the two
// must change together.
constexpr const char* kCodeAlphabet = "BCDFGHJKLMNPQRSTVWXZ";
constexpr int kPollIntervalSeconds = 2;
// The limit per code counts successful lookups of one pairing by anyone, while the limit per user
// also counts wrong guesses. Together they bound guessing from both sides.
constexpr int kMaxLookupsPerCode = 10;
constexpr int kMaxLookupsPerUserPerMinute = 20;
constexpr int kMaxPairingStartsPerMinute = 30;
constexpr int64_t kHeartbeatLeaseMs = 60'000;
constexpr size_t kMaxComputerDetailsBytes = 64 * 1024;
constexpr const char* kComputerSilentError = "The computer stopped answering before the reply was finished.";
constexpr const char* kComputerSilentBeforeClaimError = "The computer stopped answering before the reply was started.";

// How long a pairing code lives; a setting so tests can watch one expire.
int pairing_ttl_seconds()
{
    // Only 1 to 3600 is accepted. Text that is not a number reads as 0 and, like 7200, falls back
    // to 600 seconds.
    if (const char* v = std::getenv("KV_BRIDGE_PAIRING_TTL_SECONDS")) {
        int n = std::atoi(v);
        if (n > 0 && n <= 3600)
            return n;
    }
    return 600;
}

// Pairing starts per client address and code lookups per user, each in a sliding minute.
struct PairingLimits {
    RateLimiter starts{kMaxPairingStartsPerMinute, std::chrono::minutes(1)};
    RateLimiter lookups{kMaxLookupsPerUserPerMinute, std::chrono::minutes(1)};
};

// Only a JSON true counts; a missing field, the text "true" or the number 1 is false.
bool flag(const Json& body, const char* name)
{
    return body.contains(name) && body[name].is_boolean() && body[name].get<bool>();
}

// The turn and its bot, when the bot belongs to `user_id` and the turn went to a bridge.
std::optional<Row> owned_turn(Db& db, const std::string& turn_id, const std::string& user_id)
{
    // A bot without an owner belongs to its creator. The turn's own user_id is not compared here,
    // because other people may write to the owner's bot and their turns are still answered by the
    // owner's computer.
    return db.one("SELECT t.*, a.name AS agent_name, a.model AS agent_model FROM turns t JOIN agents a ON a.id = t.agent_id "
                  "WHERE t.id = ? AND t.via = 'bridge' AND COALESCE(a.owner_user_id, a.created_by) = ?",
                  {turn_id, user_id});
}

// Gives the same 404 whether the turn does not exist, belongs to another owner's bot or did not go
// to a bridge, so a caller cannot tell these apart.
Row require_turn(App& app, const Request& req, const BridgeCaller& caller)
{
    auto t = app.store.read([&](Db& db) { return owned_turn(db, req.param(0), caller.user_id); });
    if (!t)
        throw HttpError(404, "This turn is unavailable.");
    return *t;
}

// Makes typed codes comparable with stored ones by dropping separators and raising case: "bcdf
// ghjk" and "BCDFGHJK" both become "BCDF-GHJK". Anything that does not leave exactly eight letters
// or digits gives an empty string, which lookup_row answers with 400.
std::string normalise_code(const std::string& input)
{
    std::string letters;
    for (char c : input) {
        char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
            letters += u;
    }
    if (letters.size() != 8)
        return {};
    return letters.substr(0, 4) + "-" + letters.substr(4);
}

// Expiry is worked out on reading; the row itself stays 'pending'. That is why the approve route
// tests expires_ms again in its update. Only a pending code turns expired: an approved one keeps
// its state, so the bridge can still collect its token after the deadline.
Json pairing_state(const Row& p)
{
    std::string status = p.text("status");
    if (status == "pending" && p.integer("expires_ms") <= now_ms())
        status = "expired";
    return Json{{"status", status}, {"user_code", p.text("user_code")}, {"hostname", p.text("hostname")},
                {"cwd", p.text("cwd")}, {"expires_at", iso_from_ms(p.integer("expires_ms"))}};
}

// Tool steps shown in the bot's activity while a bridge works.
Json with_tool_step(Json steps, const std::string& name, const std::string& status)
{
    // Covers stored text that did not parse as well, since the chunk route parses without
    // exceptions and passes on whatever comes out.
    if (!steps.is_array())
        steps = Json::array();
    if (name == "building" || name == "rendering") {
        // A preview's stages: the earlier ones are done once the next begins.
        for (auto& s : steps)
            if (s.value("status", "") == "running")
                s["status"] = "done";
        steps.push_back({{"kind", name}, {"status", "running"}, {"label", name == "building" ? "Building" : "Rendering"}});
        return steps;
    }
    // There is at most one "working" step: repeats leave the list as it is.
    if (name == "working") {
        for (auto& s : steps)
            if (s.value("kind", "") == "working")
                return steps;
        steps.push_back({{"kind", "working"}, {"status", "running"}, {"label", "Working"}});
        return steps;
    }
    if (status == "running") {
        steps.push_back({{"kind", "tool"}, {"status", "running"}, {"label", name}});
        return steps;
    }
    // Searches from the newest step back, so with two running steps of the same name the later one
    // is closed. Any status other than "failed" counts as done, and an end without a running start
    // changes nothing.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if ((*it).value("kind", "") == "tool" && (*it).value("label", "") == name && (*it).value("status", "") == "running") {
            (*it)["status"] = status == "failed" ? "failed" : "done";
            break;
        }
    return steps;
}

} // namespace

std::string new_pairing_code()
{
    std::string code;
    for (int i = 0; i < 8; ++i) {
        if (i == 4)
            code += '-';
        // randombytes_uniform gives each of the 20 letters the same chance, which a plain
        // remainder of a random byte would not. Eight letters make 20^8, or 25.6 billion, codes.
        code += kCodeAlphabet[randombytes_uniform(20)];
    }
    return code;
}

// Entry check of the bridge's own routes. Missing header, other scheme and unknown token all end
// in the same 401. With `heard` set, the call also counts as a sign of life for the user, which
// the stalled-turn check below relies on through silent_for.
BridgeCaller require_bridge(App& app, const Request& req, bool heard)
{
    auto h = req.headers.get("authorization");
    if (h && h->size() > 7 && h->compare(0, 7, "Bearer ") == 0)
        if (auto caller = bridge_caller(app, trim(h->substr(7)))) {
            if (heard)
                app.bridges.heard_from(caller->user_id);
            return *caller;
        }
    throw HttpError(401, "This computer is not paired. Run the bridge's login again.");
}

// A session has no token id, so it is named by its user; all sessions of one user count as the
// same claimer.
std::string claimer_of(const BridgeCaller& caller)
{
    return caller.token_id.empty() ? "user:" + caller.user_id : caller.token_id;
}

// Turns a raw token into a caller. A token with the bridge prefix is looked up only by its hash
// and never tried as a session. Any other token is tried as an app session, and the caller then
// has an empty token_id, which callers must check before touching bridge_tokens.
std::optional<BridgeCaller> bridge_caller(App& app, const std::string& token)
{
    if (token.rfind(kBridgeTokenPrefix, 0) == 0) {
        std::string h = hash_token(token);
        auto row = app.store.read([&](Db& db) {
            return db.one("SELECT id, user_id FROM bridge_tokens WHERE token_hash = ?", {h});
        });
        if (!row)
            return std::nullopt;
        return BridgeCaller{row->text("user_id"), row->text("id")};
    }
    // The made-up request carries this one header only, so nothing else from the real request,
    // such as a cookie, can decide who the caller is.
    Request probe;
    probe.headers.set("authorization", "Bearer " + token);
    if (auto user = app.auth.current(probe))
        return BridgeCaller{user->id, ""};
    return std::nullopt;
}

void register_bridge_routes(Router& router, App& app)
{
    // bridge_chunks holds pieces that came ahead of their turn, and bridge_turn_progress the last
    // seq applied to the turn's text. Neither refers to `turns` by a foreign key, so whatever ends
    // a turn has to delete their rows itself.
    app.store.migrate("bridge-001", R"SQL(
CREATE TABLE bridge_pairings (
  id TEXT PRIMARY KEY,
  device_hash TEXT NOT NULL UNIQUE,
  user_code TEXT NOT NULL UNIQUE,
  hostname TEXT NOT NULL,
  cwd TEXT NOT NULL,
  status TEXT NOT NULL,
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  lookups INTEGER NOT NULL DEFAULT 0,
  expires_ms INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE bridge_tokens (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,
  label TEXT NOT NULL,
  hostname TEXT, cwd TEXT, version TEXT, clis TEXT, cli_details TEXT, machine TEXT,
  access TEXT,
  last_seen_ms INTEGER,
  created_at TEXT NOT NULL
);
CREATE TABLE bridge_sessions (
  agent_id TEXT NOT NULL, user_id TEXT NOT NULL, cli TEXT NOT NULL, session_id TEXT NOT NULL,
  PRIMARY KEY (agent_id, user_id, cli)
);
CREATE TABLE bridge_chunks (
  turn_id TEXT NOT NULL, seq INTEGER NOT NULL, delta TEXT NOT NULL, PRIMARY KEY (turn_id, seq)
);
CREATE TABLE bridge_turn_progress (
  turn_id TEXT PRIMARY KEY, last_seq INTEGER NOT NULL DEFAULT 0, token_id TEXT
);
)SQL");

    register_bridge_claim_tables(app);
    // Shared by the handlers that outlive this function. The counts live in memory only, so a
    // restart clears them.
    auto limits = std::make_shared<PairingLimits>();

    // Heartbeat leases run out after a minute of silence.
    auto sweep = std::make_shared<std::function<void()>>();
    // The function holds only a weak pointer to itself, since a strong one would be a cycle that
    // is never freed. The strong pointer travels in the scheduled task, which keeps the function
    // alive from one run to the next. The stalled check below works the same way.
    std::weak_ptr<std::function<void()>> weak_sweep = sweep;
    App* a = &app;
    *sweep = [a, weak_sweep] {
        // Runs every 15 seconds, so a lease of 60 seconds may last up to about 75 before it is
        // dropped.
        a->bridges.expire_leases(std::chrono::milliseconds(kHeartbeatLeaseMs));
        if (auto self = weak_sweep.lock())
            a->scheduler.after(std::chrono::seconds(15), [self] { (*self)(); });
    };
    app.scheduler.after(std::chrono::seconds(15), [sweep] { (*sweep)(); });

    // A computer that dies (crash, kill, lost network) never sends the reply, nor claims what was
    // queued for it: its claimed and its waiting turns end as failed once its owner's computers
    // are silent and the turn has not moved for the whole interval; until then the bot refuses
    // new messages. A computer that heartbeats but is busy elsewhere keeps its queue. Checked and
    // failed in one write, so a chunk or a claim that lands first keeps the turn.
    const int64_t silence_ms = std::max<int64_t>(app.config.bridge_silence_ms, 1);
    // Checks four times per interval within bounds: a silence of 60,000 ms would give 15,000 ms,
    // 8,000 gives 2,000, and 20 gives the floor of 10.
    const auto every = std::chrono::milliseconds(std::clamp<int64_t>(silence_ms / 4, 10, 15'000));
    auto stalled = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weak_stalled = stalled;
    *stalled = [a, weak_stalled, silence_ms, every] {
        // updated_at is compared as text, which follows time only while both sides use the same
        // ISO layout.
        const std::string before = iso_from_ms(now_ms() - silence_ms);
        a->store.write([&](Db& db) {
            for (const auto& t : db.all("SELECT t.id, t.status, COALESCE(a.owner_user_id, a.created_by) AS owner "
                                        "FROM turns t JOIN agents a ON a.id = t.agent_id "
                                        "WHERE t.via = 'bridge' AND t.status IN ('queued', 'running') AND t.updated_at < ?",
                                        {before})) {
                // The second condition: an old turn alone is not enough. If any call has been
                // heard from the owner within the interval, the turn is left for a later run.
                if (a->bridges.silent_for(t.text("owner")).count() < silence_ms)
                    continue;
                turn_fail(db, t.text("id"),
                          t.text("status") == "queued" ? kComputerSilentBeforeClaimError : kComputerSilentError);
                // Removes pieces still waiting for a gap. A chunk that arrives after this is
                // turned away because the turn is no longer running.
                db.run("DELETE FROM bridge_chunks WHERE turn_id = ?", {t.text("id")});
                db.run("DELETE FROM bridge_turn_progress WHERE turn_id = ?", {t.text("id")});
            }
        });
        if (auto self = weak_stalled.lock())
            a->scheduler.after(every, [self] { (*self)(); });
    };
    app.scheduler.after(every, [stalled] { (*stalled)(); });

    register_computer_cards(app);

    // ---- pairing -------------------------------------------------------------------------------

    router.post("/api/agent-bridge/pair/start", [&app, limits](Request& req) {
        // Anyone may start pairing, so the limit is per client: one noisy client cannot lock
        // everyone else out.
        if (!limits->starts.allow(req.remote_address))
            throw HttpError(429, "Too many pairing requests. Try again in a minute.");
        Json body = req.json();
        std::string hostname = optional_text(body, "hostname", 255).value_or("");
        std::string cwd = optional_text(body, "cwd", 4096).value_or("");
        // Two codes with different roles: the device code stays with the computer, which polls
        // with it, and only its hash is stored; the short user code is what a person types to
        // approve.
        std::string device_code = random_token(32);
        std::string user_code;
        int ttl = pairing_ttl_seconds();
        app.store.write([&](Db& db) {
            // Draws again while the code is taken. After 20 taken draws the last one is used
            // anyway, and the UNIQUE column then rejects the insert.
            for (int attempt = 0; attempt < 20; ++attempt) {
                user_code = new_pairing_code();
                if (!db.one("SELECT 1 FROM bridge_pairings WHERE user_code = ?", {user_code}))
                    break;
            }
            // Pairings are kept for a day past their deadline, so a computer that polls late is
            // told "expired" and not that its request is unknown.
            db.run("DELETE FROM bridge_pairings WHERE expires_ms < ?", {now_ms() - 24 * 3600 * 1000});
            db.run("INSERT INTO bridge_pairings(id, device_hash, user_code, hostname, cwd, status, expires_ms, created_at) "
                   "VALUES (?, ?, ?, ?, ?, 'pending', ?, ?)",
                   {new_id("pair"), hash_token(device_code), user_code, hostname, cwd, now_ms() + ttl * 1000LL, now_iso()});
        });
        // The code holds only letters and a hyphen, so it needs no URL escaping.
        std::string verify = app.config.origin + "/?bridge_code=" + user_code;
        return Response::data({{"verify_url", verify},
                               {"user_code", user_code},
                               {"device_code", device_code},
                               {"expires_in", ttl},
                               {"interval", kPollIntervalSeconds}});
    });

    router.post("/api/agent-bridge/pair/poll", [&app](Request& req) {
        std::string device_code = require_text(req.json(), "device_code", 200);
        std::string h = hash_token(device_code);
        // Reading the state, storing the token and marking the pairing used share one write, so
        // two polls at once cannot both receive a token. After the first success the status is
        // 'used', and later polls get only that status.
        return app.store.write([&](Db& db) {
            auto p = db.one("SELECT * FROM bridge_pairings WHERE device_hash = ?", {h});
            if (!p)
                throw HttpError(404, "Unknown pairing request.");
            std::string status = pairing_state(*p)["status"];
            if (status != "approved")
                return Response::data({{"status", status}});
            // The token is made now and handed out once; only its hash is kept.
            std::string token = std::string(kBridgeTokenPrefix) + random_token(32);
            std::string label = p->text("hostname").empty() ? "Computer" : p->text("hostname");
            db.run("INSERT INTO bridge_tokens(id, user_id, token_hash, label, hostname, cwd, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {new_id("bridge"), p->text("user_id"), hash_token(token), label, p->text("hostname"), p->text("cwd"), now_iso()});
            db.run("UPDATE bridge_pairings SET status = 'used' WHERE id = ?", {p->text("id")});
            return Response::data({{"status", "approved"}, {"token", token}, {"user_id", p->text("user_id")}});
        });
    });

    // Shared by the lookup and approve routes, so both spend the same allowances. The user's limit
    // is charged before the code is even checked, which makes malformed and unknown codes cost an
    // attempt too.
    auto lookup_row = [&app, limits](const User& user, const std::string& raw_code) -> Row {
        if (!limits->lookups.allow(user.id))
            throw HttpError(429, "Too many attempts. Wait a minute and try again.");
        std::string code = normalise_code(raw_code);
        if (code.empty())
            throw HttpError(400, "Enter the eight-character code from your computer.");
        return app.store.write([&](Db& db) {
            auto p = db.one("SELECT * FROM bridge_pairings WHERE user_code = ?", {code});
            if (!p)
                throw HttpError(404, "This code is not valid. Check it on your computer.");
            // The count starts at 0, so ten lookups pass and the eleventh is refused, whoever
            // makes it. Approving needs a lookup as well, so it fails once the ten are spent.
            if (p->integer("lookups") >= kMaxLookupsPerCode)
                throw HttpError(429, "This code was tried too often. Start pairing again on your computer.");
            db.run("UPDATE bridge_pairings SET lookups = lookups + 1 WHERE id = ?", {p->text("id")});
            return *p;
        });
    };

    router.get("/api/agent-bridge/pair/lookup", [&app, lookup_row](Request& req) {
        User user = app.auth.require(req);
        Row p = lookup_row(user, req.query_param("code").value_or(""));
        return Response::data(pairing_state(p));
    });

    router.post("/api/agent-bridge/pair/approve", [&app, lookup_row](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        std::string decision = require_text(body, "decision", 20);
        if (decision != "approve" && decision != "deny")
            throw HttpError(400, "The decision must be approve or deny.");
        // This is a separate write from the one below, so another request may decide the pairing
        // in between; the conditional update there catches that.
        Row p = lookup_row(user, require_text(body, "user_code", 20));
        return app.store.write([&](Db& db) {
            // Only a pending, unexpired code changes; a second decision finds nothing to change.
            int64_t changed = db.run("UPDATE bridge_pairings SET status = ?, user_id = ? WHERE id = ? AND status = 'pending' "
                                     "AND expires_ms > ?",
                                     {decision == "approve" ? "approved" : "denied", user.id, p.text("id"), now_ms()});
            if (!changed)
                throw HttpError(409, "This code is no longer waiting for approval.");
            // The computer becomes the default AI connection only when asked; false keeps the default.
            if (decision == "approve" && flag(body, "enable_bridge"))
                set_default_connection(db, user.id, "bridge");
            return Response::data({{"status", decision == "approve" ? "approved" : "denied"}});
        });
    });

    // ---- the app's view of paired computers -----------------------------------------------------

    router.get("/api/agent-bridge/status", [&app](Request& req) {
        User user = app.auth.require(req);
        // Picks the computer seen last. SQLite sorts NULL lowest, so with descending order a
        // computer that never sent a heartbeat comes after those that did.
        auto row = app.store.read([&](Db& db) {
            return db.one("SELECT * FROM bridge_tokens WHERE user_id = ? ORDER BY last_seen_ms DESC LIMIT 1", {user.id});
        });
        // A missing column value, broken text or the stored "null" of a heartbeat without details
        // all end up as an empty list.
        Json details = row ? Json::parse(row->text("cli_details"), nullptr, false) : Json::array();
        if (!details.is_array())
            details = Json::array();
        // `online` is asked for the user as a whole, while the other fields describe the one row
        // chosen above.
        return Response::data(
            {{"online", app.bridges.is_live(user.id)},
             {"hostname", row && !row->is_null("hostname") ? Json(row->text("hostname")) : Json(nullptr)},
             {"cwd", row && !row->is_null("cwd") ? Json(row->text("cwd")) : Json(nullptr)},
             {"last_seen_at", row && !row->is_null("last_seen_ms") ? Json(iso_from_ms(row->integer("last_seen_ms"))) : Json(nullptr)},
             {"cli_details", details}});
    });

    router.get("/api/agent-bridge/tokens", [&app](Request& req) {
        User user = app.auth.require(req);
        Json list = Json::array();
        app.store.read([&](Db& db) {
            // Fields are listed one by one so that token_hash does not leave the service.
            for (const auto& r : db.all("SELECT * FROM bridge_tokens WHERE user_id = ? ORDER BY created_at", {user.id}))
                list.push_back({{"id", r.text("id")},
                                {"label", r.text("label")},
                                {"created_at", r.text("created_at")},
                                {"last_used_at", r.is_null("last_seen_ms") ? Json(nullptr) : Json(iso_from_ms(r.integer("last_seen_ms")))}});
        });
        return Response::data(list);
    });

    router.del("/api/agent-bridge/tokens/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        // Matching on user_id as well means a foreign id removes nothing and ends in the 404,
        // before any lease or socket is touched. Deleting the row comes first, so a bridge that
        // reconnects after its socket closes no longer gets in with that token.
        int64_t removed = app.store.write([&](Db& db) {
            return db.run("DELETE FROM bridge_tokens WHERE id = ? AND user_id = ?", {req.param(0), user.id});
        });
        if (!removed)
            throw HttpError(404, "This computer is not paired.");
        // Signed out at once: its socket closes too, or the owner's bots would keep routing turns
        // to a computer that can no longer answer them.
        app.bridges.drop_lease(req.param(0));
        close_computer_sockets(req.param(0));
        return Response::no_content();
    });

    router.patch("/api/agent-bridge/computers/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        // A missing field is treated like null: both clear the stored choice, and null skips the
        // ceiling check.
        Json access = body.contains("access") ? body["access"] : Json(nullptr);
        if (!access.is_null() && !(access.is_string() && (access == "off" || access == "edit" || access == "full")))
            throw HttpError(400, "The access must be off, edit or full.");
        app.store.write([&](Db& db) {
            // The ceiling is read in the same write that stores the choice, so a heartbeat cannot
            // change `machine` between the check and the update. For a computer whose ceiling is
            // "edit", asking for "full" gives 409 and leaves the row unchanged.
            auto row = db.one("SELECT machine FROM bridge_tokens WHERE id = ? AND user_id = ?", {req.param(0), user.id});
            if (!row)
                throw HttpError(404, "This computer is not paired.");
            // The computer's own setup fixes the ceiling; the app may only choose up to it.
            if (!access.is_null() && access_rank(access.get<std::string>()) > access_rank(computer_ceiling(row->text("machine"))))
                throw HttpError(409, "This computer doesn’t allow that. Run the install command on it again to allow more.");
            db.run("UPDATE bridge_tokens SET access = ? WHERE id = ? AND user_id = ?",
                   {access.is_null() ? Value(nullptr) : Value(access.get<std::string>()), req.param(0), user.id});
        });
        wake_bridges(user.id); // the bridge heartbeats on a wake-up and learns the new level
        return Response::no_content();
    });

    // ---- the bridge's calls --------------------------------------------------------------------

    router.post("/api/agent-bridge/heartbeat", [&app](Request& req) {
        BridgeCaller caller = require_bridge(app, req);
        Json body = req.json();
        // Kept as sent and shown in Settings; bounded so a hostile computer cannot store a bomb.
        auto stored = [&](const char* name) {
            // A field that was not sent is stored as the text "null", replacing the earlier value;
            // a heartbeat describes the computer in full. The three checks run before the write,
            // so a refused field leaves the row as it was.
            return body.contains(name) ? checked_json_text(body[name], name, kMaxComputerDetailsBytes) : std::string("null");
        };
        const std::string clis = stored("clis"), cli_details = stored("cli_details"), machine = stored("machine");
        Json access = nullptr;
        // A session caller has no row to update. It still renews its lease below, and its answer
        // carries a null access.
        if (!caller.token_id.empty()) {
            app.store.write([&](Db& db) {
                db.run("UPDATE bridge_tokens SET hostname = ?, cwd = ?, version = ?, clis = ?, cli_details = ?, machine = ?, "
                       "last_seen_ms = ? WHERE id = ?",
                       {optional_text(body, "hostname", 255).value_or(""), optional_text(body, "cwd", 4096).value_or(""),
                        optional_text(body, "bridge_version", 200).value_or(""), clis, cli_details, machine, now_ms(),
                        caller.token_id});
                // Read back in the same write, so the bridge learns the level chosen in the app.
                // Null means that none was chosen.
                auto row = db.one("SELECT access FROM bridge_tokens WHERE id = ?", {caller.token_id});
                if (row && !row->is_null("access"))
                    access = row->text("access");
            });
        }
        // The key must match the one LiveHandler works out, or the heartbeat and the socket of one
        // computer would count as two.
        app.bridges.renew_lease(caller.user_id, caller.token_id.empty() ? session_computer(caller.user_id) : caller.token_id);
        return Response::data({{"access", access}});
    });

    router.post("/api/agent-bridge/poll", [&app](Request& req) {
        BridgeCaller caller = require_bridge(app, req);
        Json body = req.json();
        // With a turn_id the call only asks whether that turn was cancelled; it claims nothing and
        // returns early.
        if (body.contains("turn_id")) {
            std::string turn_id = require_text(body, "turn_id", 200);
            auto t = app.store.read([&](Db& db) { return owned_turn(db, turn_id, caller.user_id); });
            if (!t)
                throw HttpError(404, "This turn is unavailable.");
            return Response::data({{"cancelled", t->text("status") == "cancelled"}});
        }
        // Reads up to eight candidates, oldest first, without reserving them. Another bridge may
        // take any of them before the loop reaches it, which is why a failed claim moves on to the
        // next and is not an error.
        auto waiting = app.store.read([&](Db& db) {
            return db.all("SELECT t.*, a.name AS agent_name, a.model AS agent_model, "
                          "COALESCE(a.owner_user_id, a.created_by) AS owner FROM turns t JOIN agents a ON a.id = t.agent_id "
                          "WHERE t.status = 'queued' AND t.via = 'bridge' AND COALESCE(a.owner_user_id, a.created_by) = ? "
                          "ORDER BY t.created_at LIMIT 8",
                          {caller.user_id});
        });
        const ClaimOffer offer = claim_offer(app, caller, body);
        for (const auto& t : waiting) {
            if (!turn_offered(t, offer))
                continue; // local-model and preview turns go only to bridges that run them
            // The claim is one conditional update: of two bridges asking at once, one wins.
            if (!turn_claim(app, t.text("id")))
                continue;
            // Someone other than the bot's owner wrote this turn. It then carries neither the
            // thread's history nor the owner's saved CLI sessions.
            const bool isolated = t.text("user_id") != t.text("owner");
            Json sessions = Json::object();
            Json record{{"id", t.text("id")},
                        {"agent_name", t.text("agent_name")},
                        {"model", t.text("agent_model")},
                        {"prompt", t.text("prompt")},
                        {"isolated", isolated}};
            app.store.write([&](Db& db) {
                // Must come before the session lookup, because it may set `isolated` in the record
                // to true for a preview.
                add_turn_context(db, t, isolated, record);
                // Starts the turn at seq 0, so the first piece expected is 1, and notes the
                // computer that took it. The token id is empty for a session caller.
                db.run("INSERT OR REPLACE INTO bridge_turn_progress(turn_id, last_seq, token_id) VALUES (?, 0, ?)",
                       {t.text("id"), caller.token_id});
                // Reads the flag from the record and not the local variable, which is still false
                // for a preview the owner started; such a turn would otherwise get the owner's
                // sessions.
                if (!record["isolated"].get<bool>())
                    for (const auto& s : db.all("SELECT cli, session_id FROM bridge_sessions WHERE agent_id = ? AND user_id = ?",
                                                {t.text("agent_id"), t.text("user_id")}))
                        sessions[s.text("cli")] = s.text("session_id");
            });
            record["sessions"] = sessions;
            return Response::data({{"turn", record}});
        }
        // A null turn means there was nothing this bridge could claim; it is a normal answer, not
        // an error.
        return Response::data({{"turn", nullptr}});
    });

    router.post("/api/agent-bridge/turns/{id}/chunk", [&app](Request& req) {
        BridgeCaller caller = require_bridge(app, req);
        Row t = require_turn(app, req, caller);
        Json body = req.json();
        // A cancelled turn gets a normal answer with the flag, so the bridge learns that it can
        // stop; a turn that ended in another way gets 409.
        if (t.text("status") == "cancelled")
            return Response::data({{"cancelled", true}});
        if (t.text("status") != "running")
            throw HttpError(409, "This turn has ended.");
        if (body.contains("delta")) {
            std::string delta = require_text(body, "delta", 16384, false);
            // Accepts 1 to 1,000,000. The type is tested before the value is read, since get would
            // throw on text.
            if (!body.contains("seq") || !body["seq"].is_number_integer() || body["seq"].get<int64_t>() < 1 ||
                body["seq"].get<int64_t>() > 1'000'000)
                throw HttpError(400, "seq must be a positive integer.");
            int64_t seq = body["seq"].get<int64_t>();
            // Pieces are applied in seq order: a repeat is ignored, an early one waits for the gap.
            app.store.write([&](Db& db) {
                // Makes sure a progress row exists, because the next line uses its result without
                // checking it. A row already there keeps its last_seq.
                db.run("INSERT OR IGNORE INTO bridge_turn_progress(turn_id, last_seq) VALUES (?, 0)", {t.text("id")});
                int64_t last = db.one("SELECT last_seq FROM bridge_turn_progress WHERE turn_id = ?", {t.text("id")})->integer("last_seq");
                // Already part of the text, so a bridge may resend a piece after a lost answer
                // without doubling it.
                if (seq <= last)
                    return;
                // Each piece goes through the table, even one that is next in line. If the same
                // early piece comes twice, the first copy is kept.
                db.run("INSERT OR IGNORE INTO bridge_chunks(turn_id, seq, delta) VALUES (?, ?, ?)", {t.text("id"), seq, delta});
                // Applies every piece that now follows without a gap. With last at 3, piece 5 is
                // only stored; when 4 arrives, the loop appends 4, then 5, and last becomes 5.
                for (;;) {
                    auto next = db.one("SELECT delta FROM bridge_chunks WHERE turn_id = ? AND seq = ?", {t.text("id"), last + 1});
                    if (!next)
                        break;
                    // The status is tested again because the turn may have ended since it was read
                    // above; its text then stays untouched. Moving updated_at also keeps the
                    // stalled check from failing a turn that is making progress.
                    db.run("UPDATE turns SET text = text || ?, updated_at = ? WHERE id = ? AND status = 'running'",
                           {next->text("delta"), now_iso(), t.text("id")});
                    db.run("DELETE FROM bridge_chunks WHERE turn_id = ? AND seq = ?", {t.text("id"), last + 1});
                    ++last;
                }
                db.run("UPDATE bridge_turn_progress SET last_seq = ? WHERE turn_id = ?", {last, t.text("id")});
            });
        } else {
            // Without a delta the call reports a tool step. A step with no status counts as just
            // started.
            std::string name = require_text(body, "tool_name", 80);
            std::string status = optional_text(body, "tool_status", 20).value_or("running");
            app.store.write([&](Db& db) {
                // The steps are read again inside the write, not taken from the row loaded
                // earlier, so two reports at once do not overwrite each other's step.
                auto row = db.one("SELECT steps FROM turns WHERE id = ?", {t.text("id")});
                Json steps = with_tool_step(Json::parse(row ? row->text("steps") : "[]", nullptr, false), name, status);
                db.run("UPDATE turns SET steps = ?, updated_at = ? WHERE id = ? AND status = 'running'",
                       {steps.dump(), now_iso(), t.text("id")});
            });
        }
        return Response::data({{"cancelled", false}});
    });

    router.post("/api/agent-bridge/turns/{id}/reply", [&app](Request& req) {
        BridgeCaller caller = require_bridge(app, req);
        Row t = require_turn(app, req, caller);
        Json body = req.json();
        std::string text = require_text(body, "reply_text", 200'000, false);
        // A failed reply passes its text on as the turn's error. No session is saved and no usage
        // recorded on this path.
        if (flag(body, "failed")) {
            turn_fail(app, t.text("id"), text);
        } else {
            Json message = turn_finish(app, t.text("id"), text);
            // Null means the turn could not be finished. Leaving here keeps a repeated or late
            // reply from saving a session or counting usage a second time.
            if (message.is_null())
                throw HttpError(409, "This turn has ended.");
            auto cli = optional_text(body, "cli", 20);
            auto session = optional_text(body, "cli_session_id", 200);
            // The session is kept only when the owner wrote the turn. This mirrors the poll route,
            // which hands sessions out only for turns that are not isolated, so a conversation
            // started by someone else is never resumed in the owner's thread.
            if (cli && session && !session->empty() && t.text("user_id") == caller.user_id)
                app.store.write([&](Db& db) {
                    db.run("INSERT OR REPLACE INTO bridge_sessions(agent_id, user_id, cli, session_id) VALUES (?, ?, ?, ?)",
                           {t.text("agent_id"), t.text("user_id"), *cli, *session});
                });
            // The owner's computer answered, so the call counts in the owner's usage.
            record_bridge_usage(app, caller.user_id, t.text("agent_model"), cli.value_or(""),
                                body.contains("usage") ? body["usage"] : Json());
        }
        // Runs after a failed and a finished reply alike. Pieces still waiting for a gap are
        // dropped, since reply_text carries the whole answer.
        app.store.write([&](Db& db) {
            db.run("DELETE FROM bridge_chunks WHERE turn_id = ?", {t.text("id")});
            db.run("DELETE FROM bridge_turn_progress WHERE turn_id = ?", {t.text("id")});
        });
        return Response::data({{"ok", true}});
    });

    // The job routes are computer_jobs.cpp.
    register_bridge_live(router, app);
}

} // namespace kv::service
