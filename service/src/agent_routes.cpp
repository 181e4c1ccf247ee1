// Bots: list, create, read, persona changes, their message threads, turns, activity and the
// browser event stream of a turn.
#include "json_fields.h"
#include "model.h"
#include "routes.h"
#include "turns.h"

namespace kv::service {

namespace {

// Offers two ways to talk to a bot: the messages route stores a question and its built-in reply
// together and answers at once, while the turns route starts a turn, answers 202 and leaves the
// text to the events stream, which follows the turn's row. Messages and turns are looked up by bot
// and by user, so each user has a separate thread with a shared bot. Besides the owner, messages
// need chat or collaborate sharing, as may_chat decides, and turns need collaborate. Both need an
// active bot.
bool may_chat(const Row& agent, const std::string& user_id) {
    if (owns_agent(agent, user_id))
        return true;
    std::string access = agent.text("shared_access");
    return access == "chat" || access == "collaborate";
}

// Compares the whole query string, so "scope=me&x=1" is refused as well.
void require_scope_me(const Request& req) {
    if (req.query != "scope=me")
        throw HttpError(400, "Only scope=me is supported: messages are hidden for you alone.");
}

constexpr size_t kMaxToolsBytes = 64 * 1024;

// Used by both the messages and the turns route, so the same limit of 32,000 holds for either way
// of talking to a bot.
std::string message_content(const Json& body) {
    std::string content = require_text(body, "content", 32000);
    return content;
}

// dump() escapes line breaks inside strings, so the JSON stays on one data line; a raw break would
// split the event. The blank line at the end is what makes the browser deliver it.
std::string sse(const char* event, const Json& data) {
    return std::string("event: ") + event + "\ndata: " + data.dump() + "\n\n";
}

} // namespace

void register_agent_routes(Router& router, App& app) {
    // Runs before any route is added, so it cannot touch a turn started through them.
    fail_interrupted_turns(app);

    router.get("/api/agents", [&app](Request& req) {
        User user = app.auth.require(req);
        auto team = req.query_param("teamId");
        if (!team || team->empty())
            throw HttpError(400, "The query parameter teamId is required.");
        return app.store.read([&](Db& db) {
            // An outsider gets 404, not 403, so the answer does not reveal that the team exists.
            if (!is_member(db, *team, user.id))
                throw HttpError(404, "This team is unavailable.");
            Json list = Json::array();
            for (const auto& a :
                 db.all("SELECT * FROM agents WHERE team_id = ? ORDER BY created_at, id", {*team}))
                list.push_back(agent_json(db, a, user.id));
            return Response::data(list);
        });
    });

    router.post("/api/agents", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        std::string team = require_text(body, "team_id", 256);
        std::string name = require_text(body, "name", 100);
        // Holds only what the request gave; what happens to an absent field is left to
        // create_agent.
        Json fields = Json::object();
        if (auto v = optional_text(body, "role", 120))
            fields["role"] = *v;
        if (auto v = optional_text(body, "goal", 1000))
            fields["goal"] = *v;
        // An empty model or autonomy level counts as not sent, unlike role and goal, which are
        // passed on whenever optional_text yields a value.
        if (auto v = optional_text(body, "model", 100); v && !v->empty())
            fields["model"] = *v;
        if (auto v = optional_text(body, "autonomy_level", 40); v && !v->empty())
            fields["autonomy_level"] = *v;
        if (body.contains("tools")) {
            // The type is checked first. checked_json_text is then called just for its check
            // against kMaxToolsBytes: its result is dropped and the JSON value itself is passed
            // on.
            if (!body["tools"].is_array())
                throw HttpError(400, "The field tools must be a list.");
            (void)checked_json_text(body["tools"], "tools", kMaxToolsBytes);
            fields["tools"] = body["tools"];
        }
        return app.store.write([&](Db& db) {
            // Checked in the same write that creates the bot. A direct team takes no bots and
            // answers as if it were missing.
            auto t = db.one("SELECT kind, closed FROM teams WHERE id = ?", {team});
            if (!t || !is_member(db, team, user.id) || t->text("kind") == "direct")
                throw HttpError(404, "This team is unavailable.");
            // The row is read back by its id, so the answer shows what was stored and not merely
            // what was sent.
            std::string id = create_agent(db, team, user.id, name, fields);
            return Response::data(agent_json(db, *db.one("SELECT * FROM agents WHERE id = ?", {id}), user.id),
                                  201);
        });
    });

