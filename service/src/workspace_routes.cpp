// The owner's workspace routes: list, create (a checkout on their computer), read, delete, the
// file tree and one file, moves, pull requests and their jobs, and the primary computer.
#include <set>

#include "json_fields.h"
#include "routes.h"
#include "workspace_model.h"

namespace kv::service {

namespace {

// Counted in bytes, for the path of a tree or file request.
constexpr size_t kMaxPath = 4096;

// Statuses in which a computer step already holds the workspace.
bool busy(const std::string& status) {
    // "failed" is not among these, so the move and pull request routes test for it separately.
    return status == "opening" || status == "moving" || status == "running";
}

// Refuses file reads until the workspace has a checkout to read from.
void require_checked_out(const Row& ws) {
    // "running" passes here on purpose: answer_from_computer serves that case from the last kept
    // answer.
    const std::string status = ws.text("status");
    if (status == "opening" || status == "moving")
        throw HttpError(409, "The workspace is still being set up on the computer.");
    if (status == "failed")
        throw HttpError(409, ws.is_null("last_error") ? "The checkout failed." : ws.text("last_error"));
}

// The list or read a client waits for: the computer's answer within the wait, else the last one
// kept, else a clear "not yet". A run holding the workspace answers from the last one at once,
// since the computer takes the job only after the run.
Response answer_from_computer(App& app, const Row& ws, const char* step_name, const Json& op, const std::string& key,
                              const std::function<Response(const Json&)>& shape) {
    // The id and key are copied into the lambda because it also runs in the deferred work below,
    // after the request's own variables are gone.
    auto last = [&app, id = ws.text("id"), key]() -> std::optional<Json> {
        auto row = app.store.read(
            [&](Db& db) { return db.one("SELECT result FROM workspace_reads WHERE workspace_id = ? AND path = ?", {id, key}); });
        if (!row)
            return std::nullopt;
        return Json::parse(row->text("result"), nullptr, false);
    };
    // No job is queued in this branch, so opening files during a long run does not pile up reads
    // behind it.
    if (ws.text("status") == "running") {
        if (auto kept = last())
            return shape(*kept);
        throw HttpError(409, "The workspace is busy with a run. Files show again when it finishes.");
    }
    // The job is queued before the response is handed back; just the waiting is deferred, since
    // wait_for_result blocks its thread.
    const std::string job = queue_step(app, ws, step_name, op);
    const auto wait = std::chrono::milliseconds(app.config.workspace_wait_ms);
    App* a = &app;
    return Response::later([a, job, wait, last, shape] {
        // A refusal from the computer is a result too. `shape` turns it into an error, and the
        // older kept answer is not used to cover it; that one serves when no result came within
        // the wait.
        if (auto result = wait_for_result(*a, job, wait))
            return shape(*result);
        if (auto kept = last())
            return shape(*kept);
        throw HttpError(504, "Your computer did not answer in time. Try again.");
    });
}

Response tree_answer(const Json& result) {
    // A missing "ok" counts as failure. The empty object that wait_for_result gives for unreadable
    // text therefore ends here as a 409 with the fallback message.
    if (!result.value("ok", false))
        throw HttpError(409, result.value("output", "Couldn’t list files."));
    const Json data = result.value("data", Json::object());
    return Response::data({{"entries", data.value("entries", Json::array())}, {"truncated", data.value("truncated", false)}});
}

Response file_answer(const Json& result) {
    if (!result.value("ok", false)) {
        const std::string output = result.value("output", "Couldn’t open this file.");
        // The 404 depends on this exact sentence from the computer. Any other wording, including
        // the fallback above, becomes a 422, so the two sides have to change it together.
        throw HttpError(output == "That file does not exist." ? 404 : 422, output);
    }
    const Json data = result.value("data", Json::object());
    return Response::data({{"path", data.value("path", "")},
                           {"content", data.value("content", "")},
                           {"total_lines", data.value("total_lines", 0)},
                           {"truncated", data.value("truncated", false)}});
}

Json primary_json(App& app, Db& db, const std::string& owner) {
    auto computer = primary_computer(db, owner);
    // Becomes a JSON null, which is how the client learns that no primary is set or that the
    // chosen computer is no longer paired.
    if (!computer)
        return nullptr;
    return {{"label", computer->text("label")},
            {"online", app.bridges.is_computer_live(computer->text("id"))},
            {"target", "device"},
            {"bridge_token_id", computer->text("id")}};
}

// The callers here use it for its check and ignore the row: it throws unless the computer belongs
// to this user.
Row paired_computer(Db& db, const std::string& id, const std::string& owner) {
    auto row = db.one("SELECT id, label FROM bridge_tokens WHERE id = ? AND user_id = ?", {id, owner});
    if (!row)
        throw HttpError(404, "This computer is not paired.");
    return *row;
}

// Where a new workspace goes: the primary computer, else the one heard from last.
std::optional<std::string> computer_for_new_workspace(Db& db, const std::string& owner) {
    if (auto p = primary_computer(db, owner))
        return p->text("id");
    // A computer not yet heard from counts as 0 and sorts last; ties go to the newest row. With
    // last_seen_ms of 500, NULL and NULL the first is chosen; with two NULLs, the one added later.
    auto row = db.one("SELECT id FROM bridge_tokens WHERE user_id = ? ORDER BY COALESCE(last_seen_ms, 0) DESC, rowid DESC LIMIT 1",
                      {owner});
    return row ? std::optional<std::string>(row->text("id")) : std::nullopt;
}

} // namespace

void register_workspace_routes(Router& router, App& app) {
    migrate_workspaces(app);
    // This is how the end of a job reaches the step machine. The callback keeps a reference to
    // `app`, so `app` has to outlive the list it is stored in.
    app.job_settled.push_back([&app](const std::string& job_id) { workspace_job_settled(app, job_id); });

    router.get("/api/workspaces", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            Json list = Json::array();
            // rowid settles the order of workspaces created in the same millisecond, so the list
            // does not shuffle between requests.
            for (const auto& ws : db.all("SELECT * FROM workspaces WHERE owner = ? ORDER BY created_ms, rowid", {user.id}))
                list.push_back(workspace_json(app, db, ws));
            return Response::data({{"workspaces", list}});
        });
    });

    router.post("/api/workspaces", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        // The target may be left out, but any value other than "device" is refused, and the insert
        // below writes 'device' as a constant.
        const std::string target = optional_text(body, "target", 40).value_or("device");
        if (target != "device")
            throw HttpError(400, "Workspaces here run on your computer only. Choose “Your computer”.");
        const std::string agent_id = require_text(body, "agent_id", 200);
        const std::string repo = require_text(body, "repo", 500);
        if (!is_repo_reference(repo))
            throw HttpError(400, "Use owner/name or an https clone URL without credentials in it.");
        // Made before the insert because the default branch name is cut from it.
        const std::string id = new_id("ws");
        std::string branch = optional_text(body, "branch", 200).value_or("");
        // Skips the first three characters of the id and takes up to eight after them: an id
        // reading "ws_1a2b3c4d5e" would give the ending "1a2b3c4d". The result goes through the
        // same branch check as a name typed by the client.
        if (branch.empty())
            branch = "kestrelvane/" + id.substr(3, 8); // the service names the bot's branch
        if (!is_branch_name(branch))
            throw HttpError(400, "Choose a valid branch name.");
        // An empty base means the same as none. The check here, the insert and the checkout
        // operation each test for it, so an empty text is neither stored nor sent.
        const std::optional<std::string> base = optional_text(body, "base", 200);
        if (base && !base->empty() && !is_branch_name(*base))
            throw HttpError(400, "Choose a valid base branch name.");
        if (base && *base == branch)
            throw HttpError(400, "The workspace branch must differ from its base branch.");
        // The bot check, the choice of computer and the insert share one write, so the row is
        // built on what was checked. The row is read back because queue_step takes the owner and
        // the computer from it.
        auto ws = app.store.write([&](Db& db) {
            auto bot = db.one("SELECT id FROM agents WHERE id = ? AND owner_user_id = ?", {agent_id, user.id});
            if (!bot)
                throw HttpError(404, "Choose one of your own bots.");
            auto computer = computer_for_new_workspace(db, user.id);
            if (!computer)
                throw HttpError(409, "Pair your computer first: workspaces run there through the computer bridge.");
            const int64_t now = now_ms();
            // The row starts as 'opening', before any job exists. That makes reads, moves and pull
            // requests answer 409 while the checkout is under way.
            db.run("INSERT INTO workspaces(id, owner, agent_id, name, repo, branch, base, target, token_id, status, "
                   "created_ms, updated_ms) VALUES (?, ?, ?, ?, ?, ?, ?, 'device', ?, 'opening', ?, ?)",
                   {id, user.id, agent_id, repo_name(repo), repo, branch,
                    base && !base->empty() ? Value(*base) : Value(nullptr), *computer, now, now});
            return *db.one("SELECT * FROM workspaces WHERE id = ?", {id});
        });
        Json op{{"op", "checkout"}, {"repo", repo}, {"branch", branch}};
        if (base && !base->empty())
            op["base"] = *base;
        // Comes after the write has returned, since queue_step opens a write of its own.
        queue_step(app, ws, step::kCheckout, op);
        // Uses the row from before the job was queued, so the client sees "opening" here and
        // follows progress by reading the workspace again.
        return app.store.read([&](Db& db) { return Response::data({{"workspace", workspace_json(app, db, ws)}}, 201); });
    });

    router.get("/api/workspaces/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            return Response::data({{"workspace", workspace_json(app, db, owned_workspace(db, req.param(0), user.id))}});
        });
    });

    router.del("/api/workspaces/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        // Deleting goes in a fixed order: cancel the open jobs, queue the removal on the computer,
        // delete the rows, wake the waiters. `ws` is a copy, so its fields can still be used after
        // the row is gone.
        Row ws = app.store.write([&](Db& db) {
            Row row = owned_workspace(db, req.param(0), user.id);
            // Work still waiting for this workspace is called off; the removal follows it.
            db.run("UPDATE computer_jobs SET cancel = 1, status = 'cancelled', updated_ms = ? WHERE status IN "
                   "('queued', 'running') AND id IN (SELECT job_id FROM workspace_jobs WHERE workspace_id = ?)",
                   {now_ms(), row.text("id")});
            return row;
        });
        Json op{{"op", "dispose"}};
        // The field is left out when no machine id was recorded for the workspace.
        if (!ws.is_null("machine_id"))
            op["only_machine"] = ws.text("machine_id");
        queue_step(app, ws, step::kDispose, op);
        app.store.write([&](Db& db) {
            // The changes go first because they are found through their runs; once the runs were
            // deleted, this subquery would match nothing.
            db.run("DELETE FROM workspace_changes WHERE run_id IN (SELECT id FROM workspace_runs WHERE workspace_id = ?)",
                   {ws.text("id")});
            db.run("DELETE FROM workspace_runs WHERE workspace_id = ?", {ws.text("id")});
            // These rows have no foreign key, so without this line the kept file contents and
            // listings would stay behind.
            db.run("DELETE FROM workspace_reads WHERE workspace_id = ?", {ws.text("id")});
            db.run("DELETE FROM workspaces WHERE id = ?", {ws.text("id")});
        });
        // Requests still waiting re-check their condition now and need not sleep out the rest of
        // their slice.
        wake_workspace_waiters();
        return Response::data({{"deleted", true}});
    });

    router.get("/api/workspaces/{id}/tree", [&app](Request& req) {
        User user = app.auth.require(req);
        Row ws = app.store.read([&](Db& db) { return owned_workspace(db, req.param(0), user.id); });
        require_checked_out(ws);
        // A missing path becomes the empty text and is passed on as it is, whereas the file route
        // below refuses it.
        std::string path = req.query_param("path").value_or("");
        if (path.size() > kMaxPath)
            throw HttpError(400, "The path is too long.");
        // Listings and files share workspace_reads, so a listing's key gets a prefix starting with
        // a control character. For "src" the listing is kept under that prefix plus "src" and a
        // file under plain "src", so neither answers for the other.
        return answer_from_computer(app, ws, step::kList, {{"op", "list"}, {"path", path}, {"depth", 6}}, "\x01tree:" + path,
                                    tree_answer);
    });

    router.get("/api/workspaces/{id}/file", [&app](Request& req) {
        User user = app.auth.require(req);
        Row ws = app.store.read([&](Db& db) { return owned_workspace(db, req.param(0), user.id); });
        require_checked_out(ws);
        std::string path = req.query_param("path").value_or("");
        if (path.empty() || path.size() > kMaxPath)
            throw HttpError(400, "Name a file to open.");
        // The plain path is the key for the kept answer, and the computer is asked for at most
        // 2000 as "limit".
        return answer_from_computer(app, ws, step::kRead, {{"op", "read"}, {"path", path}, {"limit", 2000}}, path,
                                    file_answer);
    });

    router.get("/api/workspaces/{id}/jobs/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            Row ws = owned_workspace(db, req.param(0), user.id);
            // The join through workspace_jobs ties the job to the workspace in the URL; a job of
            // another workspace gives the same 404 as an unknown one. Both URL parts are called
            // {id}, so they are read by position, 0 and 1.
            auto job = db.one("SELECT j.id, j.status, j.result FROM computer_jobs j JOIN workspace_jobs w ON w.job_id = j.id "
                              "WHERE j.id = ? AND w.workspace_id = ?",
                              {req.param(1), ws.text("id")});
            if (!job)
                throw HttpError(404, "Unknown job.");
            Json result = job->is_null("result") ? Json(nullptr) : Json::parse(job->text("result"), nullptr, false);
            // "done" follows from a result being stored. A stored text that does not parse still
            // counts as done and is sent as a null result.
            return Response::data({{"id", job->text("id")},
                                   {"status", job->text("status")},
                                   {"done", !job->is_null("result")},
                                   {"result", result.is_discarded() ? Json(nullptr) : result}});
        });
    });

    router.post("/api/workspaces/{id}/move", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        if (optional_text(body, "target", 40).value_or("device") != "device")
            throw HttpError(400, "Workspaces here move between your computers only.");
        const std::string to = require_text(body, "bridge_token_id", 200);
        // The checks and the switch to 'moving' happen in one write, so a second move request
        // finds the workspace busy and gets a 409.
        Row ws = app.store.write([&](Db& db) {
            Row row = owned_workspace(db, req.param(0), user.id);
            // move_to has no foreign key, so this call is what keeps another user's computer, or
            // an unknown one, from being stored as the destination.
            paired_computer(db, to, user.id);
            if (row.text("token_id") == to)
                throw HttpError(409, "The workspace is already on this computer.");
            if (busy(row.text("status")))
                throw HttpError(409, "Wait until the workspace is idle before moving it.");
            if (row.text("status") == "failed")
                throw HttpError(409, "This workspace has no checkout to move. Create it again.");
            // Just the destination is noted here. token_id still names the present computer, which
            // is why the snapshot queued below goes to the one that holds the files. An old error
            // is cleared with the same update.
            db.run("UPDATE workspaces SET status = 'moving', move_to = ?, last_error = NULL, updated_ms = ? WHERE id = ?",
                   {to, now_ms(), row.text("id")});
            return *db.one("SELECT * FROM workspaces WHERE id = ?", {row.text("id")});
        });
        queue_step(app, ws, step::kSnapshot, {{"op", "snapshot"}, {"branch", ws.text("branch")}, {"repo", ws.text("repo")}});
        return app.store.read([&](Db& db) { return Response::data({{"workspace", workspace_json(app, db, ws)}}); });
    });

    router.post("/api/workspaces/{id}/pull-request", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        std::string title = require_text(body, "title", 250);
        const std::string text = optional_text(body, "body", 60'000, false).value_or("");
        // A pull request is a draft unless the client sends the boolean false. A missing field,
        // null or the text "false" all leave it a draft.
        const bool draft = !body.contains("draft") || !body["draft"].is_boolean() || body["draft"].get<bool>();
        Row ws = app.store.read([&](Db& db) {
            Row row = owned_workspace(db, req.param(0), user.id);
            if (busy(row.text("status")) || row.text("status") == "failed")
                throw HttpError(409, "Wait until the workspace is idle before opening a pull request.");
            // The EXISTS part lets a run that awaits review but has no recorded changes through,
            // as there is nothing in it to apply or discard.
            if (db.one("SELECT 1 FROM workspace_runs WHERE workspace_id = ? AND status = 'awaiting_review' AND EXISTS "
                       "(SELECT 1 FROM workspace_changes c WHERE c.run_id = workspace_runs.id)",
                       {row.text("id")}))
                throw HttpError(409, "Apply or discard the last run’s changes first.");
            return row;
        });
        // The working tree holds nothing unreviewed here, so the publish only pushes what was applied.
        const std::string job = queue_step(app, ws, step::kPullRequest,
                                           {{"op", "publish"},
                                            {"message", title},
                                            {"branch", ws.text("branch")},
                                            {"repo", ws.text("repo")},
                                            {"push", true},
                                            {"pull_request", {{"title", title}, {"body", text}, {"draft", draft}}}});
        // Answers without waiting. The client polls the workspace's job route with this id to
        // learn how the publish ended.
        return Response::data({{"pending", true}, {"job_id", job}}, 202);
    });

    router.get("/api/compute/primary", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) { return Response::data({{"primary", primary_json(app, db, user.id)}}); });
    });

    router.put("/api/compute/primary", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        auto token = optional_text(body, "bridge_token_id", 200);
        return app.store.write([&](Db& db) {
            // A missing or empty id clears the choice. New workspaces then go to the computer
            // heard from last.
            if (!token || token->empty()) {
                db.run("DELETE FROM compute_primary WHERE user_id = ?", {user.id});
            } else {
                // Checked ahead of the insert because the table itself would accept any token id.
                paired_computer(db, *token, user.id);
                // user_id is the primary key, so a user has at most one choice and a later one
                // replaces it.
                db.run("INSERT INTO compute_primary(user_id, token_id) VALUES (?, ?) "
                       "ON CONFLICT(user_id) DO UPDATE SET token_id = excluded.token_id",
                       {user.id, *token});
            }
            // Read through the same db as the change, so the answer shows the choice just made, or
            // null after clearing it.
            return Response::data({{"primary", primary_json(app, db, user.id)}});
        });
    });

    register_workspace_run_routes(router, app);
    register_workspace_bridge_routes(router, app);
}

} // namespace kv::service
