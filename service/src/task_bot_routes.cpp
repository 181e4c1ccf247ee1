// GET/POST /api/tasks/{id}/bots: the task bots panel's record and every decision it sends (join,
// leave, start, steer, queue, hand-off, stop). Runs and controls echo the current run token (else
// 409); a run takes at most 12 notes; controls replay on their Idempotency-Key.
#include <kv/utf16.h>

#include "idempotency.h"
#include "json_fields.h"
#include "mentions.h"
#include "model.h"
#include "routes.h"
#include "task_bots.h"
#include "task_model.h"
#include "work_model.h"

namespace kv::service {

namespace {

// Missing, null and wrongly typed fields all come back as "". Callers that must tell these apart
// look at the field themselves.
std::string text_field(const Json& body, const char* name) {
    auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Call it inside the write that acts on the decision: no other write can then change the token
// between this check and the change. A missing token is a 400, an outdated one a 409.
void check_token(Db& db, const Json& body, const std::string& task_id) {
    auto it = body.find("run_token");
    if (it == body.end() || !it->is_string())
        throw HttpError(400, "Send the run_token of the panel you decided on.");
    if (it->get<std::string>() != current_run_token(db, task_id))
        throw HttpError(409, "The bots’ work changed meanwhile. Check the latest state and try again.");
}

// The note of a control: trimmed, at most 2,000 units; `required` refuses an empty one.
std::optional<std::string> control_note(const Json& body, bool required) {
    // Checked here because `text_field` would turn a number into "" and the note would be lost
    // without an error.
    auto it = body.find("message");
    if (it != body.end() && !it->is_null() && !it->is_string())
        throw HttpError(400, "The note must be text.");
    std::string note = trim(text_field(body, "message"));
    // Counted in UTF-16 units after trimming: an emoji outside the basic plane takes two, so 1,000
    // of them fill the limit.
    if (utf16_length(note) > kMaxControlNoteUnits)
        throw HttpError(400, "Notes can have up to 2,000 characters.");
    if (note.empty()) {
        if (required)
            throw HttpError(400, "Write a note first.");
        return std::nullopt;
    }
    return note;
}

// Looks at every run of the task, so a task has one busy run at a time. Waiting summaries and
// follow-ups count as busy too.
bool run_busy(Db& db, const std::string& task_id) {
    return db
        .one("SELECT 1 FROM task_bot_turns WHERE task_id = ? AND status IN ('working', 'waiting') LIMIT 1", {task_id})
        .has_value();
}

// The user's own bot on this task, shared or not; a paused or disabled one counts as none.
std::optional<std::string> my_helper(Db& db, const std::string& task_id, const std::string& user_id) {
    auto h = db.one("SELECT h.agent_id FROM task_bot_helpers h JOIN agents a ON a.id = h.agent_id WHERE h.task_id = ? "
                    "AND h.user_id = ? AND a.status NOT IN ('paused', 'disabled')",
                    {task_id, user_id});
    return h ? h->opt_text("agent_id") : std::nullopt;
}

void join(Db& db, const Row& task, const Json& body, const std::string& user_id) {
    std::string agent = text_field(body, "agent_id");
    bool mine = false;
    // `usable_bots` may list bots of other scopes as well; only those marked "mine" can join.
    for (const auto& [bot, scope] : usable_bots(db, task.text("team_id"), user_id))
        mine |= scope == "mine" && bot.text("id") == agent;
    if (!mine)
        throw HttpError(400, "Choose one of your own active bots.");
    auto shared = body.find("shared");
    if (shared != body.end() && !shared->is_boolean())
        throw HttpError(400, "The field shared must be true or false.");
    // Leaving the field out means shared; an explicit null was refused above.
    const bool is_shared = shared == body.end() || shared->get<bool>();
    // One bot per user and task: joining again swaps the bot and the flag but keeps `created_at`,
    // and with it the helper's place in the order in which `finish_turn` hands out parts.
    db.run("INSERT INTO task_bot_helpers(task_id, user_id, agent_id, shared, created_at) VALUES (?, ?, ?, ?, ?) "
           "ON CONFLICT(task_id, user_id) DO UPDATE SET agent_id = excluded.agent_id, shared = excluded.shared",
           {task.text("id"), user_id, agent, int64_t(is_shared), now_iso()});
}

void start(Db& db, const Row& task, const std::string& action, const std::string& user_id, StartedTurns& started) {
    const std::string task_id = task.text("id"), team_id = task.text("team_id");
    if (run_busy(db, task_id))
        throw HttpError(409, "The bots are already working on this task.");
    auto lead = task.opt_text("lead_agent_id");
    const bool lead_usable = lead && may_tag_bot(db, team_id, user_id, *lead);
    std::string run_id = new_id("tbr");
    if (action == "delegate") {
        if (!lead_usable)
            throw HttpError(403, "Only someone who may use the lead bot can start the team’s work.");
        db.run("INSERT INTO task_bot_runs(id, task_id, kind, lead_agent_id, started_by, created_at) VALUES (?, ?, "
               "'delegate', ?, ?, ?)",
               {run_id, task_id, *lead, user_id, now_iso()});
        // Only the plan is created here; `finish_turn` adds the parts and the summary once it is
        // done.
        add_turn(db, task_id, run_id, *lead, user_id, "plan", "working", "Plan: " + task.text("description"), started);
        return;
    }
    // The user's own helper comes first, and the lead is the fallback for those who may use it.
    // Unlike "delegate", this also works on a task without a lead.
    auto bot = my_helper(db, task_id, user_id);
    if (!bot && lead_usable)
        bot = lead;
    if (!bot)
        throw HttpError(403, "Add your bot to this task first.");
    db.run("INSERT INTO task_bot_runs(id, task_id, kind, lead_agent_id, started_by, created_at) VALUES (?, ?, 'run', "
           "?, ?, ?)",
           {run_id, task_id, lead ? Value(*lead) : Value(nullptr), user_id, now_iso()});
    // The kind 'run' keeps `finish_turn` from looking for a summary after this single part. The
    // description goes in without a prefix, so one that starts with "fail:" makes the turn fail.
    add_turn(db, task_id, run_id, *bot, user_id, "part", "working", task.text("description"), started);
}

// Everything is checked before the first change, and the token before the state of the turn, so an
// outdated panel gets a 409 that tells it to reload.
void control(Db& db, const Row& task, const Json& body, const std::string& action, const std::string& user_id,
             StartedTurns& started) {
    const std::string task_id = task.text("id");
    const std::string turn_id = text_field(body, "turn_id");
    std::optional<std::string> note = control_note(body, action == "steer" || action == "queue");
    std::optional<Row> target;
    if (action == "handoff") {
        std::string agent = text_field(body, "agent_id");
        if (!is_safe_id(agent))
            throw HttpError(400, "Choose the bot that should take this step.");
        // An unknown bot isn't refused yet: `target` stays empty until the hand-off check below,
        // after the token check.
        target = db.one("SELECT * FROM agents WHERE id = ?", {agent});
    }
    check_token(db, body, task_id);
    // Only a step in progress can be controlled. One that its timer finished in the meantime, or
    // that was replaced, no longer matches.
    auto turn = db.one("SELECT * FROM task_bot_turns WHERE id = ? AND task_id = ? AND status = 'working' AND "
                       "superseded = 0",
                       {turn_id, task_id});
    if (!turn)
        throw HttpError(409, "This step changed. Check the thread for the latest state.");
    const std::string run_id = turn->text("run_id");
    // Stop is exempt, so a run at its limit can still be halted. Stored controls count whatever
    // their status: with 12 recorded, the next is refused. COUNT always returns a row, so the
    // result needs no check.
    if (action != "stop" &&
        db.one("SELECT COUNT(*) AS n FROM task_bot_controls WHERE run_id = ?", {run_id})->integer("n") >=
            kMaxRunControls)
        throw HttpError(409, "Instruction limit reached for this run.");
    if (action == "handoff") {
        bool offered = false;
        if (target) {
            // Uses the very choices the panel offers, so the two can't disagree about who may take
            // the step.
            Json record = task_bots_json(db, task, user_id);
            for (const auto& c : record["handoff_choices"])
                offered |= c["id"] == target->text("id");
        }
        // `offered` stays false without a target, so the right-hand side never reads an empty one.
        if (!offered || target->text("id") == turn->text("agent_id"))
            throw HttpError(400, "Choose another active bot of this task.");
    }

    const std::string control_id = new_id("tbc");
    std::string status = "applied";
    std::optional<std::string> followup;
    if (action == "stop") {
        // Stops the whole run, not just the given turn. Timers already set still fire, but
        // `finish_turn` then finds no working turn and returns.
        db.run("UPDATE task_bot_turns SET superseded = 1, status = 'failed', failure = 'Stopped.' WHERE run_id = ? "
               "AND status IN ('working', 'waiting')",
               {run_id});
        db.run("UPDATE task_bot_controls SET status = 'cancelled' WHERE run_id = ? AND status = 'queued'", {run_id});
    } else if (action == "queue") {
        status = "queued";
        // The follow-up goes to the bot of the current step and waits; its id is kept in the
        // control's row.
        followup = add_turn(db, task_id, run_id, turn->text("agent_id"), user_id, "followup", "waiting", *note, started);
    } else {
        // Steer and hand-off replace the step: the old turn shows "Replaced" and the step restarts.
        db.run("UPDATE task_bot_turns SET superseded = 1, status = 'failed' WHERE id = ?", {turn_id});
        const std::string agent = action == "handoff" ? target->text("id") : turn->text("agent_id");
        // Keeping the phase lets a replaced plan still hand out parts and a replaced part still
        // hold back the summary. A note replaces the assignment entirely; only a hand-off can come
        // without one, and then it repeats the old text.
        add_turn(db, task_id, run_id, agent, user_id, turn->text("phase"), "working",
                 note.value_or(turn->text("assignment")), started);
    }
    auto me = db.one("SELECT * FROM users WHERE id = ?", {user_id});
    // Names are stored as they are now, next to the ids. `target_name` is set only for a hand-off
    // and `followup_turn_id` only for a queued note.
    db.run("INSERT INTO task_bot_controls(id, task_id, run_id, turn_id, action, status, user_id, user_name, bot_name, "
           "target_name, message, followup_turn_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
           {control_id, task_id, run_id, turn_id, action, status, user_id, me ? display_name(*me) : std::string(),
            turn->text("bot_name"), target ? Value(target->text("name")) : Value(nullptr),
            note ? Value(*note) : Value(nullptr), followup ? Value(*followup) : Value(nullptr), now_iso()});
    if (action == "queue")
        start_followups_when_idle(db, run_id, started);
}

} // namespace

void register_task_bot_routes(Router& router, App& app) {
    // The schema comes first because the cleanup updates its tables, and both run before the
    // routes are added.
    apply_task_bot_schema(app.store);
    fail_interrupted_task_turns(app);

    router.get("/api/tasks/{id}/bots", [&app](Request& req) {
        User user = app.auth.require(req);
        // The visibility check and the record come from one snapshot, so they can't mix two states
        // of the task.
        return app.store.read([&](Db& db) {
            Row task = visible_task(db, req.param(0), user.id);
            return Response::data(task_bots_json(db, task, user.id));
        });
    });

    router.post("/api/tasks/{id}/bots", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        auto key = idempotency_key(req);
        const std::string action = text_field(body, "action");
        const bool is_control = action == "steer" || action == "queue" || action == "handoff" || action == "stop";
        // `control` treats whatever is not stop or queue as a replacement of the step, so unknown
        // actions have to be refused here.
        if (!is_control && action != "join" && action != "leave" && action != "run" && action != "delegate")
            throw HttpError(400, "The action must be join, leave, run, delegate, steer, queue, handoff or stop.");
        // Declared outside the write so that the ids outlive the transaction and can be scheduled
        // after it.
        StartedTurns started;
        Response answer = app.store.write([&](Db& db) {
            // Works on the same transaction as the action, so a throw undoes both. If the lambda
            // isn't run for a repeated key, `started` stays empty and no timer is set twice.
            return idempotent(db, req, user.id, key, [&] {
                Row task = visible_task(db, req.param(0), user.id);
                const std::string task_id = task.text("id");
                if (action == "join") {
                    join(db, task, body, user.id);
                } else if (action == "leave") {
                    // Leaving without having joined deletes nothing and still succeeds. Neither
                    // join nor leave checks or advances the run token.
                    db.run("DELETE FROM task_bot_helpers WHERE task_id = ? AND user_id = ?", {task_id, user.id});
                } else if (action == "run" || action == "delegate") {
                    check_token(db, body, task_id);
                    start(db, task, action, user.id, started);
                    // Makes the token just used outdated, so a second decision from the same panel
                    // state gets a 409.
                    advance_run_token(db, task_id);
                } else {
                    control(db, task, body, action, user.id, started);
                    advance_run_token(db, task_id);
                }
                // Built after the changes in the same transaction, so the answer already shows
                // them.
                return Response::data(task_bots_json(db, task, user.id));
            });
        });
        schedule_turns(app, started);
        return answer;
    });
}

} // namespace kv::service
