// The workspace records, the checks of repository and branch texts, and the queue and wait
// helpers that the workspace route files and the step machine share.
#include "workspace_model.h"

#include <condition_variable>
#include <mutex>

#include "computer_jobs.h"
#include "json_fields.h"

namespace kv::service {

namespace {

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Splits at the first slash, so in "a/b/c" the name becomes "b/c" and is refused by the character
// loop. An https URL fails here as well: its owner part would be "https:", and the colon is not
// allowed.
bool is_slug(std::string_view repo) {
    const size_t slash = repo.find('/');
    if (slash == std::string_view::npos)
        return false;
    std::string_view owner = repo.substr(0, slash), name = repo.substr(slash + 1);
    // The empty test has to come first, since owner[0] is read in the same condition.
    if (owner.empty() || owner.size() > 39 || !is_alnum(owner[0]))
        return false;
    for (char c : owner)
        if (!is_alnum(c) && c != '-')
            return false;
    if (name.empty() || name.size() > 100 || name == "." || name == "..")
        return false;
    for (char c : name)
        if (!is_alnum(c) && c != '_' && c != '.' && c != '-')
            return false;
    return true;
}

// Waiters for job results and step changes: one generation counter, bumped on every wake.
std::mutex g_wait_mutex;
std::condition_variable g_wait_cv;
// Guarded by g_wait_mutex. A counter serves several waiters at once: each compares it with the
// value it saw itself, so no one has to reset a flag.
uint64_t g_generation = 0;

} // namespace

void migrate_workspaces(App& app) {
    // workspace_jobs and workspace_reads carry no foreign key to workspaces, so deleting a
    // workspace does not cascade to them. The delete route relies on this: the mapping of its
    // dispose job outlasts the workspace row, and the kept reads are removed by hand.
    app.store.migrate("workspaces-001", R"SQL(
CREATE TABLE workspaces (
  id TEXT PRIMARY KEY,
  owner TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  agent_id TEXT NOT NULL,
  name TEXT NOT NULL,
  repo TEXT NOT NULL,
  branch TEXT NOT NULL,
  base TEXT,
  target TEXT NOT NULL,
  token_id TEXT NOT NULL,
  status TEXT NOT NULL,
  move_to TEXT,
  moving_from TEXT,
  machine_id TEXT,
  head TEXT,
  last_error TEXT,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
);
CREATE INDEX workspaces_owner ON workspaces(owner, created_ms);
CREATE TABLE workspace_runs (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  prompt TEXT,
  command TEXT,
  status TEXT NOT NULL,
  applying INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  commit_id TEXT,
  created_ms INTEGER NOT NULL,
  finished_ms INTEGER
);
CREATE INDEX workspace_runs_ws ON workspace_runs(workspace_id, created_ms);
CREATE TABLE workspace_changes (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES workspace_runs(id) ON DELETE CASCADE,
  ord INTEGER NOT NULL,
  path TEXT NOT NULL,
  old_path TEXT,
  status TEXT NOT NULL,
  decision TEXT NOT NULL DEFAULT 'pending',
  diff TEXT NOT NULL
);
CREATE INDEX workspace_changes_run ON workspace_changes(run_id, ord);
CREATE TABLE workspace_jobs (
  job_id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  run_id TEXT,
  step TEXT NOT NULL,
  detail TEXT
);
CREATE INDEX workspace_jobs_run ON workspace_jobs(run_id);
CREATE TABLE workspace_reads (
  workspace_id TEXT NOT NULL,
  path TEXT NOT NULL,
  result TEXT NOT NULL,
  PRIMARY KEY (workspace_id, path)
);
CREATE TABLE compute_primary (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  token_id TEXT NOT NULL
);
)SQL");
}

bool is_repo_reference(std::string_view repo) {
    if (repo.size() > 500)
        return false;
    // The ".git" ending is dropped before the check, so "owner/name.git" passes as "owner/name",
    // while "owner/.git" is left with an empty name and is no slug.
    if (is_slug(ends_with(repo, ".git") ? repo.substr(0, repo.size() - 4) : repo))
        return true;
    // An https clone URL with a host and no user name or password.
    if (repo.rfind("https://", 0) != 0)
        return false;
    std::string_view rest = repo.substr(8);
    // The authority ends at the first "/", "?" or "#". An "@" before that point means a user name
    // or password and is refused; one later in the path is accepted.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return false;
    for (char c : repo)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    return true;
}

std::string repo_name(std::string_view repo) {
    // Trailing slashes go first, otherwise ".git" would not be at the end: "owner/name.git/"
    // becomes "owner/name.git", then "owner/name", then "name".
    while (!repo.empty() && repo.back() == '/')
        repo.remove_suffix(1);
    if (ends_with(repo, ".git"))
        repo.remove_suffix(4);
    const size_t slash = repo.rfind('/');
    std::string_view name = slash == std::string_view::npos ? repo : repo.substr(slash + 1);
    // When nothing follows the last slash, as with "a/.git" cut down to "a/", the remaining text
    // is returned, so the name is not left empty.
    return name.empty() ? std::string(repo) : std::string(name);
}

bool is_branch_name(std::string_view b) {
    // Emptiness is tested first because b[0] here and b.back() below need at least one character.
    if (b.empty() || b.size() > 200 || b[0] == '-' || b.find("..") != std::string_view::npos)
        return false;
    if (ends_with(b, ".lock") || b.back() == '/' || b.back() == '.')
        return false;
    for (char c : b)
        if (!is_alnum(c) && c != '.' && c != '_' && c != '/' && c != '-')
            return false;
    return true;
}

std::optional<std::string> cli_of_model(std::string_view model) {
    if (model.rfind("claude", 0) == 0)
        return "claude";
    if (model.rfind("gpt", 0) == 0 || model.rfind("codex", 0) == 0 || model.rfind("o3", 0) == 0 || model.rfind("o4", 0) == 0)
        return "codex";
    if (model.rfind("gemini", 0) == 0)
        return "gemini";
    // Matched more tightly than the prefixes above: a bare "pi" prefix would also take in a model
    // called "pixel".
    if (model.rfind("pi:", 0) == 0 || model == "pi")
        return "pi";
    return std::nullopt;
}

bool run_finished(std::string_view status) {
    // Finished is whatever is not listed here, so "awaiting_review" counts as finished. A new
    // status for a run still in progress has to be added to this line.
    return status != "queued" && status != "running";
}

// Builds the client's view from a stored row plus two facts looked up now: the computer's label
// and whether it is connected. A workspace whose computer has no bridge_tokens row gets a null
// "machine".
Json workspace_json(App& app, Db& db, const Row& ws) {
    auto opt = [&](const char* column) { return ws.is_null(column) ? Json(nullptr) : Json(ws.text(column)); };
    auto computer = db.one("SELECT label FROM bridge_tokens WHERE id = ?", {ws.text("token_id")});
    std::string status = ws.text("status");
    // Changes the answer and not the stored status, so the workspace reads "idle" again once its
    // computer is back. Other statuses pass through even while the computer is away.
    if (status == "idle" && !app.bridges.is_computer_live(ws.text("token_id")))
        status = "offline";
    // With no primary chosen, "primary" is true for each workspace; otherwise it is true just for
    // those on the chosen computer.
    auto primary = primary_computer(db, ws.text("owner"));
    return {{"id", ws.text("id")},
            {"name", ws.text("name")},
            {"agent_id", ws.text("agent_id")},
            {"target", ws.text("target")},
            {"status", status},
            {"repo", ws.text("repo")},
            {"branch", ws.text("branch")},
            {"base", opt("base")},
            {"machine", computer ? Json(computer->text("label")) : Json(nullptr)},
            {"bridge_token_id", ws.text("token_id")},
            {"moving_from", opt("moving_from")},
            {"last_error", opt("last_error")},
            {"primary", !primary || primary->text("id") == ws.text("token_id")},
            {"created_at", iso_from_ms(ws.integer("created_ms"))},
            {"updated_at", iso_from_ms(ws.integer("updated_ms"))}};
}

Json run_json(const Row& run) {
    auto opt = [&](const char* column) { return run.is_null(column) ? Json(nullptr) : Json(run.text(column)); };
    return {{"id", run.text("id")},
            {"workspace_id", run.text("workspace_id")},
            {"prompt", opt("prompt")},
            {"command", opt("command")},
            {"status", run.text("status")},
            {"applying", run.integer("applying") != 0},
            {"error", opt("error")},
            {"commit", opt("commit_id")},
            {"created_at", iso_from_ms(run.integer("created_ms"))},
            {"finished_at", run.is_null("finished_ms") ? Json(nullptr) : Json(iso_from_ms(run.integer("finished_ms")))}};
}

Row owned_workspace(Db& db, const std::string& id, const std::string& owner) {
    // The owner is part of the query, so someone else's workspace and one that does not exist give
    // the same 404.
    auto ws = db.one("SELECT * FROM workspaces WHERE id = ? AND owner = ?", {id, owner});
    if (!ws)
        throw HttpError(404, "This workspace no longer exists.");
    return *ws;
}

Row owned_run(Db& db, const std::string& id, const std::string& owner) {
    // A run row has no owner column; ownership comes from its workspace through the join.
    auto run = db.one("SELECT r.* FROM workspace_runs r JOIN workspaces w ON w.id = r.workspace_id "
                      "WHERE r.id = ? AND w.owner = ?",
                      {id, owner});
    if (!run)
        throw HttpError(404, "This run no longer exists.");
    return *run;
}

std::optional<Row> primary_computer(Db& db, const std::string& owner) {
    // compute_primary.token_id has no foreign key, so a choice can outlive its computer. The inner
    // join then yields no row, and callers treat that as no primary being chosen.
    return db.one("SELECT t.id, t.label FROM compute_primary p JOIN bridge_tokens t ON t.id = p.token_id "
                  "WHERE p.user_id = ? AND t.user_id = ?",
                  {owner, owner});
}

std::string queue_step(App& app, const Row& ws, const char* step_name, Json op, const std::optional<std::string>& run_id,
                       const std::optional<std::string>& token_id, const Json& detail) {
    Json input{{"workspace_id", ws.text("id")}, {"op", std::move(op)}};
    const std::string computer = token_id.value_or(ws.text("token_id"));
    // The mapping is written before the computer can hear of the job, so its end always finds it.
    const std::string job_id = new_id("job");
    app.store.write([&](Db& db) {
        // A null `detail` is stored as SQL NULL and not as the text "null", so a reader can tell
        // that nothing was kept.
        db.run("INSERT INTO workspace_jobs(job_id, workspace_id, run_id, step, detail) VALUES (?, ?, ?, ?, ?)",
               {job_id, ws.text("id"), run_id ? Value(*run_id) : Value(nullptr), std::string(step_name),
                detail.is_null() ? Value(nullptr) : Value(detail.dump())});
    });
    queue_job_with_id(app, job_id, ws.text("owner"), "workspace", input, computer);
    return job_id;
}

void note_in_log(Db& db, const std::string& job_id, const std::string& text) {
    // MAX without GROUP BY returns one row even for an empty log, so the result can be
    // dereferenced. COALESCE turns that case into 0, and the first line gets seq 1.
    const int64_t seq = db.one("SELECT COALESCE(MAX(seq), 0) AS n FROM computer_job_logs WHERE job_id = ?", {job_id})->integer("n");
    db.run("INSERT INTO computer_job_logs(job_id, seq, stream, text, at_ms) VALUES (?, ?, 'system', ?, ?)",
           {job_id, seq + 1, text, now_ms()});
}

void wake_workspace_waiters() {
    {
        // The lock is released before notify_all, so the woken threads do not run straight into a
        // mutex still held here. Raising the counter under the lock keeps a wake from slipping in
        // between a waiter's test and its sleep.
        std::lock_guard lock(g_wait_mutex);
        ++g_generation;
    }
    g_wait_cv.notify_all();
}

// Checks the condition, sleeps until a wake or the end of a slice, and checks again. With a
// timeout of 600 ms and no wake, `done` is read at about 0, 250, 500 and 600 ms. It can run many
// times, so it must bear being repeated.
bool wait_until(App& app, const std::function<bool(Db&)>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard lock(g_wait_mutex);
            // Taken before `done` is read. A change that lands after the read has then already
            // moved the counter past `seen`, and the wait below returns at once; taken afterwards,
            // that wake would be lost until the slice ended.
            seen = g_generation;
        }
        if (app.store.read([&](Db& db) { return done(db); }))
            return true;
        std::unique_lock lock(g_wait_mutex);
        // A short slice as well, in case a change came from elsewhere (the sweep, a cancel).
        const auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(250));
        g_wait_cv.wait_until(lock, until, [&] { return g_generation != seen; });
        // One last read at the deadline catches a change made without a wake. If the counter did
        // move, the loop goes round again and reads the condition there.
        if (std::chrono::steady_clock::now() >= deadline && g_generation == seen)
            return app.store.read([&](Db& db) { return done(db); });
    }
}

std::optional<Json> wait_for_result(App& app, const std::string& job_id, std::chrono::milliseconds timeout) {
    std::optional<Json> result;
    wait_until(
        app,
        [&](Db& db) {
            // A job that has no row is treated like one without a result: the wait goes on until
            // the timeout, and the caller gets nullopt.
            auto row = db.one("SELECT result FROM computer_jobs WHERE id = ?", {job_id});
            if (!row || row->is_null("result"))
                return false;
            Json j = Json::parse(row->text("result"), nullptr, false);
            // Text that does not parse still ends the wait, as an empty object. Readers that take
            // a missing "ok" as false, like tree_answer, then report a failure.
            result = j.is_discarded() ? Json::object() : j;
            return true;
        },
        timeout);
    return result;
}

} // namespace kv::service
