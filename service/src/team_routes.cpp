// Teams: the user's list (open or closed), create, join by invite code, rename/close/reopen,
// delete, members and new channels.
#include "json_fields.h"
#include "model.h"
#include "routes.h"

namespace kv::service {

namespace {

Row member_team(Db& db, const std::string& team_id, const std::string& user_id) {
    auto t = db.one("SELECT * FROM teams WHERE id = ? AND kind = 'team'", {team_id});
    if (!t || !is_member(db, team_id, user_id))
        throw HttpError(404, "This team is unavailable.");
    return *t;
}

void require_owner(Db& db, const Row& team, const std::string& user_id) {
    auto role =
        db.one("SELECT role FROM team_members WHERE team_id = ? AND user_id = ?", {team.text("id"), user_id});
    if (!role || (role->text("role") != "owner" && role->text("role") != "admin"))
        throw HttpError(403, "Only the team’s owner or an admin can do that.");
}

} // namespace

void register_team_routes(Router& router, App& app) {
    router.get("/api/teams", [&app](Request& req) {
        User user = app.auth.require(req);
        bool closed = false;
        if (req.has_query) {
            if (req.query != "closed=1")
                throw HttpError(400, "The only query is closed=1.");
            closed = true;
        }
        return app.store.read([&](Db& db) {
            Json list = Json::array();
            // Open teams list the personal team last; closed ones are shared teams only.
            for (const auto& t :
                 db.all("SELECT t.* FROM teams t JOIN team_members m ON m.team_id = t.id WHERE m.user_id = ? "
                        "AND t.kind IN ('team', 'personal') AND t.closed = ? "
                        "ORDER BY t.kind = 'personal', t.created_at, t.id",
                        {user.id, int64_t(closed ? 1 : 0)}))
                list.push_back(team_json(db, t, user.id));
            return Response::data(list);
        });
    });

    router.post("/api/teams", [&app](Request& req) {
        User user = app.auth.require(req);
        std::string name = require_text(req.json(), "name", 80);
        return app.store.write([&](Db& db) {
            std::string id = new_id("team");
            std::string now = now_iso();
            db.run("INSERT INTO teams(id, name, kind, invite_code, owner_id, created_at) VALUES (?, ?, "
                   "'team', ?, ?, ?)",
                   {id, name, new_invite_code(), user.id, now});
            db.run("INSERT INTO conversations(id, team_id, type, name, created_at) VALUES (?, ?, 'channel', "
                   "'general', ?)",
                   {new_id("chn"), id, now});
            add_member(db, id, user.id, "owner");
            return Response::data(
                {{"team", team_json(db, *db.one("SELECT * FROM teams WHERE id = ?", {id}), user.id)}}, 201);
        });
    });

    router.post("/api/teams/join", [&app](Request& req) {
        User user = app.auth.require(req);
        std::string code = require_text(req.json(), "invite_code", 64);
        std::transform(code.begin(), code.end(), code.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return app.store.write([&](Db& db) {
            auto t =
                db.one("SELECT * FROM teams WHERE invite_code = ? AND kind = 'team' AND closed = 0", {code});
            if (!t)
                throw HttpError(404, "No team has this invite code.");
            add_member(db, t->text("id"), user.id, "member");
            return Response::data({{"team", team_json(db, *t, user.id)}});
        });
    });

    router.patch("/api/teams/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        return app.store.write([&](Db& db) {
            Row team = member_team(db, req.param(0), user.id);
            require_owner(db, team, user.id);
            if (body.contains("name"))
                db.run("UPDATE teams SET name = ? WHERE id = ?",
                       {require_text(body, "name", 80), team.text("id")});
            if (body.contains("closed")) {
                if (!body["closed"].is_boolean())
                    throw HttpError(400, "The field closed must be true or false.");
                db.run("UPDATE teams SET closed = ? WHERE id = ?",
                       {int64_t(body["closed"].get<bool>()), team.text("id")});
            }
            return Response::data(
                team_json(db, *db.one("SELECT * FROM teams WHERE id = ?", {team.text("id")}), user.id));
        });
    });

    router.del("/api/teams/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        app.store.write([&](Db& db) {
            Row team = member_team(db, req.param(0), user.id);
            if (team.text("owner_id") != user.id)
                throw HttpError(403, "Only the team’s owner can delete it.");
            db.run("DELETE FROM teams WHERE id = ?", {team.text("id")});
        });
        return Response::no_content();
    });

    router.get("/api/teams/{id}/members", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            Row team = member_team(db, req.param(0), user.id);
            Json list = Json::array();
            for (const auto& m :
                 db.all("SELECT u.id, u.email, u.first_name, u.last_name, u.username, u.avatar_url, "
                        "tm.role, tm.joined_at FROM team_members tm JOIN users u ON u.id = tm.user_id "
                        "WHERE tm.team_id = ? ORDER BY tm.joined_at, u.id",
                        {team.text("id")}))
                list.push_back({{"user_id", m.text("id")},
                                {"role", m.text("role")},
                                {"joined_at", m.text("joined_at")},
                                {"profile", profile_json(m, false)}});
            return Response::data(list);
        });
    });

    router.post("/api/teams/{id}/conversations", [&app](Request& req) {
        User user = app.auth.require(req);
        std::string name = require_text(req.json(), "name", 80);
        return app.store.write([&](Db& db) {
            Row team = member_team(db, req.param(0), user.id);
            std::string id = new_id("chn");
            db.run("INSERT INTO conversations(id, team_id, type, name, created_at) VALUES (?, ?, 'channel', "
                   "?, ?)",
                   {id, team.text("id"), name, now_iso()});
            db.run("INSERT INTO participants(conversation_id, user_id) SELECT ?, user_id FROM team_members "
                   "WHERE team_id = ?",
                   {id, team.text("id")});
            return Response::data(
                conversation_json(db, *db.one("SELECT * FROM conversations WHERE id = ?", {id}), user.id),
                201);
        });
    });
}

} // namespace kv::service