    router.get("/api/agents/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            return Response::data(agent_json(db, visible_agent(db, req.param(0), user.id), user.id));
        });
    });

    router.patch("/api/agents/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        return app.store.write([&](Db& db) {
            Row agent = visible_agent(db, req.param(0), user.id);
            // A teammate who can see the bot gets 403 here; one who cannot is already turned away
            // by visible_agent.
            if (!owns_agent(agent, user.id))
                throw HttpError(403, "Only the bot’s owner can change it.");
            struct Field {
                const char* name;
                size_t max;
            };
            // A column name cannot be bound as a parameter, so it is spliced into the SQL. It must
            // come from this fixed list and never from the request. A field missing from the body
            // keeps its stored value.
            for (Field f : {Field{"role", 120}, Field{"goal", 1000}, Field{"personality", 1000}}) {
                if (!body.contains(f.name))
                    continue;
                // No value becomes empty text, so these columns are cleared to "" while
                // instructions and avatar are cleared to NULL.
                std::string v = optional_text(body, f.name, f.max, false).value_or("");
                db.run(std::string("UPDATE agents SET ") + f.name + " = ? WHERE id = ?",
                       {trim(v), agent.text("id")});
            }
            if (body.contains("name"))
                db.run("UPDATE agents SET name = ? WHERE id = ?",
                       {require_text(body, "name", 100), agent.text("id")});
            // Blank instructions are stored as NULL. Others are stored untrimmed, as spaces and
            // line breaks inside a prompt may matter.
            if (body.contains("instructions")) {
                auto v = optional_text(body, "instructions", 8000, false);
                db.run("UPDATE agents SET instructions = ? WHERE id = ?",
                       {v && !trim(*v).empty() ? Value(*v) : Value(nullptr), agent.text("id")});
            }
            if (body.contains("model"))
                db.run("UPDATE agents SET model = ? WHERE id = ?",
                       {require_text(body, "model", 100), agent.text("id")});
            if (body.contains("avatar")) {
                auto v = optional_text(body, "avatar", 64);
                db.run("UPDATE agents SET avatar = ? WHERE id = ?",
                       {v ? Value(*v) : Value(nullptr), agent.text("id")});
            }
            // Both paused and disabled stop new messages and turns, since those routes ask for
            // exactly "active".
            if (body.contains("status")) {
                std::string v = require_text(body, "status", 20);
                if (v != "active" && v != "paused" && v != "disabled")
                    throw HttpError(400, "The status must be active, paused or disabled.");
                db.run("UPDATE agents SET status = ? WHERE id = ?", {v, agent.text("id")});
            }
            // The levels build on each other: none closes the bot to teammates' messages and
            // turns, chat opens the messages route, and collaborate opens turns as well.
            if (body.contains("shared_access")) {
                std::string v = require_text(body, "shared_access", 20);
                if (v != "none" && v != "chat" && v != "collaborate")
                    throw HttpError(400, "Sharing must be none, chat or collaborate.");
                db.run("UPDATE agents SET shared_access = ? WHERE id = ?", {v, agent.text("id")});
            }
            // agent still holds the values from before the updates, so the row is read again for
            // the answer.
            return Response::data(
                agent_json(db, *db.one("SELECT * FROM agents WHERE id = ?", {agent.text("id")}), user.id));
        });
    });

    router.get("/api/agents/{id}/messages", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            Row agent = visible_agent(db, req.param(0), user.id);
            Json list = Json::array();
            // Hidden messages are left out by the query itself, so they do not use up the 500
            // places. The list runs from newest to oldest.
            for (const auto& m :
                 db.all("SELECT * FROM agent_messages WHERE agent_id = ? AND user_id = ? AND id NOT IN "
                        "(SELECT message_id FROM hidden_messages WHERE user_id = ?) "
                        "ORDER BY seq DESC LIMIT 500",
                        {agent.text("id"), user.id, user.id}))
                list.push_back(agent_message_json(m));
            return Response::data(list);
        });
    });

    // Somebody else's bot: the reply comes back in the same answer.
    router.post("/api/agents/{id}/messages", [&app](Request& req) {
        User user = app.auth.require(req);
        std::string content = message_content(req.json());
        return app.store.write([&](Db& db) {
            Row agent = visible_agent(db, req.param(0), user.id);
            if (!may_chat(agent, user.id))
                throw HttpError(403, "This bot is not shared for chat.");
            if (agent.text("status") != "active")
                throw HttpError(409, "This bot is paused.");
            // Both ids are made up front so that the two rows can be read back for the answer.
            // Question and reply go in within one write, so neither is stored alone.
            std::string mid = new_id("amsg"), rid = new_id("amsg");
            db.run("INSERT INTO agent_messages(id, agent_id, user_id, role, content, created_at) VALUES (?, "
                   "?, ?, 'user', ?, ?)",
                   {mid, agent.text("id"), user.id, content, now_iso()});
            db.run("INSERT INTO agent_messages(id, agent_id, user_id, role, content, created_at) VALUES (?, "
                   "?, ?, 'assistant', ?, ?)",
                   {rid, agent.text("id"), user.id, builtin_reply(agent.text("name"), content), now_iso()});
            Json data = {
                {"message", agent_message_json(*db.one("SELECT * FROM agent_messages WHERE id = ?", {mid}))},
                {"reply", agent_message_json(*db.one("SELECT * FROM agent_messages WHERE id = ?", {rid}))}};
            return Response::data(data, 201);
        });
    });

    router.del("/api/agents/{id}/messages/{message}", [&app](Request& req) {
        User user = app.auth.require(req);
        require_scope_me(req);
        // Nothing is deleted: the message is marked hidden for this user, and the list query skips
        // it from then on.
        app.store.write([&](Db& db) {
            Row agent = visible_agent(db, req.param(0), user.id);
            // The message must belong to this bot and to the caller's own thread; the id of
            // another user's message gives a 404.
            if (!db.one("SELECT 1 FROM agent_messages WHERE id = ? AND agent_id = ? AND user_id = ?",
                        {req.param(1), agent.text("id"), user.id}))
                throw HttpError(404, "This message is unavailable.");
            // Hiding a message that is already hidden changes nothing and still answers 204.
            db.run("INSERT OR IGNORE INTO hidden_messages(user_id, message_id) VALUES (?, ?)",
                   {user.id, req.param(1)});
        });
        return Response::no_content();
    });

    router.post("/api/agents/{id}/turns", [&app](Request& req) {
        User user = app.auth.require(req);
        std::string content = message_content(req.json());
        // The row is copied out of a short read because start_turn takes the App and is called
        // outside any read or write opened here.
        Row agent = app.store.read([&](Db& db) { return visible_agent(db, req.param(0), user.id); });
        // Turns may run on the owner's computer: only the owner starts them, and teammates of a
        // bot shared to collaborate, whose turns that computer runs isolated. Others chat with a
        // shared bot through its messages route.
        if (!owns_agent(agent, user.id) && agent.text("shared_access") != "collaborate")
            throw HttpError(403, "Only the bot’s owner can start a turn.");
        if (agent.text("status") != "active")
            throw HttpError(409, "This bot is paused.");
        StartedTurn started = start_turn(app, agent, user.id, content);
        // 202, as the reply is still to come; the client passes turn_id to the events route to
        // follow it.
        return Response::data(
            {{"message", started.message}, {"turn", started.turn}, {"turn_id", started.turn["turn_id"]}},
            202);
    });

    router.post("/api/agents/{id}/turns/{turn}/cancel", [&app](Request& req) {
        User user = app.auth.require(req);
        // Turns are matched by the user who started them, so even the bot's owner cannot cancel a
        // teammate's turn here.
        auto t = app.store.read([&](Db& db) {
            visible_agent(db, req.param(0), user.id);
            return db.one("SELECT * FROM turns WHERE id = ? AND agent_id = ? AND user_id = ?",
                          {req.param(1), req.param(0), user.id});
        });
        if (!t)
            throw HttpError(404, "This reply is unavailable.");
        turn_cancel(app, t->text("id"));
        // Read again after the cancel, so the answer carries the status the turn has now and not
        // the one in t.
        return Response::data(turn_json(*find_turn(app, t->text("id"))));
    });

    router.get("/api/agents/{id}/activity", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            Row agent = visible_agent(db, req.param(0), user.id);
            Json turns = Json::array();
            // Only the caller's own unfinished turns, oldest first; a finished turn drops out of
            // this list.
            for (const auto& t :
                 db.all("SELECT * FROM turns WHERE agent_id = ? AND user_id = ? AND status IN "
                        "('queued', 'running') ORDER BY created_at",
                        {agent.text("id"), user.id}))
                turns.push_back(turn_json(t));
            return Response::data({{"turns", turns}});
        });
    });

    // Server-sent events of one turn: a snapshot, text deltas, then RUN_FINISHED or RUN_ERROR. The
    // stream wakes when the turn's row changes (no polling); it ends after kMaxStreamDuration at
    // the latest, and the event source reconnects and starts from a new snapshot.
    router.get("/api/agents/{id}/events", [&app](Request& req) {
        User user = app.auth.require(req);
        auto turn_id = req.query_param("turn_id");
        if (!turn_id || turn_id->empty())
            throw HttpError(400, "The query parameter turn_id is required.");
        auto t = app.store.read([&](Db& db) {
            visible_agent(db, req.param(0), user.id);
            // SQLite's * does not include the implicit rowid, so it is selected by name; the row
            // watch below needs it.
            return db.one("SELECT rowid AS turn_rowid, * FROM turns WHERE id = ? AND agent_id = ? AND user_id = ?",
                          {*turn_id, req.param(0), user.id});
        });
        if (!t)
            throw HttpError(404, "This reply is unavailable.");
        Response res;
        res.headers.set("content-type", "text/event-stream; charset=utf-8");
        // Sent at once, so a client that connects late or again has all the text so far. "retry:
        // 1000" asks the browser to wait one second before it reconnects.
        res.body = "retry: 1000\n\n" + sse("STATE_SNAPSHOT", {{"turn_id", *turn_id}, {"text", t->text("text")}});
        // The text this client already has. It must start equal to the snapshot above, or the
        // first delta would repeat or skip words. It is shared so that copies of the callback keep
        // one value.
        auto sent = std::make_shared<std::string>(t->text("text"));
        res.stream = std::make_shared<StreamBody>();
        // Without a change, a comment line this often keeps idle proxies and clients from giving up.
        res.stream->interval = std::chrono::seconds(15);
        const int64_t rowid = t->integer("turn_rowid");
        res.stream->watch = [&app, rowid](std::function<void()> wake) {
            return app.store.watch_row("turns", rowid, std::move(wake));
        };
        // Copied because the callback runs after this handler has returned and its locals are
        // gone.
        std::string id = *turn_id;
        // Appends what is new to out and returns whether the stream goes on. Each false comes
        // after a closing event, so the client learns why it ended.
        res.stream->next = [&app, id, sent](std::string& out) {
            auto now = find_turn(app, id);
            if (!now) {
                out += sse("RUN_ERROR", {{"turn_id", id}, {"message", "The reply is gone."}});
                return false;
            }
            std::string text = now->text("text");
            if (text != *sent) {
                // If the new text begins with what was sent, only the rest goes out: "Hel" then
                // "Hello" sends "lo". If it was rewritten, as from "Hello" to "Hi", a delta cannot
                // express that, so a full snapshot replaces it.
                if (text.compare(0, sent->size(), *sent) == 0)
                    out +=
                        sse("TEXT_MESSAGE_CONTENT", {{"turn_id", id}, {"delta", text.substr(sent->size())}});
                else
                    out += sse("STATE_SNAPSHOT", {{"turn_id", id}, {"text", text}});
                *sent = text;
            }
            // Looked at after the text, so the last words leave before the closing event even when
            // both changed together.
            std::string status = now->text("status");
            if (status == "done") {
                out += sse("RUN_FINISHED", {{"turn_id", id}});
                return false;
            }
            // Every status other than done, queued and running ends the stream as an error that
            // names the status.
            if (status != "queued" && status != "running") {
                out += sse("RUN_ERROR", {{"turn_id", id}, {"status", status}});
                return false;
            }
            // Nothing changed since the last call. A line starting with a colon is ignored by
            // event sources.
            if (out.empty())
                out = ": keep-alive\n\n";
            return true;
        };
        return res;
    });
}

} // namespace kv::service
