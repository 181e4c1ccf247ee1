// Tasks: the team's list, create, change, delete, checklist ticks, discussion and lead bots.
// Writes are for team admins (a member ticks only their own item), carry the version the client
// last loaded (a stale one is a 409) and replay on their Idempotency-Key.
#include <kv/utf16.h>

#include "idempotency.h"
#include "json_fields.h"
#include "mentions.h"
#include "model.h"
#include "routes.h"
#include "task_model.h"
#include "work_model.h"

namespace kv::service {

namespace {

// Applies to each of the two checklists on its own, people and bots.
constexpr size_t kMaxAssignees = 200;
constexpr int64_t kCommentPage = 2000;

void check_version(const Json& body, const Row& task) {
    auto it = body.find("expected_version");
    if (it == body.end() || !it->is_number_integer())
        throw HttpError(400, "Send expected_version, the version of the task you changed.");
    if (it->get<int64_t>() != task.integer("version"))
        throw HttpError(409, "Someone changed this task meanwhile. Check the latest version and try again.");
}

// Called once per accepted request, however many fields changed, so a patch of three fields moves
// version 4 to 5.
void bump_version(Db& db, const std::string& task_id) {
    db.run("UPDATE tasks SET version = version + 1 WHERE id = ?", {task_id});
}

std::string task_text(const Json& body, const char* name, const char* too_long) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        throw HttpError(400, std::string("The field ") + name + " is required.");
    // Trimming comes first, so text of blanks alone counts as missing and blanks at the ends do
    // not use up the limit. The trimmed text is what gets stored.
    std::string text = trim(it->get<std::string>());
    if (text.empty())
        throw HttpError(400, std::string("The field ") + name + " is required.");
    // Counts UTF-16 units as a browser's string length does: a plain letter is 1, most emoji are 2
    // or more.
    if (utf16_length(text) > kWorkTextUnits)
        throw HttpError(400, too_long);
    return text;
}

// Callers test body.contains first, because at() throws on a missing key. A value that is not a
// string becomes empty text and fails the same check as an unknown word.
std::string priority_field(const Json& body) {
    const Json& v = body.at("priority");
    std::string p = v.is_string() ? v.get<std::string>() : std::string();
    if (p != "urgent" && p != "high" && p != "medium" && p != "low")
        throw HttpError(400, "The priority must be urgent, high, medium or low.");
    return p;
}

// An empty result means the client sent null to clear the date; a bad value throws instead, so the
// two cannot be confused. Call it only when the key is present.
std::optional<std::string> due_field(const Json& body) {
    const Json& v = body.at("due_date");
    if (v.is_null())
        return std::nullopt;
    // The normalized form is returned and stored, not the text the client sent.
    auto iso = v.is_string() ? normalize_iso(v.get<std::string>()) : std::nullopt;
    if (!iso)
        throw HttpError(400, "The due date must be an ISO time.");
    return iso;
}

std::vector<std::string> checked_people(Db& db, const Json& body, const std::string& team_id) {
    // No list gives an empty one, which for a new task means nobody is assigned. The patch route
    // calls this only when the key is present, so leaving the key out keeps the checklist and
    // sending [] clears it.
    auto ids = optional_id_list(body, "assignee_ids", kMaxAssignees).value_or(std::vector<std::string>{});
    for (const auto& id : ids)
        if (!is_member(db, team_id, id))
            throw HttpError(400, "Assign only people of this team.");
    return ids;
}

std::vector<std::string> checked_team_bots(Db& db, const Json& body, const std::string& team_id) {
    auto ids = optional_id_list(body, "agent_assignee_ids", kMaxAssignees).value_or(std::vector<std::string>{});
    // Checklist bots must belong to the team itself; this is a different test from the lead's,
    // which goes through may_tag_bot.
    for (const auto& id : ids)
        if (!db.one("SELECT 1 FROM agents WHERE id = ? AND team_id = ?", {id, team_id}))
            throw HttpError(400, "Add only this team’s bots to the checklist.");
    return ids;
}

// A lead is one of the bots the user may use here, or the task's current lead left unchanged.
std::optional<std::string> checked_lead(Db& db, const Json& body, const std::string& team_id,
                                        const std::string& user_id, const std::optional<std::string>& current) {
    const Json& v = body.at("lead_agent_id");
    if (v.is_null())
        return std::nullopt;
    if (!v.is_string() || !is_safe_id(v.get<std::string>()))
        throw HttpError(400, "The lead must be a bot id or null.");
    std::string id = v.get<std::string>();
    // The current lead passes without a permission check, so an admin can save a task whose lead
    // they may not tag themselves. A new task passes no current lead; an empty optional never
    // equals an id, so there each id is checked.
    if (id != current && !may_tag_bot(db, team_id, user_id, id))
        throw HttpError(400, "Choose a lead from the bots you may use in this team.");
    return id;
}

void replace_list(Db& db, const char* table, const char* column, const std::string& task_id,
                  const std::vector<std::string>& ids) {
    // Kept items keep their ticks; new ones start open.
    std::string keep = "(";
    // The task id fills the first placeholder and the ids follow in list order: for items a and b
    // the text is (?, ?) and the values are task, a, b.
    std::vector<Value> args{task_id};
    for (size_t i = 0; i < ids.size(); ++i) {
        keep += i ? ", ?" : "?";
        args.emplace_back(ids[i]);
    }
    keep += ")";
    // An empty list gives NOT IN (), which SQLite accepts and finds true for each row, so the
    // whole checklist is removed. Table and column are joined into the SQL and must stay fixed
    // names from the code.
    db.run(std::string("DELETE FROM ") + table + " WHERE task_id = ? AND " + column + " NOT IN " + keep, args);
    // Rows that survived the delete are skipped by OR IGNORE, which leaves their completed value
    // alone; this needs a unique key on the pair.
    for (const auto& id : ids)
        db.run(std::string("INSERT OR IGNORE INTO ") + table + "(task_id, " + column + ") VALUES (?, ?)", {task_id, id});
}

// Serves both checklists: `bot` picks the table and tightens the permission, while the version
// check and the answer are shared.
Response tick(App& app, Request& req, bool bot) {
    User user = app.auth.require(req);
    Json body = req.json();
    auto key = idempotency_key(req);
    if (!body.contains("completed") || !body["completed"].is_boolean())
        throw HttpError(400, "The field completed must be true or false.");
    bool completed = body["completed"].get<bool>();
    return app.store.write([&](Db& db) {
        // The version check has to sit inside the replay wrapper. The first tick raises the
        // version, so a retry with the same body would otherwise end in a 409 and not in the first
        // answer.
        return idempotent(db, req, user.id, key, [&] {
            Row task = visible_task(db, req.param(0), user.id);
            const std::string& item = req.param(1);
            bool leader = is_leader(db, task.text("team_id"), user.id);
            // Members may tick the item that carries their own user id. A bot's item is nobody's
            // own, so it takes an admin even if the ids were to match.
            if (!leader && (bot || item != user.id))
                throw HttpError(403, "Only a team admin can tick someone else’s item.");
            check_version(body, task);
            int64_t changed =
                bot ? db.run("UPDATE task_agent_assignees SET completed = ? WHERE task_id = ? AND agent_id = ?",
                             {int64_t(completed), task.text("id"), item})
                    : db.run("UPDATE task_assignees SET completed = ? WHERE task_id = ? AND user_id = ?",
                             {int64_t(completed), task.text("id"), item});
            // SQLite counts matched rows even when the value stays the same, so ticking a ticked
            // item again succeeds, and zero means that the item is not on the list.
            if (changed == 0)
                throw HttpError(404, "This item is not on the task’s checklist.");
            bump_version(db, task.text("id"));
            return Response::data(task_json(db, task.text("id")));
        });
    });
}

} // namespace

