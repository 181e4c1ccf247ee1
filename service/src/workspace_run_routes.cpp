// Runs in a workspace: start (a prompt for the bot's coding agent, or a command), the run with its
// changes, its live log, decisions on each change, apply and cancel.
#include "json_fields.h"
#include "routes.h"
#include "workspace_model.h"

namespace kv::service {

namespace {

constexpr size_t kMaxAsk = 20'000;
constexpr int64_t kLogPage = 500;
constexpr auto kApplyWait = std::chrono::seconds(60);

Json run_detail(Db& db, const Row& run) {
    Json changes = Json::array();
    for (const auto& c : db.all("SELECT * FROM workspace_changes WHERE run_id = ? ORDER BY ord", {run.text("id")}))
        changes.push_back({{"id", c.text("id")},
                           {"path", c.text("path")},
                           {"old_path", c.is_null("old_path") ? Json(nullptr) : Json(c.text("old_path"))},
                           {"status", c.text("status")},
                           {"decision", c.text("decision")},
                           {"diff", c.text("diff")}});
    return {{"run", run_json(run)}, {"changes", changes}};
}

// The value of "after": at most 12 digits.
int64_t after_of(const Request& req) {
    auto v = req.query_param("after");
    if (!v || v->empty())
        return 0;
    if (v->size() > 12)
        throw HttpError(400, "after must be a number.");
    int64_t n = 0;
    for (char c : *v) {
        if (c < '0' || c > '9')
            throw HttpError(400, "after must be a number.");
        n = n * 10 + (c - '0');
    }
    return n;
}

void cancel_jobs_of_run(Db& db, const std::string& run_id) {
    db.run("UPDATE computer_jobs SET cancel = 1, status = 'cancelled', updated_ms = ? WHERE status IN ('queued', 'running') "
           "AND id IN (SELECT job_id FROM workspace_jobs WHERE run_id = ?)",
           {now_ms(), run_id});
}

} // namespace

void register_workspace_run_routes(Router& router, App& app) {
    router.get("/api/workspaces/{id}/runs", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            Row ws = owned_workspace(db, req.param(0), user.id);
            Json runs = Json::array();
            for (const auto& run : db.all("SELECT * FROM workspace_runs WHERE workspace_id = ? ORDER BY created_ms DESC, "
                                          "rowid DESC LIMIT 100",
                                          {ws.text("id")}))
                runs.push_back(run_json(run));
            return Response::data({{"runs", runs}});
        });
    });

    router.post("/api/workspaces/{id}/runs", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        const auto prompt = optional_text(body, "prompt", kMaxAsk);
        const auto command = optional_text(body, "command", kMaxAsk);
        const bool has_prompt = prompt && !prompt->empty(), has_command = command && !command->empty();
        if (has_prompt == has_command)
            throw HttpError(400, "Send either a prompt or a command.");
        const std::string run_id = new_id("run");
        Row ws, run;
        std::optional<std::string> cli;
        app.store.write([&](Db& db) {
            ws = owned_workspace(db, req.param(0), user.id);
            const std::string status = ws.text("status");
            if (status == "opening" || status == "moving")
                throw HttpError(409, "The workspace is still being set up on the computer.");
            if (status == "failed")
                throw HttpError(409, "This workspace has no checkout. Create it again.");
            if (db.one("SELECT 1 FROM workspace_runs WHERE workspace_id = ? AND status IN ('queued', 'running')", {ws.text("id")}))
                throw HttpError(409, "A run is already in progress in this workspace.");
            if (db.one("SELECT 1 FROM workspace_runs r WHERE r.workspace_id = ? AND r.status = 'awaiting_review' AND EXISTS "
                       "(SELECT 1 FROM workspace_changes c WHERE c.run_id = r.id)",
                       {ws.text("id")}))
                throw HttpError(409, "Apply or discard the last run’s changes first.");
            if (has_prompt)
                if (auto bot = db.one("SELECT model FROM agents WHERE id = ?", {ws.text("agent_id")}))
                    cli = cli_of_model(bot->text("model"));
            const int64_t now = now_ms();
            db.run("INSERT INTO workspace_runs(id, workspace_id, prompt, command, status, created_ms) VALUES (?, ?, ?, ?, 'running', ?)",
                   {run_id, ws.text("id"), has_prompt ? Value(*prompt) : Value(nullptr),
                    has_command ? Value(*command) : Value(nullptr), now});
            db.run("UPDATE workspaces SET status = 'running', updated_ms = ? WHERE id = ?", {now, ws.text("id")});
            run = *db.one("SELECT * FROM workspace_runs WHERE id = ?", {run_id});
        });
        if (has_prompt) {
            Json op{{"op", "agent"}, {"prompt", *prompt}};
            if (cli)
                op["cli"] = *cli;
            queue_step(app, ws, step::kAgent, op, run_id);
        } else {
            queue_step(app, ws, step::kExec, {{"op", "exec"}, {"command", *command}, {"timeout_seconds", 600}}, run_id);
        }
        return Response::data({{"run", run_json(run)}}, 201);
    });

    router.get("/api/workspace-runs/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) { return Response::data(run_detail(db, owned_run(db, req.param(0), user.id))); });
    });

    router.get("/api/workspace-runs/{id}/log", [&app](Request& req) {
        User user = app.auth.require(req);
        const int64_t after = after_of(req);
        return app.store.read([&](Db& db) {
            Row run = owned_run(db, req.param(0), user.id);
            // Lines of every job of the run, in the order they arrived; their row number is the seq.
            auto rows = db.all("SELECT l.rowid AS seq, l.stream, l.text, l.at_ms FROM computer_job_logs l "
                               "JOIN workspace_jobs w ON w.job_id = l.job_id WHERE w.run_id = ? AND l.rowid > ? "
                               "ORDER BY l.rowid LIMIT ?",
                               {run.text("id"), after, kLogPage});
            Json lines = Json::array();
            for (const auto& l : rows)
                lines.push_back({{"seq", l.integer("seq")},
                                 {"stream", l.text("stream")},
                                 {"text", l.text("text")},
                                 {"at", iso_from_ms(l.is_null("at_ms") ? run.integer("created_ms") : l.integer("at_ms"))}});
            const bool done = run_finished(run.text("status")) && run.integer("applying") == 0 &&
                              static_cast<int64_t>(rows.size()) < kLogPage;
            return Response::data({{"lines", lines}, {"done", done}});
        });
    });

    router.post("/api/workspace-runs/{id}/changes/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        const std::string decision = require_text(body, "decision", 20);
        if (decision != "accepted" && decision != "rejected" && decision != "pending")
            throw HttpError(400, "The decision must be accepted, rejected or pending.");
        return app.store.write([&](Db& db) {
            Row run = owned_run(db, req.param(0), user.id);
            if (run.text("status") != "awaiting_review")
                throw HttpError(409, "Decisions can change only while the run awaits review.");
            if (run.integer("applying"))
                throw HttpError(409, "The changes are being applied.");
            if (!db.run("UPDATE workspace_changes SET decision = ? WHERE id = ? AND run_id = ?",
                        {decision, req.param(1), run.text("id")}))
                throw HttpError(404, "This change is not part of the run.");
            return Response::no_content();
        });
    });

    router.post("/api/workspace-runs/{id}/apply", [&app](Request& req) {
        User user = app.auth.require(req);
        Row ws, run;
        Json reverted = Json::array(), accepted = Json::array();
        app.store.write([&](Db& db) {
            run = owned_run(db, req.param(0), user.id);
            ws = *db.one("SELECT * FROM workspaces WHERE id = ?", {run.text("workspace_id")});
            if (run.text("status") != "awaiting_review")
                throw HttpError(409, "Only a run that awaits review can be applied.");
            if (run.integer("applying"))
                throw HttpError(409, "The changes are being applied.");
            if (ws.text("status") == "opening" || ws.text("status") == "moving")
                throw HttpError(409, "Wait until the workspace is idle.");
            for (const auto& c : db.all("SELECT * FROM workspace_changes WHERE run_id = ? ORDER BY ord", {run.text("id")})) {
                if (c.text("decision") == "pending")
                    throw HttpError(409, "Accept or reject every change first.");
                Json& into = c.text("decision") == "accepted" ? accepted : reverted;
                into.push_back(c.text("path"));
                if (!c.is_null("old_path"))
                    into.push_back(c.text("old_path")); // a rename touches both paths
            }
            db.run("UPDATE workspace_runs SET applying = 1, error = NULL WHERE id = ?", {run.text("id")});
        });
        const std::string run_id = run.text("id");
        if (!reverted.empty())
            queue_step(app, ws, step::kRevert, {{"op", "revert"}, {"paths", reverted}}, run_id, std::nullopt, accepted);
        else
            queue_apply_publish(app, ws, run_id, accepted);
        // The answer waits for the commit, so the client shows the outcome as it refreshes.
        App* a = &app;
        return Response::later([a, run_id] {
            wait_until(
                *a,
                [&](Db& db) {
                    auto r = db.one("SELECT applying FROM workspace_runs WHERE id = ?", {run_id});
                    return !r || r->integer("applying") == 0;
                },
                kApplyWait);
            return a->store.read([&](Db& db) {
                auto r = db.one("SELECT * FROM workspace_runs WHERE id = ?", {run_id});
                if (!r)
                    throw HttpError(404, "This run no longer exists.");
                if (r->integer("applying") == 0 && r->text("status") == "awaiting_review" && !r->is_null("error"))
                    throw HttpError(409, r->text("error"));
                return Response::data({{"run", run_json(*r)}});
            });
        });
    });

    router.post("/api/workspace-runs/{id}/cancel", [&app](Request& req) {
        User user = app.auth.require(req);
        app.store.write([&](Db& db) {
            Row run = owned_run(db, req.param(0), user.id);
            if (run_finished(run.text("status")))
                return;
            cancel_jobs_of_run(db, run.text("id"));
            db.run("UPDATE workspace_runs SET status = 'cancelled', finished_ms = ? WHERE id = ?", {now_ms(), run.text("id")});
            db.run("UPDATE workspaces SET status = 'idle', updated_ms = ? WHERE id = ? AND status = 'running'",
                   {now_ms(), run.text("workspace_id")});
        });
        wake_workspace_waiters();
        return Response::no_content();
    });
}

} // namespace kv::service
