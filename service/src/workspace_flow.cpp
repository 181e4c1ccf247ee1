// The workspace step machine: what happens when one workspace job ends. A checkout opens the
// workspace; a run's agent or command is followed by the change list; an apply reverts the
// rejected paths and then commits the accepted ones; a move saves the work on the old computer,
// opens it on the new one and only then removes the old copy.
#include <algorithm>

#include "json_fields.h"
#include "workspace_model.h"

namespace kv::service {

namespace {

constexpr size_t kMaxChanges = 200;
constexpr size_t kMaxChangePath = 4096;
constexpr size_t kMaxDiffBytes = 128 * 1024;
constexpr size_t kDiffBudgetBytes = 2 * 1024 * 1024; // a run's diffs together, as the computer's own budget

// What one settled job left behind, as read by `load`. The rows are copies from that moment, so
// `finish_with_changes` and `fail_run` read the run's status again inside their own write.
// `workspace_job_settled` tests `ws` before it calls a handler and `run` before the steps of a
// run, which is why the handlers use them without a test.
struct Ended {
    Row link; // workspace_jobs
    Json input;
    Json result;
    bool cancelled = false;
    std::optional<Row> ws;
    std::optional<Row> run;

    // A result without `ok` counts as a failure.
    [[nodiscard]] bool ok() const { return result.value("ok", false); }
    [[nodiscard]] std::string output() const {
        return result.contains("output") && result["output"].is_string() ? result["output"].get<std::string>() : "";
    }
    [[nodiscard]] Json data() const {
        return result.contains("data") && result["data"].is_object() ? result["data"] : Json::object();
    }
    [[nodiscard]] Json op() const { return input.contains("op") && input["op"].is_object() ? input["op"] : Json::object(); }
};

std::string text_of(const Json& j, const char* name) {
    return j.contains(name) && j[name].is_string() ? j[name].get<std::string>() : "";
}

// Gives nothing when the link row, the job row or the job's result is absent. Input or result that
// does not parse, or is not an object, becomes an empty object, so a garbled result reads as not
// ok with no output.
std::optional<Ended> load(App& app, const std::string& job_id) {
    return app.store.read([&](Db& db) -> std::optional<Ended> {
        auto link = db.one("SELECT * FROM workspace_jobs WHERE job_id = ?", {job_id});
        auto job = db.one("SELECT status, input, result FROM computer_jobs WHERE id = ?", {job_id});
        if (!link || !job || job->is_null("result"))
            return std::nullopt;
        Ended e{*link, Json::parse(job->text("input"), nullptr, false), Json::parse(job->text("result"), nullptr, false)};
        if (e.input.is_discarded() || !e.input.is_object())
            e.input = Json::object();
        if (e.result.is_discarded() || !e.result.is_object())
            e.result = Json::object();
        e.cancelled = job->text("status") == "cancelled";
        e.ws = db.one("SELECT * FROM workspaces WHERE id = ?", {link->text("workspace_id")});
        if (!link->is_null("run_id"))
            e.run = db.one("SELECT * FROM workspace_runs WHERE id = ?", {link->text("run_id")});
        return e;
    });
}

// Names a run by the first line of its command or prompt: "make test\nmake lint" as a command
// gives "$ make test". `queue_apply_publish` uses it as the commit message.
std::string run_label(const Row& run) {
    std::string label = !run.is_null("command") ? "$ " + run.text("command") : run.text("prompt");
    label = trim(label.substr(0, label.find('\n')));
    if (label.empty())
        label = "Run";
    if (label.size() > 200) {
        size_t cut = 200;
        // If a three-byte character fills bytes 199 to 201, byte 200 is a continuation byte, so
        // the cut moves back to 199 and the whole character is left out.
        while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80)
            --cut; // between characters
        label.resize(cut);
    }
    return label;
}

// The run's change list from a "diff" or "agent" result, then the run awaits review.
void finish_with_changes(App& app, const Ended& e, const Json& changes) {
    const std::string run_id = e.run->text("id");
    app.store.write([&](Db& db) {
        // Read in the same write that stores the changes, so no other write can end the run in
        // between.
        if (db.one("SELECT status FROM workspace_runs WHERE id = ?", {run_id})->text("status") != "running")
            return; // cancelled meanwhile
        // A list already stored for this run is replaced, not added to.
        db.run("DELETE FROM workspace_changes WHERE run_id = ?", {run_id});
        // Advances only when a row is stored: skipped entries leave no gap in the order and do not
        // count towards the limit.
        int64_t ord = 0;
        // Shared by all diffs of the run: sixteen of 128 KB use it up, and the next nonempty one
        // is replaced by a note. The change itself is still listed, and after a large diff was
        // left out a smaller one may still fit.
        size_t budget = kDiffBudgetBytes;
        if (changes.is_array())
            for (const auto& c : changes) {
                if (ord >= static_cast<int64_t>(kMaxChanges))
                    break;
                if (!c.is_object())
                    continue;
                const std::string path = text_of(c, "path"), old_path = text_of(c, "old_path");
                std::string status = text_of(c, "status"), diff = text_of(c, "diff");
                if (path.empty() || path.size() > kMaxChangePath || old_path.size() > kMaxChangePath)
                    continue;
                // An unknown status does not lose the change; it is stored as modified.
                if (status != "added" && status != "deleted" && status != "modified" && status != "renamed")
                    status = "modified";
                if (diff.size() > kMaxDiffBytes)
                    diff = "[diff truncated]";
                if (diff.size() > budget)
                    diff = "[diff omitted: the change set is too large]";
                // The note that stands in for a diff is not measured against the budget and may be
                // longer than what is left; the minimum keeps the unsigned value from wrapping
                // round.
                budget -= std::min(budget, diff.size());
                db.run("INSERT INTO workspace_changes(id, run_id, ord, path, old_path, status, diff) VALUES (?, ?, ?, ?, ?, ?, ?)",
                       {new_id("chg"), run_id, ord++, path, old_path.empty() ? Value(nullptr) : Value(old_path), status, diff});
            }
        db.run("UPDATE workspace_runs SET status = 'awaiting_review', finished_ms = ? WHERE id = ?", {now_ms(), run_id});
        // Only a workspace still marked running becomes idle, so a status set by something else
        // meanwhile is kept.
        db.run("UPDATE workspaces SET status = 'idle', updated_ms = ? WHERE id = ? AND status = 'running'",
               {now_ms(), e.ws->text("id")});
    });
}

// Ends a run that is still running, as "failed" or "cancelled"; a run that has already left that
// state is not touched. The error goes to both the job's log and the run, while the workspace
// returns to idle because only the run failed.
void fail_run(App& app, const Ended& e, const std::string& error, const char* status = "failed") {
    app.store.write([&](Db& db) {
        const std::string run_id = e.run->text("id");
        if (db.one("SELECT status FROM workspace_runs WHERE id = ?", {run_id})->text("status") != "running")
            return;
        note_in_log(db, e.link.text("job_id"), error);
        db.run("UPDATE workspace_runs SET status = ?, error = ?, finished_ms = ? WHERE id = ?",
               {std::string(status), error, now_ms(), run_id});
        db.run("UPDATE workspaces SET status = 'idle', updated_ms = ? WHERE id = ? AND status = 'running'",
               {now_ms(), e.ws->text("id")});
    });
}

// Shared by the revert and publish steps. It clears `applying` and records the error but leaves
// the run's status and change list as they were.
void apply_failed(App& app, const Ended& e) {
    app.store.write([&](Db& db) {
        const std::string error = e.output().empty() ? "Couldn’t apply the changes." : e.output();
        note_in_log(db, e.link.text("job_id"), error);
        db.run("UPDATE workspace_runs SET applying = 0, error = ? WHERE id = ?", {error, e.run->text("id")});
    });
}

// A failed checkout, or one that ended up on the base branch, marks the workspace failed with a
// reason; otherwise it becomes idle and any earlier error is cleared.
void on_checkout(App& app, const Ended& e) {
    const Json data = e.data();
    const std::string branch = text_of(data, "branch"), base = text_of(data, "base");
    app.store.write([&](Db& db) {
        if (!e.ok()) {
            db.run("UPDATE workspaces SET status = 'failed', last_error = ?, updated_ms = ? WHERE id = ?",
                   {e.output().empty() ? std::string("The checkout failed.") : e.output(), now_ms(), e.ws->text("id")});
        } else if (!branch.empty() && branch == base) {
            // Work must never land on the base branch itself.
            db.run("UPDATE workspaces SET status = 'failed', base = ?, last_error = ?, updated_ms = ? WHERE id = ?",
                   {base, "The workspace branch is the repository’s base branch " + base + ". Create it with another branch.",
                    now_ms(), e.ws->text("id")});
        } else {
            // COALESCE keeps the stored base when the result names none.
            db.run("UPDATE workspaces SET status = 'idle', last_error = NULL, base = COALESCE(?, base), head = ?, updated_ms = ? "
                   "WHERE id = ?",
                   {base.empty() ? Value(nullptr) : Value(base), text_of(data, "head"), now_ms(), e.ws->text("id")});
        }
    });
}

// Keeps one result per workspace and key, the newest replacing the one before. A failed read
// stores nothing, so an earlier result stays.
void on_read(App& app, const Ended& e, const std::string& key) {
    if (!e.ok())
        return;
    app.store.write([&](Db& db) {
        db.run("INSERT INTO workspace_reads(workspace_id, path, result) VALUES (?, ?, ?) "
               "ON CONFLICT(workspace_id, path) DO UPDATE SET result = excluded.result",
               {e.ws->text("id"), key, e.result.dump()});
    });
}

// Turns the saved work into a checkout on the target computer. Until `on_move_checkout` succeeds,
// `token_id` still names the old computer, so a failed move only has to clear the move fields.
void on_snapshot(App& app, const Ended& e) {
    const Row& ws = *e.ws;
    // A snapshot that ends after the move was given up is ignored; without `move_to` there is no
    // computer to open the work on.
    if (ws.text("status") != "moving" || ws.is_null("move_to"))
        return;
    if (!e.ok()) {
        app.store.write([&](Db& db) {
            db.run("UPDATE workspaces SET status = 'idle', move_to = NULL, last_error = ?, updated_ms = ? WHERE id = ?",
                   {e.output().empty() ? std::string("Couldn’t save the work to move.") : e.output(), now_ms(), ws.text("id")});
        });
        return;
    }
    const Json data = e.data();
    const std::string machine = text_of(data, "machine");
    Json op{{"op", "checkout"}, {"repo", ws.text("repo")}, {"branch", ws.text("branch")}, {"fresh", true}};
    if (!ws.is_null("base"))
        op["base"] = ws.text("base");
    if (data.contains("wip") && data["wip"].is_string())
        op["restore"] = data["wip"];
    // The machine that made the snapshot is passed on here and also stored as `machine_id`, from
    // which `on_move_checkout` later limits the removal of the old copy.
    if (!machine.empty())
        op["not_machine"] = machine;
    const std::string to = ws.text("move_to");
    app.store.write([&](Db& db) {
        auto old = db.one("SELECT label FROM bridge_tokens WHERE id = ?", {ws.text("token_id")});
        db.run("UPDATE workspaces SET status = 'opening', moving_from = ?, machine_id = ?, updated_ms = ? WHERE id = ?",
               {old ? old->text("label") : std::string("another computer"), machine.empty() ? Value(nullptr) : Value(machine),
                now_ms(), ws.text("id")});
    });
    // The target goes in explicitly, because the workspace row still carries the old computer's
    // token.
    queue_step(app, ws, step::kMoveCheckout, op, std::nullopt, to);
}

void on_move_checkout(App& app, const Ended& e) {
    const Row& ws = *e.ws;
    if (!e.ok()) {
        // The old computer still holds the work: the workspace stays there.
        app.store.write([&](Db& db) {
            db.run("UPDATE workspaces SET status = 'idle', move_to = NULL, moving_from = NULL, last_error = ?, updated_ms = ? "
                   "WHERE id = ?",
                   {e.output().empty() ? std::string("Couldn’t open the workspace on the other computer.") : e.output(),
                    now_ms(), ws.text("id")});
        });
        return;
    }
    // Taken from the row as loaded: the update below puts the new computer in `token_id`, but the
    // removal has to go to the old one.
    const std::string old_token = ws.text("token_id");
    app.store.write([&](Db& db) {
        // SQL evaluates the right-hand sides against the old row, so `token_id` receives the
        // target even though the same statement clears `move_to`.
        db.run("UPDATE workspaces SET status = 'idle', token_id = move_to, move_to = NULL, moving_from = NULL, last_error = NULL, "
               "head = ?, updated_ms = ? WHERE id = ?",
               {text_of(e.data(), "head"), now_ms(), ws.text("id")});
        // These listings and files were read from the old copy, so none of them is kept for the
        // new one.
        db.run("DELETE FROM workspace_reads WHERE workspace_id = ?", {ws.text("id")});
    });
    // Only now is the old copy removed, and only the copy on the machine the snapshot came from.
    Json op{{"op", "dispose"}};
    if (!ws.is_null("machine_id"))
        op["only_machine"] = ws.text("machine_id");
    queue_step(app, ws, step::kDispose, op, std::nullopt, old_token);
}

// The accepted paths travel through the revert step as JSON in the link row's `detail`. If that is
// null or not an array, the list is empty and `queue_apply_publish` ends the run as rejected.
void on_revert(App& app, const Ended& e) {
    if (!e.ok())
        return apply_failed(app, e);
    Json accepted = Json::array();
    if (!e.link.is_null("detail"))
        accepted = Json::parse(e.link.text("detail"), nullptr, false);
    queue_apply_publish(app, *e.ws, e.run->text("id"), accepted.is_array() ? accepted : Json::array());
}

// The new commit becomes the run's `commit_id` and the workspace's `head` in one write, so the two
// cannot disagree halfway.
void on_publish(App& app, const Ended& e) {
    if (!e.ok())
        return apply_failed(app, e);
    const std::string commit = text_of(e.data(), "commit");
    app.store.write([&](Db& db) {
        db.run("UPDATE workspace_runs SET status = 'applied', applying = 0, error = NULL, commit_id = ? WHERE id = ?",
               {commit, e.run->text("id")});
        db.run("UPDATE workspaces SET head = ?, updated_ms = ? WHERE id = ?", {commit, now_ms(), e.ws->text("id")});
    });
}

} // namespace

