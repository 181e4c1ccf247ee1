// Teams: the user's list (open or closed), create, join by invite code, rename/describe, close,
// reopen, transfer, delete, members and new channels. Admins are members whose role is "leader";
// the owner (owner_id) is always one.
#include <algorithm>

#include "json_fields.h"
#include "model.h"
#include "routes.h"
#include "work_model.h"

namespace kv::service {

namespace {

constexpr size_t kMaxParticipants = 500;

// A team whose members the user may see: a shared or personal team they belong to.
Row member_team(Db& db, const std::string& team_id, const std::string& user_id) {
    auto t = db.one("SELECT * FROM teams WHERE id = ? AND kind IN ('team', 'personal')", {team_id});
    if (!t || !is_member(db, team_id, user_id))
        throw HttpError(404, "This team is unavailable.");
    return *t;
}

bool boolean_field(const Json& body, const char* name) {
    const Json& v = body.at(name);
    if (!v.is_boolean())
        throw HttpError(400, std::string("The field ") + name + " must be true or false.");
    return v.get<bool>();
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
            add_member(db, id, user.id, "leader");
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

    // Admins rename, describe, close and reopen; only the owner hands the team to another member,
    // and stays an admin.
    router.patch("/api/teams/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        return app.store.write([&](Db& db) {
            Row team = admin_team(db, req.param(0), user.id);
            const std::string id = team.text("id");
            if (body.contains("name"))
                db.run("UPDATE teams SET name = ? WHERE id = ?", {require_text(body, "name", 80), id});
            if (body.contains("description")) {
                auto text = optional_text(body, "description", 500);
                db.run("UPDATE teams SET description = ? WHERE id = ?",
                       {text && !text->empty() ? Value(*text) : Value(nullptr), id});
            }
            if (body.contains("is_closed"))
                db.run("UPDATE teams SET closed = ? WHERE id = ?", {int64_t(boolean_field(body, "is_closed")), id});
            if (body.contains("owner_id")) {
                std::string owner = require_text(body, "owner_id", 256);
                if (team.text("owner_id") != user.id)
                    throw HttpError(403, "Only the owner can transfer ownership.");
                if (!is_member(db, id, owner))
                    throw HttpError(400, "Choose a member of this team.");
                db.run("UPDATE teams SET owner_id = ? WHERE id = ?", {owner, id});
                db.run("UPDATE team_members SET role = 'leader' WHERE team_id = ? AND user_id = ?", {id, owner});
            }
            return Response::data(team_json(db, *db.one("SELECT * FROM teams WHERE id = ?", {id}), user.id));
        });
    });

    // The body's confirm_name must be the team's name exactly.
    router.del("/api/teams/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        app.store.write([&](Db& db) {
            Row team = admin_team(db, req.param(0), user.id);
            auto it = body.find("confirm_name");
            if (it == body.end() || !it->is_string() || it->get<std::string>() != team.text("name"))
                throw HttpError(400, "Enter the exact team name.");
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

    // A channel seats its creator and the chosen members only.
    router.post("/api/teams/{id}/conversations", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        std::string name = require_text(body, "name", 80);
        if (body.contains("type") && body["type"] != "channel")
            throw HttpError(400, "Only channels can be created here.");
        auto people = optional_id_list(body, "participant_ids", kMaxParticipants).value_or(std::vector<std::string>{});
        return app.store.write([&](Db& db) {
            Row team = work_team(db, req.param(0), user.id);
            for (const auto& p : people)
                if (!is_member(db, team.text("id"), p))
                    throw HttpError(400, "Add only members of this team.");
            std::string id = new_id("chn");
            db.run("INSERT INTO conversations(id, team_id, type, name, created_at, chosen_participants) VALUES (?, "
                   "?, 'channel', ?, ?, 1)",
                   {id, team.text("id"), name, now_iso()});
            db.run("INSERT INTO participants(conversation_id, user_id) VALUES (?, ?)", {id, user.id});
            for (const auto& p : people)
                db.run("INSERT OR IGNORE INTO participants(conversation_id, user_id) VALUES (?, ?)", {id, p});
            return Response::data(
                conversation_json(db, *db.one("SELECT * FROM conversations WHERE id = ?", {id}), user.id),
                201);
        });
    });
}

} // namespace kv::service
