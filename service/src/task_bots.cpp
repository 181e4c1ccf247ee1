/*
 * Stores and reads everything about a task's bots: the tables, the token that guards decisions,
 * the turns and the record the panel shows. Turns enter through add_turn, and
 * start_followups_when_idle later moves waiting follow-ups to working; both append the ids they
 * set working to the caller's StartedTurns list. task_bots_json only reads: it joins lead,
 * helpers, turns and controls with what the given user may do, and hands out the current run
 * token.
 */
#include "task_bots.h"

#include "json_fields.h"
#include "mentions.h"
#include "model.h"

namespace kv::service {

namespace {

// Rows here leave with their task through the cascades. Helpers also leave with their owner or
// agent, but agent_id in turns and lead_agent_id in runs have no foreign key, so deleting a bot
// leaves that history in place. seq keeps insertion order even when two rows share a created_at.
const char* kTaskBots = R"sql(
CREATE TABLE task_bot_helpers (
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,  -- the bot's owner: one bot each
  agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
  shared INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  PRIMARY KEY (task_id, user_id)
);
CREATE TABLE task_bot_state (
  task_id TEXT PRIMARY KEY REFERENCES tasks(id) ON DELETE CASCADE,
  generation INTEGER NOT NULL DEFAULT 0                           -- the run token's counter
);
CREATE TABLE task_bot_runs (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,                                             -- 'run' or 'delegate'
  lead_agent_id TEXT,
  started_by TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE task_bot_turns (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  run_id TEXT NOT NULL,
  agent_id TEXT,
  bot_name TEXT NOT NULL,                                         -- kept so a turn outlives its bot
  user_id TEXT,                                                   -- whose AI the turn uses
  user_name TEXT NOT NULL,
  phase TEXT NOT NULL,                                            -- plan, part, finish, followup
  status TEXT NOT NULL,                                           -- working, waiting, done, failed
  assignment TEXT NOT NULL DEFAULT '',
  reply TEXT,
  failure TEXT,
  superseded INTEGER NOT NULL DEFAULT 0,
  file_path TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX task_bot_turns_task ON task_bot_turns(task_id, seq);
CREATE INDEX task_bot_turns_run ON task_bot_turns(run_id, status);
CREATE TABLE task_bot_controls (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  run_id TEXT NOT NULL,
  turn_id TEXT NOT NULL,
  action TEXT NOT NULL,                                           -- handoff, steer, stop, queue
  status TEXT NOT NULL,                                           -- queued, applied, cancelled
  user_id TEXT,
  user_name TEXT NOT NULL,
  bot_name TEXT NOT NULL,
  target_name TEXT,
  message TEXT,
  followup_turn_id TEXT,                                          -- the turn a queued note starts
  created_at TEXT NOT NULL
);
CREATE INDEX task_bot_controls_task ON task_bot_controls(task_id, seq);
CREATE INDEX task_bot_controls_run ON task_bot_controls(run_id);
)sql";

Json opt_json(const Row& r, const char* column) {
    return r.is_null(column) ? Json(nullptr) : Json(r.text(column));
}

// No id and an id without a user row both give an empty name, which fits the NOT NULL user_name
// columns.
std::string user_name(Db& db, const std::optional<std::string>& user_id) {
    if (!user_id)
        return "";
    auto u = db.one("SELECT * FROM users WHERE id = ?", {*user_id});
    return u ? display_name(*u) : "";
}

// Needs a status column in the row; the helper query in task_bots_json selects a.status so that
// its joined rows can be passed here too.
bool active_agent(const Row& agent) {
    return agent.text("status") != "paused" && agent.text("status") != "disabled";
}

// The newest `kMaxRecordTurns` rows of a table of this task, oldest first.
std::vector<Row> newest(Db& db, const char* table, const std::string& task_id) {
    // The inner query takes the highest seq values and the outer one puts them back in ascending
    // order: with seq 1 to 250 and a limit of 200, rows 51 to 250 come back, 51 first. SQL cannot
    // bind a table name, so it is joined into the text and callers must pass fixed names only.
    auto rows = db.all(std::string("SELECT * FROM (SELECT * FROM ") + table +
                           " WHERE task_id = ? ORDER BY seq DESC LIMIT ?) ORDER BY seq",
                       {task_id, kMaxRecordTurns});
    return rows;
}

} // namespace

void apply_task_bot_schema(Store& store) { store.migrate("task-bots-001", kTaskBots); }

std::string current_run_token(Db& db, const std::string& task_id) {
    auto row = db.one("SELECT generation FROM task_bot_state WHERE task_id = ?", {task_id});
    // A task without a state row counts as generation 0: task t9 has the token run-t9-0 until its
    // first advance makes it run-t9-1.
    return "run-" + task_id + "-" + std::to_string(row ? row->integer("generation") : 0);
}

void advance_run_token(Db& db, const std::string& task_id) {
    // The insert starts at 1 because a missing row already reads as 0, and the first advance must
    // change the token too.
    db.run("INSERT INTO task_bot_state(task_id, generation) VALUES (?, 1) "
           "ON CONFLICT(task_id) DO UPDATE SET generation = generation + 1",
           {task_id});
}

std::string add_turn(Db& db, const std::string& task_id, const std::string& run_id, const std::string& agent_id,
                     const std::string& user_id, const std::string& phase, const std::string& status,
                     const std::string& assignment, StartedTurns& started) {
    // The names of the bot and the user are copied into the turn, so a later rename does not
    // change it; a missing agent is stored as Bot.
    auto agent = db.one("SELECT name FROM agents WHERE id = ?", {agent_id});
    std::string id = new_id("tbt");
    db.run("INSERT INTO task_bot_turns(id, task_id, run_id, agent_id, bot_name, user_id, user_name, phase, status, "
           "assignment, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
           {id, task_id, run_id, agent_id, agent ? agent->text("name") : std::string("Bot"), user_id,
            user_name(db, user_id), phase, status, assignment, now_iso()});
    // A waiting turn is not listed yet; a follow-up joins a list when start_followups_when_idle
    // sets it working.
    if (status == "working")
        started.push_back(id);
    return id;
}

void start_followups_when_idle(Db& db, const std::string& run_id, StartedTurns& started) {
    // A working turn of any phase holds the follow-ups back, but a waiting one does so only if it
    // is not a follow-up itself; otherwise queued follow-ups would block each other for good. With
    // a finish turn waiting and one follow-up queued nothing starts; once the finish turn is done,
    // the follow-up does.
    if (db.one("SELECT 1 FROM task_bot_turns WHERE run_id = ? AND (status = 'working' OR (status = 'waiting' AND "
               "phase != 'followup')) LIMIT 1",
               {run_id}))
        return;
    for (const auto& t : db.all("SELECT id FROM task_bot_turns WHERE run_id = ? AND status = 'waiting' AND phase = "
                                "'followup' ORDER BY seq",
                                {run_id})) {
        db.run("UPDATE task_bot_turns SET status = 'working' WHERE id = ?", {t.text("id")});
        // Settles the queued note that asked for this turn; the status test leaves a cancelled
        // control as it is.
        db.run("UPDATE task_bot_controls SET status = 'applied' WHERE followup_turn_id = ? AND status = 'queued'",
               {t.text("id")});
        started.push_back(t.text("id"));
    }
}

Json task_bots_json(Db& db, const Row& task, const std::string& user_id) {
    const std::string task_id = task.text("id"), team_id = task.text("team_id");
    Json out = Json::object();

    std::optional<Row> lead;
    if (auto lead_id = task.opt_text("lead_agent_id"))
        lead = db.one("SELECT * FROM agents WHERE id = ?", {*lead_id});
    out["lead"] = lead ? Json{{"id", lead->text("id")}, {"name", lead->text("name")}} : Json(nullptr);

    Json helpers = Json::array(), handoff = Json::array();
    if (lead && active_agent(*lead))
        handoff.push_back({{"id", lead->text("id")},
                           {"name", lead->text("name")},
                           {"user_name", user_name(db, lead->opt_text("owner_user_id"))}});
    bool mine_active = false;
    for (const auto& h :
         db.all("SELECT h.user_id, h.shared, a.id, a.name, a.status FROM task_bot_helpers h JOIN agents a ON a.id = "
                "h.agent_id WHERE h.task_id = ? ORDER BY h.created_at, h.user_id",
                {task_id})) {
        // A helper whose bot is paused or whose owner left the team stays listed as inactive, and
        // is kept out of the hand-off choices.
        const bool active = active_agent(h) && is_member(db, team_id, h.text("user_id"));
        const std::string owner = user_name(db, h.text("user_id"));
        helpers.push_back({{"id", h.text("id")},
                           {"name", h.text("name")},
                           {"user_id", h.text("user_id")},
                           {"user_name", owner},
                           {"shared", h.integer("shared") != 0},
                           {"active", active}});
        // The key (task_id, user_id) allows one helper per user, so a plain assignment is enough.
        // Sharing is not asked: an unshared helper still lets its owner run.
        if (h.text("user_id") == user_id)
            mine_active = active;
        // The lead can also be a helper; it was handled above, so it is skipped here and not
        // listed twice.
        if (active && h.integer("shared") != 0 && (!lead || h.text("id") != lead->text("id")))
            handoff.push_back({{"id", h.text("id")}, {"name", h.text("name")}, {"user_name", owner}});
    }
    out["helpers"] = helpers;

    Json turns = Json::array();
    for (const auto& t : newest(db, "task_bot_turns", task_id))
        turns.push_back({{"id", t.text("id")},
                         {"agent_id", opt_json(t, "agent_id")},
                         {"bot_name", t.text("bot_name")},
                         {"user_name", t.text("user_name")},
                         {"phase", t.text("phase")},
                         {"status", t.text("status")},
                         {"run_id", t.text("run_id")},
                         {"assignment", t.text("assignment")},
                         {"reply", opt_json(t, "reply")},
                         {"failure", opt_json(t, "failure")},
                         {"superseded", t.integer("superseded") != 0},
                         {"file_path", opt_json(t, "file_path")},
                         {"created_at", t.text("created_at")}});
    out["turns"] = turns;

    Json choices = Json::array();
    for (const auto& [bot, scope] : usable_bots(db, team_id, user_id))
        if (scope == "mine")
            choices.push_back({{"id", bot.text("id")}, {"name", bot.text("name")}});
    out["choices"] = choices;
    out["handoff_choices"] = handoff;

    Json controls = Json::array();
    for (const auto& c : newest(db, "task_bot_controls", task_id))
        controls.push_back({{"id", c.text("id")},
                            {"run_id", c.text("run_id")},
                            {"turn_id", c.text("turn_id")},
                            {"action", c.text("action")},
                            {"status", c.text("status")},
                            {"user_name", c.text("user_name")},
                            {"bot_name", c.text("bot_name")},
                            {"target_name", opt_json(c, "target_name")},
                            {"message", opt_json(c, "message")}});
    out["controls"] = controls;

    // Without a lead this is false and lead is not dereferenced. Delegating then is impossible,
    // while a user with an active helper can still run.
    const bool lead_usable = lead && may_tag_bot(db, team_id, user_id, lead->text("id"));
    out["can_join"] = true;
    out["can_run"] = mine_active || lead_usable;
    out["can_delegate"] = lead_usable;
    out["can_control"] = true;
    out["run_token"] = current_run_token(db, task_id);
    out["task_version"] = task.integer("version");
    return out;
}

} // namespace kv::service
