// What bots can use: schedules and memories (per bot and user), connectors (stored records; the
// development service calls no outside server) and the harness status.
#include "json_fields.h"
#include "model.h"
#include "routes.h"
#include "text_checks.h"

namespace kv::service {

namespace {

// A SQL NULL becomes a JSON null instead of text, so a connector saved without a slug answers with
// "slug": null and the key is still present.
Json opt(const Row& r, const char* c) {
    return r.is_null(c) ? Json(nullptr) : Json(r.text(c));
}

// repeat_minutes repeats the null test by hand because opt reads a column as text, while this one
// must reach the client as a number.
Json schedule_json(const Row& s) {
    return {
        {"id", s.text("id")},
        {"agent_id", s.text("agent_id")},
        {"title", s.text("title")},
        {"prompt", s.text("prompt")},
        {"status", s.text("status")},
        {"next_run_at", opt(s, "next_run_at")},
        {"repeat_minutes", s.is_null("repeat_minutes") ? Json(nullptr) : Json(s.integer("repeat_minutes"))},
        {"run_count", s.integer("run_count")},
        {"last_result", opt(s, "last_result")},
        {"last_run_at", opt(s, "last_run_at")},
        {"created_at", s.text("created_at")}};
}

// The record tells the client whether a secret was given through the has_secret flag and carries
// no secret value. Both flags are stored as integers and turned into JSON booleans here.
Json connector_json(const Row& c) {
    // Parsing runs with exceptions off, so malformed text yields a discarded value instead of a
    // throw. That value is not an array, and the answer then carries an empty list, which lets one
    // bad row pass without failing the whole connector list.
    Json tools = Json::parse(c.text("tools"), nullptr, false);
    return {{"id", c.text("id")},
            {"slug", opt(c, "slug")},
            {"name", c.text("name")},
            {"url", c.text("url")},
            {"enabled", c.integer("enabled") != 0},
            {"last_error", opt(c, "last_error")},
            {"tools", tools.is_array() ? tools : Json::array()},
            {"header_name", opt(c, "header_name")},
            {"has_secret", c.integer("has_secret") != 0},
            {"created_at", c.text("created_at")}};
}

// https only, no user name or password in the address.
bool acceptable_url(const std::string& url) {
    return is_https_address(url);
}

// This list is written into the tools column as text when a GitHub connector is created. Editing
// it therefore changes connectors created afterwards, while rows already stored keep the list they
// were given.
Json github_tools() {
    auto tool = [](const char* n, const char* d, bool ro) {
        return Json{{"name", n}, {"description", d}, {"read_only", ro}};
    };
    return Json::array({tool("search_repositories", "Find repositories you can reach", true),
                        tool("get_file_contents", "Read a file from a repository", true),
                        tool("create_pull_request", "Open a pull request", false),
                        tool("merge_pull_request", "Merge a pull request", false)});
}

// Someone else's connector and an id that does not exist give the same 404, so the answer does not
// reveal which ids are in use. Handlers call this inside their own write, and because ownership is
// settled here their later statements can go by id alone.
Row own_connector(Db& db, const std::string& id, const std::string& user_id) {
    auto c = db.one("SELECT * FROM connectors WHERE id = ? AND user_id = ?", {id, user_id});
    if (!c)
        throw HttpError(404, "This connector is unavailable.");
    return *c;
}

} // namespace

// The handlers keep a reference to app, so it must outlive the router. Each one asks for the
// signed-in user before it touches the store, and the user's id then limits which rows it can
// reach.
void register_power_routes(Router& router, App& app) {
    router.get("/api/agents/{id}/schedules", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            Row agent = visible_agent(db, req.param(0), user.id);
            Json list = Json::array();
            // The rows are matched on the bot and on the signed-in user, so when several people
            // can see one bot, each of them gets only their own schedules.
            for (const auto& s :
                 db.all("SELECT * FROM schedules WHERE agent_id = ? AND user_id = ? ORDER BY created_at",
                        {agent.text("id"), user.id}))
                list.push_back(schedule_json(s));
            return Response::data({{"schedules", list}});
        });
    });

    router.get("/api/agents/{id}/memories", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            Row agent = visible_agent(db, req.param(0), user.id);
            Json list = Json::array();
            // Ascending updated_at puts the memory that was changed last at the end of the list.
            for (const auto& m :
                 db.all("SELECT * FROM memories WHERE agent_id = ? AND user_id = ? ORDER BY updated_at",
                        {agent.text("id"), user.id}))
                list.push_back({{"id", m.text("id")},
                                {"content", m.text("content")},
                                {"updated_at", m.text("updated_at")}});
            return Response::data({{"memories", list}});
        });
    });

    router.del("/api/agent-schedules/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        // The number of deleted rows decides the answer: no match on both id and user means 404.
        // The bot itself is not looked up, so a person can still remove their own schedule on a
        // bot they can no longer see.
        bool gone = app.store.write([&](Db& db) {
            return db.run("DELETE FROM schedules WHERE id = ? AND user_id = ?", {req.param(0), user.id}) > 0;
        });
        if (!gone)
            throw HttpError(404, "This schedule is unavailable.");
        return Response::no_content();
    });

    router.del("/api/agent-memories/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        // Works as for schedules: the user id in the WHERE clause is the ownership check, and
        // deleting the same memory a second time removes no row and ends in the 404 below.
        bool gone = app.store.write([&](Db& db) {
            return db.run("DELETE FROM memories WHERE id = ? AND user_id = ?", {req.param(0), user.id}) > 0;
        });
        if (!gone)
            throw HttpError(404, "This memory is unavailable.");
        return Response::no_content();
    });

    router.get("/api/connectors", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            Json list = Json::array();
            // The id breaks ties between connectors with the same creation time, which keeps the
            // order stable from one read to the next.
            for (const auto& c :
                 db.all("SELECT * FROM connectors WHERE user_id = ? ORDER BY created_at, id", {user.id}))
                list.push_back(connector_json(c));
            return Response::data({{"connectors", list}});
        });
    });

    // The secret is not kept: nothing here calls the connector's server, and a stored secret
    // would be one more thing to leak. Only the fact that one was given is recorded.
    router.post("/api/connectors", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        auto secret = optional_text(body, "secret", 4096);
        // An empty string counts as no secret, so {"secret": ""} is recorded the same way as
        // leaving the member out.
        bool has_secret = secret && !secret->empty();
        std::string id = new_id("con");
        // The preset fixes the name, address and tools, and whatever the body says about those is
        // ignored.
        if (body.value("preset", std::string()) == "github") {
            // A missing secret is refused here too, which is why the INSERT below can write
            // has_secret as a plain 1.
            if (!secret || !(is_token_with_prefix(*secret, "github_pat_", 4096) ||
                             is_token_with_prefix(*secret, "ghp_", 4096)))
                throw HttpError(400, "Paste a GitHub token that starts with github_pat_ or ghp_.");
            return app.store.write([&](Db& db) {
                // A user has at most one GitHub connector through this path. A repeated request
                // returns the stored row unchanged and without the 201 that marks a new one. The
                // slug 'github' is what this lookup relies on, so the INSERT must keep writing it.
                if (auto existing =
                        db.one("SELECT * FROM connectors WHERE user_id = ? AND slug = 'github'", {user.id}))
                    return Response::data({{"connector", connector_json(*existing)}});
                db.run("INSERT INTO connectors(id, user_id, slug, name, url, tools, has_secret, created_at) "
                       "VALUES (?, ?, 'github', 'GitHub', 'https://api.githubcopilot.com/mcp/', ?, 1, ?)",
                       {id, user.id, github_tools().dump(), now_iso()});
                // The row is read back because the INSERT leaves out columns, such as enabled,
                // that the answer needs.
                return Response::data(
                    {{"connector", connector_json(*db.one("SELECT * FROM connectors WHERE id = ?", {id}))}},
                    201);
            });
        }
        std::string name = require_text(body, "name", 60);
        std::string url = require_text(body, "url", 2000);
        if (!acceptable_url(url))
            throw HttpError(400, "Enter an address that starts with https://");
        auto header = optional_text(body, "header_name", 100);
        if (header && !is_word_of(*header, 1, 100, "-"))
            throw HttpError(400, "The header name may use letters, digits and dashes only.");
        return app.store.write([&](Db& db) {
            // The slug stays NULL, so the GitHub lookup above cannot mistake a custom connector
            // for the preset. A header name is kept only together with a secret: header_name
            // "X-Key" without a secret is stored as NULL.
            db.run(
                "INSERT INTO connectors(id, user_id, slug, name, url, header_name, has_secret, created_at) "
                "VALUES (?, ?, NULL, ?, ?, ?, ?, ?)",
                {id, user.id, name, url, has_secret && header ? Value(*header) : Value(nullptr),
                 int64_t(has_secret), now_iso()});
            return Response::data(
                {{"connector", connector_json(*db.one("SELECT * FROM connectors WHERE id = ?", {id}))}}, 201);
        });
    });

    router.patch("/api/connectors/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        // The value must be a JSON boolean, so 1 and "true" are refused. Testing contains first
        // also turns a body that is not an object into this 400.
        if (!body.contains("enabled") || !body["enabled"].is_boolean())
            throw HttpError(400, "Send enabled as true or false.");
        return app.store.write([&](Db& db) {
            Row c = own_connector(db, req.param(0), user.id);
            db.run("UPDATE connectors SET enabled = ? WHERE id = ?",
                   {int64_t(body["enabled"].get<bool>()), c.text("id")});
            // c was loaded before the UPDATE and still holds the old enabled value, so the answer
            // needs a fresh read.
            return Response::data(
                {{"connector",
                  connector_json(*db.one("SELECT * FROM connectors WHERE id = ?", {c.text("id")}))}});
        });
    });

    router.post("/api/connectors/{id}/sync", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.write([&](Db& db) {
            Row c = own_connector(db, req.param(0), user.id);
            // No outside calls from here: a sync records that the tool list is what we hold.
            db.run("UPDATE connectors SET last_error = NULL WHERE id = ?", {c.text("id")});
            return Response::data(
                {{"connector",
                  connector_json(*db.one("SELECT * FROM connectors WHERE id = ?", {c.text("id")}))}});
        });
    });

    router.del("/api/connectors/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        // own_connector throws for an unknown or foreign id, and the exception leaves the handler
        // before the empty success answer is built.
        app.store.write([&](Db& db) {
            Row c = own_connector(db, req.param(0), user.id);
            db.run("DELETE FROM connectors WHERE id = ?", {c.text("id")});
        });
        return Response::no_content();
    });

    // web_search is the same fixed value for every user, while computer depends on the bridge
    // state of the person asking.
    router.get("/api/harness", [&app](Request& req) {
        User user = app.auth.require(req);
        return Response::data(
            {{"web_search", "duckduckgo"}, {"computer", app.bridges.computer_status(user.id)}});
    });
}

} // namespace kv::service
