#pragma once
// The bots of a task: the helpers members share onto it, the runs the bots make (turns with a
// phase and status) and the members' live controls (steer, queue, hand-off, stop).
//
// Every run or control request carries the task's `run_token`, which changes with each member
// decision (start, control), so a decision made on an older view of the run is refused. The
// built-in responder finishes each working turn after `Config::task_bot_reply_ms`.
#include <string>
#include <vector>

#include "app.h"
#include "http.h"
#include "store.h"

namespace kv::service {

// Most controls a run takes (steer, queue and hand-off; a stop is always taken).
inline constexpr int64_t kMaxRunControls = 12;
// Longest control note, in UTF-16 code units.
inline constexpr size_t kMaxControlNoteUnits = 2000;
// Most turns and controls a record carries (the newest, oldest first).
inline constexpr int64_t kMaxRecordTurns = 200;

void apply_task_bot_schema(Store& store);

// The record the task bots panel reads, for `user_id` (a member of the task's team).
Json task_bots_json(Db& db, const Row& task, const std::string& user_id);

// Turns the last transaction set working; the responder is told about them after it commits.
using StartedTurns = std::vector<std::string>;

// The text every run and control of this task must echo.
std::string current_run_token(Db& db, const std::string& task_id);
// Moves the token on: the state a member decided on has changed.
void advance_run_token(Db& db, const std::string& task_id);

// A new turn of `run_id`; `status` "working" adds it to `started`.
std::string add_turn(Db& db, const std::string& task_id, const std::string& run_id, const std::string& agent_id,
                     const std::string& user_id, const std::string& phase, const std::string& status,
                     const std::string& assignment, StartedTurns& started);

// Starts queued follow-ups once no other turn of the run works or waits.
void start_followups_when_idle(Db& db, const std::string& run_id, StartedTurns& started);

// Lets the built-in responder finish each started turn after the configured pace.
void schedule_turns(App& app, const StartedTurns& started);

// Runs still in progress when the service stopped end as failed.
void fail_interrupted_task_turns(App& app);

} // namespace kv::service
