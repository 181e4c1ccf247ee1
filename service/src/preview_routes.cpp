// Private previews: a member of a bot's conversation asks for a rendered prototype, the owner's
// preview computer builds it and posts screenshots, and the member's taps go back to it one at a
// time. Development routes for the people; bridge turn actions "input" and "frame".
#include <kv/base64.h>

#include "bridges.h"
#include "bridge_routes.h"
#include "json_fields.h"
#include "model.h"
#include "routes.h"

namespace kv::service {

namespace {

// This limits the decoded JPEG, not its base64 text, which is about a third longer.
constexpr size_t kMaxFrameBytes = 350 * 1024;
// Frames are numbered from 0, so the highest number accepted is 63.
constexpr int64_t kMaxFrames = 64; // a session renders at most once per tap (24) plus the first

// The preview turn a bridge route acts on: one of the caller's bots, handed to a bridge
// and still running; nothing when it was cancelled (the route then answers {"cancelled": true}).
std::optional<Row> running_preview(App& app, const Request& req) {
    // Ownership goes by the bot, not by who asked for the preview: the bridge belongs to the bot's
    // owner, while the turn's user_id may name another member. COALESCE falls back to the creator
    // when the bot has no separate owner, the same choice the previews route makes when it names
    // the owner.
    BridgeCaller caller = require_bridge(app, req);
    auto t = app.store.read([&](Db& db) {
        // In LIKE a bare underscore matches any one character, so both are escaped to match
        // literally. This keeps ordinary turns out of the preview routes, and it means preview ids
        // must go on starting with turn_preview_.
        return db.one("SELECT t.* FROM turns t JOIN agents a ON a.id = t.agent_id WHERE t.id = ? AND t.via = 'bridge' "
                      "AND t.id LIKE 'turn\\_preview\\_%' ESCAPE '\\' AND COALESCE(a.owner_user_id, a.created_by) = ?",
                      {req.param(0), caller.user_id});
    });
    if (!t)
        throw HttpError(404, "This turn is unavailable.");
    // Cancelled is told apart from other endings because a bridge should stop quietly on it, while
    // a finished or still queued turn is answered with 409.
    if (t->text("status") == "cancelled")
        return std::nullopt;
    if (t->text("status") != "running")
        throw HttpError(409, "This turn has ended.");
    return t;
}

// A preview the signed-in person asked for.
Row own_preview(App& app, const Request& req, const User& user) {
    // Here the match is on the person who asked, so even the bot's owner cannot open a preview
    // that another member started.
    auto t = app.store.read([&](Db& db) {
        return db.one("SELECT * FROM turns WHERE id = ? AND user_id = ? AND id LIKE 'turn\\_preview\\_%' ESCAPE '\\'",
                      {req.param(0), user.id});
    });
    if (!t)
        throw HttpError(404, "This preview is unavailable.");
    return *t;
}

// Because frames are stored without gaps from 0, the count is also the number of the next frame:
// with 0 and 1 stored it returns 2.
int64_t frame_count(Db& db, const std::string& turn_id) {
    return db.one("SELECT COUNT(*) AS n FROM preview_frames WHERE turn_id = ?", {turn_id})->integer("n");
}

// A whole number in [0, max] from a JSON member, or nothing.
std::optional<int64_t> whole(const Json& body, const char* name, int64_t max) {
    // The contains test must come first, since indexing a const JSON object with a missing key is
    // undefined. A number written as 12.0 is a float in JSON and is refused, as is "12".
    if (!body.contains(name) || !body[name].is_number_integer())
        return std::nullopt;
    auto v = body[name].get<int64_t>();
    if (v < 0 || v > max)
        return std::nullopt;
    return v;
}

// Two things must hold: the owner's bridge is live, and a token of theirs whose version ends in
// "+preview" was seen within the last 120,000 ms, two minutes. A live bridge without that ending
// cannot render previews and does not count.
bool preview_computer_online(App& app, const std::string& owner) {
    if (!app.bridges.is_live(owner))
        return false;
    return app.store.read([&](Db& db) {
        return db.one("SELECT 1 FROM bridge_tokens WHERE user_id = ? AND version LIKE '%+preview' AND last_seen_ms > ?",
                      {owner, now_ms() - 120'000})
            .has_value();
    });
}

} // namespace

// The tables are set up before the handlers are registered. The primary key of preview_frames
// allows one image per number in a turn, and that of preview_taps allows one waiting tap per turn.
void register_preview_routes(Router& router, App& app) {
    app.store.migrate("previews-001", R"SQL(
CREATE TABLE preview_frames (
  turn_id TEXT NOT NULL, n INTEGER NOT NULL, image TEXT NOT NULL, created_at TEXT NOT NULL,
  PRIMARY KEY (turn_id, n)
);
CREATE TABLE preview_taps (
  turn_id TEXT PRIMARY KEY, x INTEGER NOT NULL, y INTEGER NOT NULL
);
)SQL");

    // ---- the people's side ----------------------------------------------------------------------

    router.post("/api/agents/{id}/previews", [&app](Request& req) {
        User user = app.auth.require(req);
        std::string prompt = require_text(req.json(), "prompt", 4000);
        Row agent = app.store.read([&](Db& db) { return visible_agent(db, req.param(0), user.id); });
        const std::string access = agent.text("shared_access");
        // Being able to see a bot is not enough to start a preview: someone other than the owner
        // needs chat or collaborate access.
        if (!owns_agent(agent, user.id) && access != "chat" && access != "collaborate")
            throw HttpError(403, "This bot is not shared with you.");
        if (agent.text("status") != "active")
            throw HttpError(409, "This bot is paused.");
        const std::string owner = agent.is_null("owner_user_id") ? agent.text("created_by") : agent.text("owner_user_id");
        // Checked before anything is written, so a request that no computer could serve leaves no
        // message or queued turn behind.
        if (!preview_computer_online(app, owner))
            throw HttpError(409, "No preview computer is online for this bot.");
        const std::string turn_id = new_id("turn_preview");
        Json message;
        app.store.write([&](Db& db) {
            // One open turn per bot and person. The test covers ordinary replies as well as
            // previews, and it sits in the same write as the inserts so that a refusal stores
            // nothing.
            if (db.one("SELECT 1 FROM turns WHERE agent_id = ? AND user_id = ? AND status IN ('queued', 'running')",
                       {agent.text("id"), user.id}))
                throw HttpError(409, "A reply is still running. Stop it or wait for it to finish.");
            const std::string mid = new_id("amsg");
            const std::string now = now_iso();
            db.run("INSERT INTO agent_messages(id, agent_id, user_id, role, content, created_at) VALUES (?, ?, ?, 'user', ?, ?)",
                   {mid, agent.text("id"), user.id, prompt, now});
            // The turn starts with a single step, so there is progress to show before a bridge
            // picks it up.
            Json steps = Json::array({{{"kind", "queued"}, {"status", "running"}, {"label", "Queued"}}});
            db.run("INSERT INTO turns(id, agent_id, user_id, message_id, prompt, status, via, text, steps, created_at, updated_at) "
                   "VALUES (?, ?, ?, ?, ?, 'queued', 'bridge', '', ?, ?, ?)",
                   {turn_id, agent.text("id"), user.id, mid, prompt, steps.dump(), now, now});
            message = agent_message_json(*db.one("SELECT * FROM agent_messages WHERE id = ?", {mid}));
        });
        // Sent after the write has returned, so the turn row exists by the time a bridge hears of
        // it. The notice carries both the owner, whose computer does the work, and the person who
        // asked.
        app.bridges.notify_turn_queued(QueuedTurn{turn_id, agent.text("id"), owner, user.id});
        // 202 because the rendering has only been queued; the client follows it through the
        // preview route below.
        return Response::data({{"turn_id", turn_id}, {"message", message}}, 202);
    });

    router.get("/api/previews/{turn}", [&app](Request& req) {
        User user = app.auth.require(req);
        Row t = own_preview(app, req, user);
        int64_t frames = app.store.read([&](Db& db) { return frame_count(db, t.text("id")); });
        return Response::data({{"turn_id", t.text("id")},
                               {"status", t.text("status")},
                               {"frames", frames},
                               {"error", t.is_null("error") ? Json(nullptr) : Json(t.text("error"))}});
    });

    router.get("/api/previews/{turn}/frames/{n}", [&app](Request& req) {
        User user = app.auth.require(req);
        Row t = own_preview(app, req, user);
        const std::string& n = req.param(1);
        // Three digits at most keep std::stoll within range, and refusing an empty string keeps it
        // from throwing. "007" passes and reads frame 7.
        if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos)
            throw HttpError(404, "This frame is unavailable.");
        auto row = app.store.read([&](Db& db) {
            return db.one("SELECT image FROM preview_frames WHERE turn_id = ? AND n = ?", {t.text("id"), std::stoll(n)});
        });
        // A frame that is not stored and one whose text does not decode both end in the same 404.
        auto bytes = row ? kv::base64_decode(row->text("image")) : std::nullopt;
        if (!bytes)
            throw HttpError(404, "This frame is unavailable.");
        Response res = Response::text(200, std::move(*bytes), "image/jpeg");
        // nosniff makes the browser keep to the declared image type, and no-store keeps a private
        // screenshot out of caches.
        res.headers.set("x-content-type-options", "nosniff");
        res.headers.set("cache-control", "private, no-store");
        return res;
    });

    router.post("/api/previews/{turn}/tap", [&app](Request& req) {
        User user = app.auth.require(req);
        Row t = own_preview(app, req, user);
        Json body = req.json();
        // The limits match a screen of 390 by 720 points counted from 0, so x = 389 is the last
        // column and 390 is refused.
        auto x = whole(body, "x", 389);
        auto y = whole(body, "y", 719);
        if (!x || !y)
            throw HttpError(400, "A tap needs whole x from 0 to 389 and y from 0 to 719.");
        app.store.write([&](Db& db) {
            // The status is asked again inside the write because t was loaded earlier and the turn
            // may have ended since.
            if (!db.one("SELECT 1 FROM turns WHERE id = ? AND status = 'running'", {t.text("id")}))
                throw HttpError(409, "This preview has ended.");
            if (frame_count(db, t.text("id")) == 0)
                throw HttpError(409, "Wait for the first screen before tapping.");
            // Only the latest tap waits for the computer; it is handed out once.
            db.run("INSERT OR REPLACE INTO preview_taps(turn_id, x, y) VALUES (?, ?, ?)", {t.text("id"), *x, *y});
        });
        return Response::no_content();
    });

    // ---- the bridge's side ----------------------------------------------------------------------

    router.post("/api/agent-bridge/turns/{id}/input", [&app](Request& req) {
        auto running = running_preview(app, req);
        if (!running)
            return Response::data({{"cancelled", true}});
        const Row& t = *running;
        return app.store.write([&](Db& db) {
            // "frame" is the number the next screenshot must carry. The bridge can send it back
            // unchanged to the frame route.
            Json data{{"cancelled", false}, {"frame", frame_count(db, t.text("id"))}};
            // The tap is read and deleted in one write, so the next poll does not receive it
            // again. Without a waiting tap the answer has no "click" member.
            if (auto tap = db.one("SELECT x, y FROM preview_taps WHERE turn_id = ?", {t.text("id")})) {
                data["click"] = {{"x", tap->integer("x")}, {"y", tap->integer("y")}};
                db.run("DELETE FROM preview_taps WHERE turn_id = ?", {t.text("id")});
            }
            // Each poll refreshes updated_at, even when there is no tap, which shows that the
            // bridge is still working on the turn.
            db.run("UPDATE turns SET updated_at = ? WHERE id = ?", {now_iso(), t.text("id")});
            return Response::data(data);
        });
    });

    router.post("/api/agent-bridge/turns/{id}/frame", [&app](Request& req) {
        auto running = running_preview(app, req);
        if (!running)
            return Response::data({{"cancelled", true}});
        const Row& t = *running;
        Json body = req.json();
        auto frame = whole(body, "frame", kMaxFrames - 1);
        if (!frame)
            throw HttpError(400, "frame must be the number of this screenshot.");
        // The text limit leaves room for a full-size image: 358,400 bytes take 477,868 base64
        // characters, and the limit comes to 477,870.
        std::string image = require_text(body, "image", kMaxFrameBytes * 4 / 3 + 4, false);
        // The size is worked out from the text first, so an image that is too large is refused
        // before it is decoded.
        if (kv::base64_decoded_size(image) > kMaxFrameBytes)
            throw HttpError(413, "A screenshot is at most 350 KiB.");
        auto bytes = kv::base64_decode(image);
        // A JPEG starts with FF D8 and ends with D9. The length test comes first so that the
        // indexing stays inside the data, and the casts are needed because a signed char holding
        // FF would compare as -1.
        if (!bytes || bytes->size() < 16 || static_cast<unsigned char>((*bytes)[0]) != 0xFF ||
            static_cast<unsigned char>((*bytes)[1]) != 0xD8 || static_cast<unsigned char>(bytes->back()) != 0xD9)
            throw HttpError(400, "image must be a JPEG in base64.");
        return app.store.write([&](Db& db) {
            const int64_t count = frame_count(db, t.text("id"));
            // Only the next number in line is accepted. With two frames stored, frame 2 goes in,
            // while a repeated 1 or an early 3 gets 409, and this is what keeps the numbering free
            // of gaps.
            if (*frame != count)
                throw HttpError(409, "This screenshot is out of date.");
            db.run("INSERT INTO preview_frames(turn_id, n, image, created_at) VALUES (?, ?, ?, ?)",
                   {t.text("id"), *frame, image, now_iso()});
            db.run("UPDATE turns SET updated_at = ? WHERE id = ?", {now_iso(), t.text("id")});
            // count was taken before the insert, so count + 1 is the number expected next.
            return Response::data({{"cancelled", false}, {"frame", count + 1}});
        });
    });
}

} // namespace kv::service
