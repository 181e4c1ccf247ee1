#pragma once
// Tasks as the team's task list reads them, and the writes more than one place makes.
#include <optional>
#include <string>
#include <vector>

#include "http.h"
#include "store.h"

namespace kv::service {

// Tasks matching `where` (a condition on the tasks table `t` with `?` for `args`), newest first,
// each with its creator, lead, reply count and both checklists. A fixed number of statements
// whatever the number of tasks.
Json select_tasks(Db& db, const std::string& where, const std::vector<Value>& args);
Json task_json(Db& db, const std::string& task_id);

// The task when the user is a member of its (open) team; else 404, as for a task that is gone.
Row visible_task(Db& db, const std::string& task_id, const std::string& user_id);

struct NewTask {
    std::string description;
    std::string priority = "medium";
    std::optional<std::string> due_date;
    std::optional<std::string> lead_agent_id;
    std::vector<std::string> assignee_ids;
    std::vector<std::string> agent_assignee_ids;
    bool completed = false;
};

// Stores a task with its checklists and its "task" post in the feed; returns the task id.
std::string insert_task(Db& db, const std::string& team_id, const std::string& creator_id, const NewTask& task);

// The "task" post that tells the feed about a new or completed task.
void post_task_update(Db& db, const std::string& team_id, const std::string& author_id, const std::string& verb,
                      const std::string& description);

} // namespace kv::service
