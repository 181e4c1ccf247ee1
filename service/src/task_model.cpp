/*
 * Turns task rows into the JSON the clients read and makes the writes that several callers share.
 * select_tasks does the reading, and task_json is the same query narrowed to one id, so a list
 * entry and a single task have the same shape. visible_task is the access check to run before a
 * task is touched, and insert_task stores a task and announces it through post_task_update.
 * Nothing here opens a transaction; callers pass the Db of theirs.
 */
#include "task_model.h"

#include <map>

#include <kv/utf16.h>

#include "model.h"
#include "work_model.h"

namespace kv::service {

Json select_tasks(Db& db, const std::string& where, const std::vector<Value>& args) {
    // The condition goes into three statements, each run with the same args. The last one joins
    // users and agents, so columns in `where` need the t. prefix to stay unambiguous. It is also
    // pasted in as SQL, so request values belong in args and not in the text.
    const std::string from = " FROM tasks t WHERE " + where;
    // Both checklists of every listed task, grouped by task.
    std::map<std::string, Json> people, bots;
    for (const auto& a : db.all("SELECT a.task_id, a.user_id, a.completed, u.first_name, u.last_name, u.email FROM "
                                "task_assignees a JOIN users u ON u.id = a.user_id WHERE a.task_id IN (SELECT t.id" +
                                    from + ") ORDER BY u.first_name, u.id",
                                args)) {
        auto& list = people[a.text("task_id")];
        if (list.is_null())
            list = Json::array();
        list.push_back({{"user_id", a.text("user_id")},
                        {"completed", a.integer("completed") != 0},
                        {"profile", {{"name", display_name(a)}}}});
    }
    for (const auto& a : db.all("SELECT a.task_id, a.agent_id, a.completed, g.name FROM task_agent_assignees a JOIN "
                                "agents g ON g.id = a.agent_id WHERE a.task_id IN (SELECT t.id" +
                                    from + ") ORDER BY g.name, g.id",
                                args)) {
        auto& list = bots[a.text("task_id")];
        if (list.is_null())
            list = Json::array();
        list.push_back({{"agent_id", a.text("agent_id")},
                        {"completed", a.integer("completed") != 0},
                        {"agent", {{"name", a.text("name")}}}});
    }
    Json out = Json::array();
    // Left joins keep a task whose creator or lead no longer exists; inner joins would drop it
    // from the list.
    for (const auto& t : db.all("SELECT t.*, u.first_name, u.last_name, u.email, g.name AS lead_name, "
                                "(SELECT COUNT(*) FROM task_comments c WHERE c.task_id = t.id) AS replies "
                                "FROM tasks t LEFT JOIN users u ON u.id = t.created_by "
                                "LEFT JOIN agents g ON g.id = t.lead_agent_id WHERE " +
                                    where + " ORDER BY t.seq DESC",
                                args)) {
        const std::string id = t.text("id");
        Json j = Json::object();
        j["id"] = id;
        j["team_id"] = t.text("team_id");
        j["version"] = t.integer("version");
        j["description"] = t.text("description");
        j["priority"] = t.text("priority");
        j["due_date"] = t.is_null("due_date") ? Json(nullptr) : Json(t.text("due_date"));
        j["completion_status"] = t.text("completion_status");
        j["created_by"] = t.is_null("created_by") ? Json(nullptr) : Json(t.text("created_by"));
        // A null email means the left join found no user, so the creator's name is empty.
        j["creator"] = {{"name", t.is_null("email") ? std::string() : display_name(t)}};
        j["created_at"] = t.text("created_at");
        j["lead_agent_id"] = t.is_null("lead_agent_id") ? Json(nullptr) : Json(t.text("lead_agent_id"));
        j["lead_agent_name"] = t.is_null("lead_name") ? Json(nullptr) : Json(t.text("lead_name"));
        j["comments_count"] = t.integer("replies");
        auto p = people.find(id);
        // A task with no checklist rows is missing from the map and gets [] here, so clients can
        // rely on an array.
        j["assignees"] = p == people.end() ? Json::array() : p->second;
        auto b = bots.find(id);
        j["agent_assignees"] = b == bots.end() ? Json::array() : b->second;
        out.push_back(std::move(j));
    }
    return out;
}

Row visible_task(Db& db, const std::string& task_id, const std::string& user_id) {
    auto t = db.one("SELECT * FROM tasks WHERE id = ?", {task_id});
    if (!t)
        throw HttpError(404, "This task is no longer available.");
    // A refusal by work_team becomes the same 404 as a missing task, so an outsider cannot tell
    // whether the id exists.
    try {
        work_team(db, t->text("team_id"), user_id);
    } catch (const HttpError&) {
        throw HttpError(404, "This task is no longer available.");
    }
    return *t;
}

Json task_json(Db& db, const std::string& task_id) {
    // The id matches at most one task, and null stands for none.
    Json list = select_tasks(db, "t.id = ?", {task_id});
    return list.empty() ? Json(nullptr) : list[0];
}

void post_task_update(Db& db, const std::string& team_id, const std::string& author_id, const std::string& verb,
                      const std::string& description) {
    // The cut is at 400 UTF-16 units, while the size test compares bytes and only asks whether
    // anything was cut. 500 plain letters become 400 and an ellipsis; 400 stay as they are. The
    // verb in front is not counted.
    std::string text(utf16_prefix(description, 400));
    if (text.size() < description.size())
        text += "…";
    insert_post(db, team_id, author_id, "task", verb + ": " + text, Json::array(), Json::array());
}

std::string insert_task(Db& db, const std::string& team_id, const std::string& creator_id, const NewTask& task) {
    std::string id = new_id("task");
    // The task row goes in before its checklist rows, which refer to its id. Version 1 is what the
    // first change must send as expected_version.
    db.run("INSERT INTO tasks(id, team_id, version, description, priority, due_date, completion_status, created_by, "
           "lead_agent_id, created_at) VALUES (?, ?, 1, ?, ?, ?, ?, ?, ?, ?)",
           {id, team_id, task.description, task.priority, task.due_date ? Value(*task.due_date) : Value(nullptr),
            std::string(task.completed ? "completed" : "pending"), creator_id,
            task.lead_agent_id ? Value(*task.lead_agent_id) : Value(nullptr), now_iso()});
    for (const auto& u : task.assignee_ids)
        db.run("INSERT INTO task_assignees(task_id, user_id) VALUES (?, ?)", {id, u});
    for (const auto& a : task.agent_assignee_ids)
        db.run("INSERT INTO task_agent_assignees(task_id, agent_id) VALUES (?, ?)", {id, a});
    post_task_update(db, team_id, creator_id, "New task", task.description);
    return id;
}

} // namespace kv::service