// Commits the accepted paths, or closes the run as rejected when there are none. With accepted
// paths the run stays as it is until the publish job settles and `on_publish` or `apply_failed`
// records the outcome.
void queue_apply_publish(App& app, const Row& ws, const std::string& run_id, const Json& accepted) {
    if (accepted.empty()) {
        app.store.write([&](Db& db) {
            db.run("UPDATE workspace_runs SET status = 'rejected', applying = 0, error = NULL WHERE id = ?", {run_id});
        });
        // No job is queued on this path, so there is no later job end to wake the waiters.
        wake_workspace_waiters();
        return;
    }
    auto run = app.store.read([&](Db& db) { return db.one("SELECT * FROM workspace_runs WHERE id = ?", {run_id}); });
    if (!run)
        return;
    queue_step(app, ws, step::kPublish,
               {{"op", "publish"}, {"message", run_label(*run)}, {"branch", ws.text("branch")}, {"paths", accepted}, {"push", false}},
               run_id);
}

// Picks the handler by the step in the job's link row. Some handlers queue a further job, whose
// end comes back here: snapshot leads to move checkout and then dispose, a command to the diff,
// and a revert to the publish. An agent's result already holds its changes, so it needs no diff
// step. Dispose has no branch, as nothing follows it. Waiters are woken after the handler's
// writes, so they find the new state.
void workspace_job_settled(App& app, const std::string& job_id) {
    auto ended = load(app, job_id);
    // With no workspace left there is nothing to update, but anyone waiting on the job still has
    // to be woken.
    if (!ended || !ended->ws) {
        wake_workspace_waiters();
        return;
    }
    const Ended& e = *ended;
    const std::string name = e.link.text("step");
    const Json op = e.op();
    if (name == step::kCheckout) {
        on_checkout(app, e);
    } else if (name == step::kList) {
        // The prefix keeps listings apart from files in the same table: the listing of "src" and a
        // file named "src" get different keys.
        on_read(app, e, "\x01tree:" + text_of(op, "path"));
    } else if (name == step::kRead) {
        on_read(app, e, text_of(op, "path"));
    } else if (name == step::kSnapshot) {
        on_snapshot(app, e);
    } else if (name == step::kMoveCheckout) {
        on_move_checkout(app, e);
    } else if (e.run) {
        // The steps from here on need the run's row; without it the job changes nothing and only
        // the waiters are woken.
        if (name == step::kAgent) {
            // Tested first, since a cancelled job whose result is not ok would otherwise be stored
            // as failed.
            if (e.cancelled)
                fail_run(app, e, "Cancelled.", "cancelled");
            else if (!e.ok())
                fail_run(app, e, e.output().empty() ? "The coding agent failed." : e.output());
            else
                finish_with_changes(app, e, e.data().value("changes", Json::array()));
        } else if (name == step::kExec) {
            // A command that exits with an error still leaves its changes to review.
            if (e.cancelled || e.output().find("[cancelled]") != std::string::npos)
                fail_run(app, e, "Cancelled.", "cancelled");
            else if (e.run->text("status") == "running")
                queue_step(app, *e.ws, step::kDiff, {{"op", "diff"}}, e.run->text("id"));
        } else if (name == step::kDiff) {
            // Without a change list there is nothing to review, so a failed diff fails the run
            // even if the command itself went well.
            if (!e.ok())
                fail_run(app, e, e.output().empty() ? "Couldn’t collect the changes." : e.output());
            else
                finish_with_changes(app, e, e.data().value("changes", Json::array()));
        } else if (name == step::kRevert) {
            on_revert(app, e);
        } else if (name == step::kPublish) {
            on_publish(app, e);
        }
    }
    wake_workspace_waiters();
}

} // namespace kv::service
