/*
 * Gives one demo task a lead, two helper bots and a finished, delegated run, using add_turn for
 * the turns and plain SQL for the run and its steer control. Turns are first stored as working and
 * at once given their final state, with times set back into the past. The panel orders turns by
 * seq, so the order of the add_turn calls is the order it shows.
 */
#include "task_bots_seed.h"

#include "model.h"
#include "task_bots.h"

namespace kv::service {

namespace {

// Larger values lie further back: ago(1500) is 25 hours before now.
std::string ago(int64_t minutes) { return iso_from_ms(now_ms() - minutes * 60'000); }

void finished(Db& db, const std::string& turn, const char* reply, int64_t minutes) {
    // add_turn stamps the present time and sets no reply, so both are written here along with the
    // final status.
    db.run("UPDATE task_bot_turns SET status = 'done', reply = ?, created_at = ? WHERE id = ?", {reply, ago(minutes), turn});
}

} // namespace

void seed_task_bots(Db& db, const SeedPeople& p) {
    // The task is found by its exact description; if that text changes in the other seed, nothing
    // is seeded here.
    auto task = db.one("SELECT id, description FROM tasks WHERE team_id = ? AND description = ?",
                       {p.team, std::string("Review the pricing page copy")});
    if (!task)
        return;
    // Jordan's own copy editor, in Jordan's personal team, shared onto the task only.
    Json quill = {{"role", "Copy editor"}, {"goal", "Keeps the tone friendly and short"}, {"avatar", "sun"}};
    const std::string jordan_bot = create_agent(db, personal_team_id(db, p.jordan), p.jordan, "Quill", quill);
    const std::string id = task->text("id");
    db.run("UPDATE tasks SET lead_agent_id = ? WHERE id = ?", {p.kestrel, id});
    db.run("INSERT INTO task_bot_helpers(task_id, user_id, agent_id, shared, created_at) VALUES (?, ?, ?, 1, ?), "
           "(?, ?, ?, 1, ?)",
           {id, p.sam, p.atlas, ago(3000), id, p.jordan, jordan_bot, ago(2990)});

    // A finished run: the lead's plan, one part per helper (one steered by Sam), the summary.
    StartedTurns ignored;
    const std::string run = new_id("tbr");
    db.run("INSERT INTO task_bot_runs(id, task_id, kind, lead_agent_id, started_by, created_at) VALUES (?, ?, "
           "'delegate', ?, ?, ?)",
           {run, id, p.kestrel, p.demo, ago(1500)});
    // Turns added as working land in ignored, which is not passed to schedule_turns, so the
    // responder is not asked to answer them.
    std::string plan = add_turn(db, id, run, p.kestrel, p.demo, "plan", "working", "Plan: " + task->text("description"), ignored);
    finished(db, plan, "Here is the plan:\n\n- **Atlas** checks the prices against the plans.\n- **Quill** reads the copy for tone.", 1499);
    std::string first = add_turn(db, id, run, p.atlas, p.demo, "part", "working", "Check every price against the plans.", ignored);
    // The steered turn stays as a superseded row, and the control below points to it, not to the
    // turn that replaced it.
    db.run("UPDATE task_bot_turns SET superseded = 1, status = 'failed', created_at = ? WHERE id = ?", {ago(1498), first});
    std::string steered = add_turn(db, id, run, p.atlas, p.sam, "part", "working", "Compare the yearly prices too.", ignored);
    finished(db, steered, "The monthly and yearly prices match the plans. The yearly discount reads **20%** everywhere.", 1495);
    db.run("INSERT INTO task_bot_controls(id, task_id, run_id, turn_id, action, status, user_id, user_name, bot_name, "
           "message, created_at) VALUES (?, ?, ?, ?, 'steer', 'applied', ?, 'Sam Patel', 'Atlas', ?, ?)",
           {new_id("tbc"), id, run, first, p.sam, std::string("Compare the yearly prices too."), ago(1498)});
    std::string tone = add_turn(db, id, run, jordan_bot, p.demo, "part", "working", "Read the copy for tone.", ignored);
    finished(db, tone, "The copy is friendly. Two headings could be shorter.", 1494);
    std::string summary = add_turn(db, id, run, p.kestrel, p.demo, "finish", "working", "Summarise the team’s work.", ignored);
    finished(db, summary, "**Summary.** Prices are right; shorten two headings before launch.", 1490);
    advance_run_token(db, id);
}

} // namespace kv::service