// The handlers keep a reference to `app`, so it must outlive the router. Each one identifies the
// user first; the writing ones also read body and key before they enter store.write.
void register_task_routes(Router& router, App& app) {
    router.get("/api/teams/{id}/tasks", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            Row team = work_team(db, req.param(0), user.id);
            return Response::data(select_tasks(db, "t.team_id = ?", {team.text("id")}));
        });
    });

    router.post("/api/teams/{id}/tasks", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        auto key = idempotency_key(req);
        return app.store.write([&](Db& db) {
            return idempotent(db, req, user.id, key, [&] {
                Row team = work_team(db, req.param(0), user.id);
                const std::string team_id = team.text("id");
                // Membership comes from work_team and the admin right from here; both come before
                // the fields are checked, so others learn nothing from the validation errors.
                require_leader(db, team_id, user.id);
                // Fields the body leaves out keep the defaults of NewTask, such as medium priority
                // and no due date.
                NewTask task;
                task.description = task_text(body, "description", "Use up to 5,000 characters.");
                if (body.contains("priority"))
                    task.priority = priority_field(body);
                if (body.contains("due_date"))
                    task.due_date = due_field(body);
                if (body.contains("lead_agent_id"))
                    task.lead_agent_id = checked_lead(db, body, team_id, user.id, std::nullopt);
                task.assignee_ids = checked_people(db, body, team_id);
                task.agent_assignee_ids = checked_team_bots(db, body, team_id);
                // All checks lie above this line, so a refused request has stored no task and
                // posted nothing to the feed.
                std::string id = insert_task(db, team_id, user.id, task);
                return Response::data(task_json(db, id), 201);
            });
        });
    });

    router.patch("/api/tasks/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        auto key = idempotency_key(req);
        return app.store.write([&](Db& db) {
            return idempotent(db, req, user.id, key, [&] {
                Row task = visible_task(db, req.param(0), user.id);
                const std::string id = task.text("id"), team_id = task.text("team_id");
                require_leader(db, team_id, user.id);
                // The order decides which error wins: a hidden task first, then a missing admin
                // right, then a stale version. The fields are looked at last.
                check_version(body, task);
                // From here on each key that is absent leaves its column untouched. Checks and
                // updates alternate, so a bad later field throws after earlier updates have run;
                // they must stay in one transaction that is undone by the exception.
                if (body.contains("description"))
                    db.run("UPDATE tasks SET description = ? WHERE id = ?",
                           {task_text(body, "description", "Use up to 5,000 characters."), id});
                if (body.contains("priority"))
                    db.run("UPDATE tasks SET priority = ? WHERE id = ?", {priority_field(body), id});
                if (body.contains("due_date")) {
                    auto due = due_field(body);
                    db.run("UPDATE tasks SET due_date = ? WHERE id = ?", {due ? Value(*due) : Value(nullptr), id});
                }
                if (body.contains("lead_agent_id")) {
                    // The lead from the row read above is passed on, so sending it back unchanged
                    // is accepted.
                    auto lead = checked_lead(db, body, team_id, user.id, task.opt_text("lead_agent_id"));
                    db.run("UPDATE tasks SET lead_agent_id = ? WHERE id = ?", {lead ? Value(*lead) : Value(nullptr), id});
                }
                if (body.contains("assignee_ids"))
                    replace_list(db, "task_assignees", "user_id", id, checked_people(db, body, team_id));
                if (body.contains("agent_assignee_ids"))
                    replace_list(db, "task_agent_assignees", "agent_id", id, checked_team_bots(db, body, team_id));
                if (body.contains("completion_status")) {
                    const Json& v = body.at("completion_status");
                    std::string status = v.is_string() ? v.get<std::string>() : "";
                    if (status != "completed" && status != "pending")
                        throw HttpError(400, "The completion status must be completed or pending.");
                    // `task` still holds the values from before this request. Its status limits
                    // the post to the step from pending to completed, so sending completed again
                    // adds no second one. The description is read anew because this same patch may
                    // have changed it above.
                    if (status == "completed" && task.text("completion_status") != "completed")
                        post_task_update(db, team_id, user.id, "Completed",
                                         db.one("SELECT description FROM tasks WHERE id = ?", {id})->text("description"));
                    db.run("UPDATE tasks SET completion_status = ? WHERE id = ?", {status, id});
                }
                bump_version(db, id);
                return Response::data(task_json(db, id));
            });
        });
    });

    // The body carries expected_version; the answer's data is null: the task is gone.
    router.del("/api/tasks/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        auto key = idempotency_key(req);
        return app.store.write([&](Db& db) {
            // A retry after the delete would find no task and get a 404; with the key it gets the
            // first answer again.
            return idempotent(db, req, user.id, key, [&] {
                Row task = visible_task(db, req.param(0), user.id);
                require_leader(db, task.text("team_id"), user.id);
                check_version(body, task);
                // The bot tables declare ON DELETE CASCADE on the task, so helpers, runs, turns
                // and controls go with it.
                db.run("DELETE FROM tasks WHERE id = ?", {task.text("id")});
                return Response::data(nullptr);
            });
        });
    });

    router.patch("/api/tasks/{id}/assignees/{user}", [&app](Request& req) { return tick(app, req, false); });
    router.patch("/api/tasks/{id}/agent-assignees/{agent}", [&app](Request& req) { return tick(app, req, true); });

    router.get("/api/tasks/{id}/comments", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            // Reading the discussion takes the same membership as the task itself; the row is then
            // used only for its id.
            Row task = visible_task(db, req.param(0), user.id);
            Json list = Json::array();
            for (const auto& c : db.all("SELECT * FROM task_comments WHERE task_id = ? ORDER BY seq LIMIT ?",
                                        {task.text("id"), kCommentPage}))
                list.push_back({{"id", c.text("id")},
                                {"content", c.text("content")},
                                {"created_at", c.text("created_at")},
                                {"author_id", c.is_null("author_id") ? Json(nullptr) : Json(c.text("author_id"))},
                                {"author", author_json(db, c.opt_text("author_id"))}});
            return Response::data(list);
        });
    });

    // A reply leaves the task's version alone: only its own fields and ticks change that.
    router.post("/api/tasks/{id}/comments", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        auto key = idempotency_key(req);
        auto it = body.find("content");
        std::string content = it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
        // Trimming serves only this emptiness test. Unlike a task's description, a reply is stored
        // as sent, and blanks at the ends count towards the limit.
        if (trim(content).empty())
            throw HttpError(400, "Write a reply first.");
        if (utf16_length(content) > kWorkTextUnits)
            throw HttpError(400, "Replies can have up to 5,000 characters.");
        return app.store.write([&](Db& db) {
            return idempotent(db, req, user.id, key, [&] {
                Row task = visible_task(db, req.param(0), user.id);
                // The mentions are checked against the same text that is stored, and for the
                // task's own team. Changing the content after this call could leave the two out of
                // step.
                CheckedMentions mentions = checked_mentions(db, body, content, task.text("team_id"), user.id);
                std::string id = new_id("tcm");
                // Taken once, so the stored row and the answer carry the same time.
                std::string now = now_iso();
                db.run("INSERT INTO task_comments(id, task_id, author_id, content, mentions, created_at) VALUES (?, ?, "
                       "?, ?, ?, ?)",
                       {id, task.text("id"), user.id, content, mentions.tags.dump(), now});
                return Response::data({{"id", id},
                                       {"content", content},
                                       {"created_at", now},
                                       {"author_id", user.id},
                                       {"author", author_json(db, user.id)}},
                                      201);
            });
        });
    });

    router.get("/api/teams/{id}/task-bots", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            Row team = work_team(db, req.param(0), user.id);
            Json list = Json::array();
            // Lists bots of each scope and marks the user's own, while the choices in
            // task_bots_json keep only those marked mine.
            for (const auto& [bot, scope] : usable_bots(db, team.text("id"), user.id))
                list.push_back({{"id", bot.text("id")}, {"name", bot.text("name")}, {"mine", scope == "mine"}});
            return Response::data(list);
        });
    });
}

} // namespace kv::service
