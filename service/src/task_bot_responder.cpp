// The built-in responder of task runs: each working turn ends after the configured pace with a
// canned reply (or fails when its assignment starts "fail:"), and the run moves on: a finished plan
// hands one part to each shared helper and queues the lead's summary, the last part wakes the
// summary, and an idle run starts its queued follow-ups.
#include "json_fields.h"
#include "task_bots.h"

namespace kv::service {

namespace {

constexpr std::string_view kFailPrefix = "fail:";

// The helper names matter only to a plan's reply. "part" has no branch of its own and takes the
// last return, as would an unknown phase.
std::string reply_for(const Row& turn, const std::vector<std::string>& helpers) {
    const std::string phase = turn.text("phase"), bot = turn.text("bot_name");
    if (phase == "plan") {
        if (helpers.empty())
            return "No helpers are shared on this task yet, so I’ll write the summary myself.";
        std::string text = "Here is the plan:\n\n";
        for (const auto& h : helpers)
            text += "- **" + h + "** takes one part of the task.\n";
        return text + "\nI’ll write the summary once every part is in.";
    }
    if (phase == "finish")
        return "**Summary.** Every part is in. " + bot + " checked the replies and the task is ready for review.";
    if (phase == "followup")
        return "Follow-up done: " + turn.text("assignment");
    return "Done. " + bot + " worked on: " + turn.text("assignment");
}

// Runs on the timer that `schedule_turns` set and moves the run on by one step. The status change
// and the turns that follow from it share one transaction, so a run can't be left with a finished
// plan and no parts.
void finish_turn(App& app, const std::string& turn_id) {
    StartedTurns started;
    app.store.write([&](Db& db) {
        auto turn = db.one("SELECT * FROM task_bot_turns WHERE id = ? AND status = 'working' AND superseded = 0",
                           {turn_id});
        if (!turn)
            return; // stopped, replaced or handed off meanwhile
        const std::string task_id = turn->text("task_id"), run_id = turn->text("run_id");
        auto run = db.one("SELECT * FROM task_bot_runs WHERE id = ?", {run_id});
        auto task = db.one("SELECT description FROM tasks WHERE id = ?", {task_id});
        if (!run || !task)
            return;
        std::vector<Row> helpers;
        // `IS NOT ?` rather than `<> ?`: with a null lead it keeps every helper, while `<>` would
        // yield NULL and drop them all. The lead is excluded because it plans and summarises
        // instead of taking a part.
        for (auto& h : db.all("SELECT a.id, a.name FROM task_bot_helpers h JOIN agents a ON a.id = h.agent_id "
                              "WHERE h.task_id = ? AND h.shared = 1 AND a.status NOT IN ('paused', 'disabled') "
                              "AND a.id IS NOT ? ORDER BY h.created_at, h.user_id",
                              {task_id, run->opt_text("lead_agent_id") ? Value(run->text("lead_agent_id"))
                                                                        : Value(nullptr)}))
            helpers.push_back(std::move(h));
        std::vector<std::string> helper_names;
        for (const auto& h : helpers)
            helper_names.push_back(h.text("name"));

        const std::string assignment = turn->text("assignment");
        // An assignment shorter than the prefix just compares unequal. "fail: no access" stores
        // the failure "no access"; a bare "fail:" trims to nothing and gets the default text.
        const bool failed = assignment.compare(0, kFailPrefix.size(), kFailPrefix) == 0;
        if (failed) {
            std::string why = trim(std::string_view(assignment).substr(kFailPrefix.size()));
            db.run("UPDATE task_bot_turns SET status = 'failed', failure = ? WHERE id = ?",
                   {why.empty() ? std::string("The bot couldn’t finish this step.") : why, turn_id});
        } else {
            db.run("UPDATE task_bot_turns SET status = 'done', reply = ? WHERE id = ?",
                   {reply_for(*turn, helper_names), turn_id});
        }

        const std::string phase = turn->text("phase");
        const std::string starter = turn->text("user_id");
        // A failed plan adds neither parts nor a summary.
        if (run->text("kind") == "delegate" && phase == "plan" && !failed) {
            for (const auto& h : helpers)
                add_turn(db, task_id, run_id, h.text("id"), starter, "part", "working",
                         "Your part of: " + task->text("description"), started);
            // The summary waits for the last part to wake it. Without helpers no part would ever
            // do so, hence it starts as working at once.
            add_turn(db, task_id, run_id, run->text("lead_agent_id"), starter, "finish",
                     helpers.empty() ? "working" : "waiting", "Summarise the team’s work on: " + task->text("description"),
                     started);
        } else if (run->text("kind") == "delegate" && phase == "part") {
            // This turn's own status was updated above, so it doesn't count itself. A failed part
            // counts as finished too: with two parts, one done and one failed, the summary still
            // starts.
            if (!db.one("SELECT 1 FROM task_bot_turns WHERE run_id = ? AND phase = 'part' AND status = 'working' "
                        "LIMIT 1",
                        {run_id}))
                for (const auto& f : db.all("SELECT id FROM task_bot_turns WHERE run_id = ? AND phase = 'finish' AND "
                                            "status = 'waiting'",
                                            {run_id})) {
                    db.run("UPDATE task_bot_turns SET status = 'working' WHERE id = ?", {f.text("id")});
                    // A woken turn needs its own timer; left out of `started`, it would stay
                    // working with nothing to finish it.
                    started.push_back(f.text("id"));
                }
        }
        // Comes last so that it sees this turn's outcome and the turns added or woken above.
        start_followups_when_idle(db, run_id, started);
    });
    // Outside the lambda, so timers are set only for turns already committed. After an early
    // return `started` is empty and this does nothing.
    schedule_turns(app, started);
}

} // namespace

void schedule_turns(App& app, const StartedTurns& started) {
    // At least 1 ms, even when the configured pace is zero or negative.
    const auto pace = std::chrono::milliseconds(std::max<int64_t>(1, app.config.task_bot_reply_ms));
    App* a = &app;
    // The lambda copies the id because the caller's list is gone by the time it fires. `app` is
    // kept as a pointer and must outlive the pending timers.
    for (const auto& id : started)
        app.scheduler.after(pace, [a, id] { finish_turn(*a, id); });
}

void fail_interrupted_task_turns(App& app) {
    app.store.write([&](Db& db) {
        // Timers live in memory only, so no turn left over from the last run would ever finish,
        // and `run_busy` would refuse new work on its task.
        db.run("UPDATE task_bot_turns SET status = 'failed', failure = 'The service restarted.' WHERE status IN "
               "('working', 'waiting')");
        db.run("UPDATE task_bot_controls SET status = 'cancelled' WHERE status = 'queued'");
    });
}

} // namespace kv::service
