// Team members as admins manage them: make or unmake admins and remove people. The owner is never
// touched here; ownership moves only by the owner's transfer (PATCH /api/teams/{id}).
#include "json_fields.h"
#include "model.h"
#include "routes.h"
#include "work_model.h"

namespace kv::service {

namespace {

// The team the user administers and the member row of `member_id` in it; the owner is refused.
Row managed_member(Db& db, const Request& req, const std::string& user_id) {
    Row team = admin_team(db, req.param(0), user_id);
    const std::string& member = req.param(1);
    if (member == team.text("owner_id"))
        throw HttpError(403, "The team’s owner can’t be changed or removed.");
    auto row = db.one("SELECT * FROM team_members WHERE team_id = ? AND user_id = ?", {team.text("id"), member});
    if (!row)
        throw HttpError(404, "This person is no longer in the team.");
    return *row;
}

} // namespace

void register_member_routes(Router& router, App& app) {
    router.patch("/api/teams/{id}/members/{user}", [&app](Request& req) {
        User user = app.auth.require(req);
        std::string role = require_text(req.json(), "role", 20);
        if (role != "leader" && role != "member")
            throw HttpError(400, "The role must be leader or member.");
        return app.store.write([&](Db& db) {
            Row member = managed_member(db, req, user.id);
            db.run("UPDATE team_members SET role = ? WHERE team_id = ? AND user_id = ?",
                   {role, member.text("team_id"), member.text("user_id")});
            return Response::data({{"user_id", member.text("user_id")}, {"role", role}});
        });
    });

    // A removed member leaves the team's conversations too.
    router.del("/api/teams/{id}/members/{user}", [&app](Request& req) {
        User user = app.auth.require(req);
        app.store.write([&](Db& db) {
            Row member = managed_member(db, req, user.id);
            const std::string team = member.text("team_id"), person = member.text("user_id");
            db.run("DELETE FROM participants WHERE user_id = ? AND conversation_id IN (SELECT id FROM conversations "
                   "WHERE team_id = ?)",
                   {person, team});
            db.run("DELETE FROM team_members WHERE team_id = ? AND user_id = ?", {team, person});
        });
        return Response::no_content();
    });
}

} // namespace kv::service
