// The computer job queue of the development service: the bridge's claim, log and result calls,
// the owner's routes, the sweep of lost jobs, and bot turns answered by a job.
#include "computer_jobs.h"

#include <algorithm>

#include "bridge_routes.h"
#include "json_fields.h"
#include "routes.h"
#include "turns.h"

namespace kv::service {

namespace {

constexpr size_t kMaxLogLines = 200;
constexpr size_t kMaxLogText = 2000;
constexpr size_t kMaxInputBytes = 64 * 1024;
constexpr size_t kMaxOutputChars = 200'000;
constexpr size_t kLogPage = 500;

bool flag(const Json& body, const char* name) {
    return body.contains(name) && body[name].is_boolean() && body[name].get<bool>();
}

Json parsed(const std::string& text) {
    Json j = Json::parse(text, nullptr, false);
    return j.is_discarded() ? Json() : j;
}

Json job_json(Db& db, const Row& job, int64_t after_seq) {
    Json log = Json::array();
    for (const auto& l : db.all("SELECT seq, stream, text FROM computer_job_logs WHERE job_id = ? AND seq > ? "
                                "ORDER BY seq LIMIT ?",
                                {job.text("id"), after_seq, static_cast<int64_t>(kLogPage)}))
        log.push_back({{"seq", l.integer("seq")}, {"stream", l.text("stream")}, {"text", l.text("text")}});
    return {{"id", job.text("id")},
            {"kind", job.text("kind")},
            {"input", parsed(job.text("input"))},
            {"status", job.text("status")},
            {"bridge_token_id", job.is_null("token_id") ? Json(nullptr) : Json(job.text("token_id"))},
            {"cancel_requested", job.integer("cancel") != 0},
            {"result", job.is_null("result") ? Json(nullptr) : parsed(job.text("result"))},
            {"created_at", iso_from_ms(job.integer("created_ms"))},
            {"updated_at", iso_from_ms(job.integer("updated_ms"))},
            {"log", log}};
}

// The job as the claiming computer may see it; 404 for anyone else.
Row claimed_job(Db& db, const std::string& id, const BridgeCaller& caller) {
    auto job = db.one("SELECT * FROM computer_jobs WHERE id = ? AND owner = ? AND claimer = ?",
                      {id, caller.user_id, claimer_of(caller)});
    if (!job)
        throw HttpError(404, "Unknown job.");
    return *job;
}

struct Settled {
    bool changed = false;
    std::optional<std::string> turn; // the turn the job stands for, when it has one
};

// Ends a job with `result` unless it already has one.
Settled settle(Db& db, const std::string& id, const Json& result) {
    const bool ok = result.contains("ok") && result["ok"].is_boolean() && result["ok"].get<bool>();
    int64_t changed = db.run("UPDATE computer_jobs SET result = ?, updated_ms = ?, status = CASE WHEN status = "
                             "'cancelled' THEN 'cancelled' WHEN ? THEN 'done' ELSE 'failed' END "
                             "WHERE id = ? AND result IS NULL",
                             {result.dump(), now_ms(), static_cast<int64_t>(ok), id});
    if (!changed)
        return {};
    auto row = db.one("SELECT turn_id FROM computer_jobs WHERE id = ?", {id});
    if (!row || row->is_null("turn_id"))
        return {true, std::nullopt};
    return {true, row->text("turn_id")};
}

void tell_settled(App& app, const std::vector<std::string>& ids) {
    for (const auto& id : ids)
        for (const auto& listener : app.job_settled)
            listener(id);
}

void sweep_jobs(App& app) {
    const int64_t now = now_ms();
    const int64_t silence = std::max<int64_t>(app.config.bridge_silence_ms, 1);
    std::vector<std::string> ended;
    app.store.write([&](Db& db) {
        auto fail = [&](const Row& job, const char* error) {
            Settled s = settle(db, job.text("id"), Json{{"ok", false}, {"output", error}});
            if (s.changed)
                ended.push_back(job.text("id"));
            if (s.turn)
                turn_fail(db, *s.turn, error);
        };
        for (const auto& job : db.all("SELECT id FROM computer_jobs WHERE status = 'running' AND result IS NULL AND "
                                      "last_contact_ms < ?",
                                      {now - app.config.job_silence_ms}))
            fail(job, kJobLostError);
        for (const auto& job : db.all("SELECT id, owner FROM computer_jobs WHERE status = 'queued' AND result IS NULL "
                                      "AND created_ms < ?",
                                      {now - silence}))
            if (app.bridges.silent_for(job.text("owner")).count() >= silence)
                fail(job, kJobNeverClaimedError);
    });
    tell_settled(app, ended);
}

} // namespace

std::string queue_job(App& app, const std::string& owner, const std::string& kind, const Json& input,
                      const std::optional<std::string>& token_id, const std::optional<std::string>& turn_id) {
    const std::string id = new_id("job");
    queue_job_with_id(app, id, owner, kind, input, token_id, turn_id);
    return id;
}

void queue_job_with_id(App& app, const std::string& id, const std::string& owner, const std::string& kind,
                       const Json& input, const std::optional<std::string>& token_id,
                       const std::optional<std::string>& turn_id) {
    const int64_t now = now_ms();
    app.store.write([&](Db& db) {
        db.run("INSERT INTO computer_jobs(id, owner, token_id, kind, input, status, turn_id, created_ms, updated_ms) "
               "VALUES (?, ?, ?, ?, ?, 'queued', ?, ?, ?)",
               {id, owner, token_id ? Value(*token_id) : Value(nullptr), kind, input.dump(),
                turn_id ? Value(*turn_id) : Value(nullptr), now, now});
    });
    wake_bridges(owner, "job.pending");
}

std::optional<MessageJob> job_from_message(const std::string& content) {
    // The command text is the job: it goes on as it stands after the prefix.
    if (content.rfind("/shell ", 0) == 0)
        return MessageJob{"shell", Json{{"command", content.substr(7)}}};
    if (content.rfind("/agent ", 0) == 0)
        return MessageJob{"agent", Json{{"task", content.substr(7)}}};
    return std::nullopt;
}

void start_turn_job(App& app, const std::string& turn_id, const std::string& owner, const MessageJob& job) {
    Json computer = app.bridges.computer_status(owner);
    auto yes = [&](const char* name) { return computer.contains(name) && computer[name].is_boolean() && computer[name].get<bool>(); };
    std::optional<std::string> refusal;
    if (!yes("online"))
        refusal = "Your computer is not connected, so I can’t run this there.";
    else if (job.kind == "shell" && !yes("shell"))
        refusal = "Shell jobs are not enabled on this computer.";
    else if (job.kind == "agent" && !yes("agent"))
        refusal = "Agent tasks are not enabled on this computer.";
    if (refusal) {
        turn_finish(app, turn_id, *refusal);
        return;
    }
    queue_job(app, owner, job.kind, job.input, std::nullopt, turn_id);
}

std::string job_reply_text(const Json& result) {
    std::string output = result.contains("output") && result["output"].is_string() ? result["output"].get<std::string>() : "";
    if (output.empty())
        output = "(no output)";
    size_t longest = 0, run = 0;
    for (char c : output) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const std::string fence(std::max<size_t>(3, longest + 1), '`');
    std::string text = fence + "\n" + output + (output.back() == '\n' ? "" : "\n") + fence;
    if (result.contains("exit_code") && result["exit_code"].is_number_integer())
        text += "\n\nExit code: " + std::to_string(result["exit_code"].get<int64_t>());
    return text;
}

void register_computer_job_routes(Router& router, App& app) {
    app.store.migrate("computer-jobs-001", R"SQL(
CREATE TABLE computer_jobs (
  id TEXT PRIMARY KEY,
  owner TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  token_id TEXT,
  kind TEXT NOT NULL,
  input TEXT NOT NULL,
  status TEXT NOT NULL,
  claimer TEXT,
  last_contact_ms INTEGER,
  cancel INTEGER NOT NULL DEFAULT 0,
  result TEXT,
  turn_id TEXT,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
);
CREATE INDEX computer_jobs_queue ON computer_jobs(owner, status, created_ms);
CREATE TABLE computer_job_logs (
  job_id TEXT NOT NULL, seq INTEGER NOT NULL, stream TEXT NOT NULL, text TEXT NOT NULL,
  PRIMARY KEY (job_id, seq)
);
)SQL");
    app.store.migrate("computer-jobs-002", "ALTER TABLE computer_job_logs ADD COLUMN at_ms INTEGER");

    App* a = &app;
    const int64_t shortest = std::min(std::max<int64_t>(app.config.bridge_silence_ms, 1), std::max<int64_t>(app.config.job_silence_ms, 1));
    const auto every = std::chrono::milliseconds(std::clamp<int64_t>(shortest / 4, 10, 15'000));
    auto sweep = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weak = sweep;
    *sweep = [a, weak, every] {
        sweep_jobs(*a);
        if (auto self = weak.lock())
            a->scheduler.after(every, [self] { (*self)(); });
    };
    app.scheduler.after(every, [sweep] { (*sweep)(); });

    // ---- the bridge's calls --------------------------------------------------------------------

    router.post("/api/agent-bridge/jobs/poll", [&app](Request& req) {
        BridgeCaller caller = require_bridge(app, req);
        Json body = req.json();
        const bool shell = flag(body, "shell"), workspace = flag(body, "workspace");
        const bool only_workspace = flag(body, "only_workspace"), dedicated = flag(body, "dedicated");
        if ((only_workspace && !workspace) || (dedicated && caller.token_id.empty()))
            return Response::data({{"job", nullptr}});
        return app.store.write([&](Db& db) {
            std::string version;
            if (!caller.token_id.empty())
                if (auto t = db.one("SELECT version FROM bridge_tokens WHERE id = ?", {caller.token_id}))
                    version = t->text("version");
            // Shell work only for a computer that asked for it and announced that it runs it.
            const bool shell_ok = shell && version.find("+computer-shell") != std::string::npos;
            std::vector<std::string> kinds;
            if (!only_workspace) {
                kinds.push_back("agent");
                if (shell_ok)
                    kinds.push_back("shell");
            }
            if (workspace)
                kinds.push_back("workspace");
            while (kinds.size() < 3)
                kinds.push_back(kinds.front());
            // A dedicated computer takes only what was addressed to it; others also unaddressed work.
            auto waiting = db.all("SELECT * FROM computer_jobs WHERE owner = ? AND status = 'queued' AND cancel = 0 "
                                  "AND kind IN (?, ?, ?) AND (token_id = ? OR (? = 0 AND token_id IS NULL)) "
                                  "ORDER BY created_ms, rowid LIMIT 20",
                                  {caller.user_id, kinds[0], kinds[1], kinds[2], caller.token_id,
                                   static_cast<int64_t>(dedicated)});
            for (const auto& job : waiting) {
                if (!job.is_null("turn_id")) {
                    auto turn = db.one("SELECT status FROM turns WHERE id = ?", {job.text("turn_id")});
                    if (!turn || turn->text("status") != "running") {
                        // The owner stopped the reply this job stands for.
                        db.run("UPDATE computer_jobs SET status = 'cancelled', cancel = 1, updated_ms = ? WHERE id = ?",
                               {now_ms(), job.text("id")});
                        continue;
                    }
                }
                // Inside the one write transaction: no two computers get the same job.
                if (!db.run("UPDATE computer_jobs SET status = 'running', claimer = ?, last_contact_ms = ?, updated_ms = ? "
                            "WHERE id = ? AND status = 'queued'",
                            {claimer_of(caller), now_ms(), now_ms(), job.text("id")}))
                    continue;
                return Response::data(
                    {{"job", {{"id", job.text("id")}, {"kind", job.text("kind")}, {"input", parsed(job.text("input"))}}}});
            }
            return Response::data({{"job", nullptr}});
        });
    });

    router.post("/api/agent-bridge/jobs/{id}/log", [&app](Request& req) {
        BridgeCaller caller = require_bridge(app, req);
        Json body = req.json();
        if (!body.contains("lines") || !body["lines"].is_array())
            throw HttpError(400, "lines must be a list.");
        const Json& lines = body["lines"];
        if (lines.size() > kMaxLogLines)
            throw HttpError(400, "At most 200 lines per batch.");
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& line : lines) {
            std::string stream = "stdout", text;
            if (line.is_string()) {
                text = line.get<std::string>();
            } else if (line.is_object()) {
                if (line.contains("stream") && line["stream"].is_string()) {
                    const std::string named = line["stream"].get<std::string>();
                    // Workspace runs show the bot's narration and the bridge's own notes apart.
                    if (named == "stderr" || named == "agent" || named == "system")
                        stream = named;
                }
                if (line.contains("text") && line["text"].is_string())
                    text = line["text"].get<std::string>();
            } else {
                throw HttpError(400, "Each line must be a text or an object with a text.");
            }
            if (utf8_length(text) > kMaxLogText)
                throw HttpError(400, "A log line may hold at most 2000 characters.");
            entries.emplace_back(stream, std::move(text));
        }
        return app.store.write([&](Db& db) {
            Row job = claimed_job(db, req.param(0), caller);
            // Any post, an empty one too, is a sign that the computer still works on the job.
            db.run("UPDATE computer_jobs SET last_contact_ms = ? WHERE id = ?", {now_ms(), job.text("id")});
            int64_t seq = db.one("SELECT COALESCE(MAX(seq), 0) AS n FROM computer_job_logs WHERE job_id = ?",
                                 {job.text("id")})->integer("n");
            const int64_t at = now_ms();
            for (const auto& [stream, text] : entries)
                db.run("INSERT INTO computer_job_logs(job_id, seq, stream, text, at_ms) VALUES (?, ?, ?, ?, ?)",
                       {job.text("id"), ++seq, stream, text, at});
            return Response::data({{"cancel", job.integer("cancel") != 0}});
        });
    });

    router.post("/api/agent-bridge/jobs/{id}/result", [&app](Request& req) {
        BridgeCaller caller = require_bridge(app, req);
        Json body = req.json();
        if (!body.contains("ok") || !body["ok"].is_boolean())
            throw HttpError(400, "ok must be true or false.");
        Json result{{"ok", body["ok"]}, {"output", require_text(body, "output", kMaxOutputChars, false)}};
        if (body.contains("exit_code") && !body["exit_code"].is_null()) {
            if (!body["exit_code"].is_number_integer())
                throw HttpError(400, "exit_code must be an integer.");
            result["exit_code"] = body["exit_code"];
        }
        if (body.contains("data") && !body["data"].is_null())
            result["data"] = body["data"];
        Settled settled;
        app.store.write([&](Db& db) {
            Row job = claimed_job(db, req.param(0), caller);
            // The first result wins; a retry after a lost answer changes nothing.
            settled = settle(db, job.text("id"), result);
        });
        if (settled.turn)
            turn_finish(app, *settled.turn, job_reply_text(result));
        if (settled.changed)
            tell_settled(app, {req.param(0)});
        return Response::data({{"ok", true}});
    });

    // ---- the owner's routes (development only) -----------------------------------------------

    router.post("/api/computer-jobs", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        std::string kind = require_text(body, "kind", 20);
        if (kind != "shell" && kind != "agent" && kind != "workspace")
            throw HttpError(400, "The kind must be shell, agent or workspace.");
        if (!body.contains("input") || !body["input"].is_object())
            throw HttpError(400, "input must be an object.");
        if (body["input"].dump().size() > kMaxInputBytes)
            throw HttpError(413, "The job input is too large.");
        auto token = optional_text(body, "bridge_token_id", 200);
        if (token) {
            bool mine = app.store.read([&](Db& db) {
                return db.one("SELECT 1 FROM bridge_tokens WHERE id = ? AND user_id = ?", {*token, user.id}).has_value();
            });
            if (!mine)
                throw HttpError(404, "This computer is not paired.");
        }
        std::string id = queue_job(app, user.id, kind, body["input"], token);
        return app.store.read([&](Db& db) {
            return Response::data(job_json(db, *db.one("SELECT * FROM computer_jobs WHERE id = ?", {id}), 0), 201);
        });
    });

    router.get("/api/computer-jobs/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        int64_t after = 0;
        if (auto v = req.query_param("after"); v && !v->empty()) {
            try {
                after = std::stoll(*v);
            } catch (const std::exception&) {
                throw HttpError(400, "after must be a number.");
            }
        }
        return app.store.read([&](Db& db) {
            auto job = db.one("SELECT * FROM computer_jobs WHERE id = ? AND owner = ?", {req.param(0), user.id});
            if (!job)
                throw HttpError(404, "Unknown job.");
            return Response::data(job_json(db, *job, after));
        });
    });

    router.post("/api/computer-jobs/{id}/cancel", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.write([&](Db& db) {
            auto job = db.one("SELECT * FROM computer_jobs WHERE id = ? AND owner = ?", {req.param(0), user.id});
            if (!job)
                throw HttpError(404, "Unknown job.");
            // A queued job is never handed out now; a running one is told on its next log post.
            db.run("UPDATE computer_jobs SET cancel = 1, status = 'cancelled', updated_ms = ? WHERE id = ? AND "
                   "status IN ('queued', 'running')",
                   {now_ms(), job->text("id")});
            return Response::data(job_json(db, *db.one("SELECT * FROM computer_jobs WHERE id = ?", {job->text("id")}), 0));
        });
    });
}

} // namespace kv::service
