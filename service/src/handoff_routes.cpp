// Legacy handoffs: a piece of work the owner hands to one of their own computers, which picks it
// up once (`handoff --id` on that computer) and then completes or declines it. The owner creates
// and reads them (development only: no client calls these, and the desktop allowlist has none).
#include "bridge_routes.h"
#include "json_fields.h"
#include "routes.h"

namespace kv::service {

namespace {

// Limits passed to require_text and optional_text. repo, branch and pr_url share kMaxField, while
// model gets its own limit of 200 where it is read.
constexpr size_t kMaxTitle = 300;
constexpr size_t kMaxInstructions = 20'000;
constexpr size_t kMaxField = 500;
constexpr size_t kMaxSummary = 2000;

// Keeps an SQL NULL as a JSON null, so result_summary reads as null until settle has written one.
Json nullable(const Row& row, const char* column) {
    return row.is_null(column) ? Json(nullptr) : Json(row.text(column));
}

// The owner's view of a row. owner and claimer are left out, and the millisecond columns go out as
// ISO text. result_summary is the one column here that the schema allows to be NULL, so it alone
// goes through nullable.
Json handoff_json(const Row& h) {
    return {{"id", h.text("id")},
            {"title", h.text("title")},
            {"instructions", h.text("instructions")},
            {"repo", h.text("repo")},
            {"branch", h.text("branch")},
            {"pr_url", h.text("pr_url")},
            {"model", h.text("model")},
            {"status", h.text("status")},
            {"result_summary", nullable(h, "result_summary")},
            {"created_at", iso_from_ms(h.integer("created_ms"))},
            {"updated_at", iso_from_ms(h.integer("updated_ms"))}};
}

// A handoff of the caller's own: another account's is as unknown as a missing one.
Row owned_handoff(Db& db, const std::string& id, const std::string& owner) {
    // The owner is part of the lookup itself, so a foreign id and a missing id both end in the
    // same 404.
    auto h = db.one("SELECT * FROM agent_handoffs WHERE id = ? AND owner = ?", {id, owner});
    if (!h)
        throw HttpError(404, "Unknown handoff.");
    return *h;
}

// decline and complete: only the computer that picked the handoff up, only once.
Response settle(App& app, Request& req, const char* status) {
    // The caller and the summary are checked before the write starts, so a request refused here
    // never opens a transaction.
    BridgeCaller caller = require_bridge(app, req, false);
    Json body = req.json();
    std::string summary = require_text(body, "result_summary", kMaxSummary, false);
    return app.store.write([&](Db& db) {
        Row h = owned_handoff(db, req.param(0), caller.user_id);
        // An open handoff fails on the status, and so does a settled one, because its status has
        // moved on to declined or completed. The status is tested first because claimer is NULL
        // until pickup fills it.
        if (h.text("status") != "picked_up" || h.text("claimer") != claimer_of(caller))
            throw HttpError(409, "This handoff is not picked up by this computer.");
        // No status condition is needed here: the check above ran in the same write transaction.
        // claimer is kept, so the row still tells which computer settled it.
        db.run("UPDATE agent_handoffs SET status = ?, result_summary = ?, updated_ms = ? WHERE id = ?",
               {std::string(status), summary, now_ms(), h.text("id")});
        return Response::data({{"ok", true}});
    });
}

} // namespace

// A handoff moves from open to picked_up and then to completed or declined. The status column is
// plain text without a CHECK, so only the handlers below keep that order. The table is created
// before the routes are added, because every handler here relies on it.
void register_handoff_routes(Router& router, App& app) {
    app.store.migrate("agent-handoffs-001", R"SQL(
CREATE TABLE agent_handoffs (
  id TEXT PRIMARY KEY,
  owner TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  instructions TEXT NOT NULL,
  repo TEXT NOT NULL,
  branch TEXT NOT NULL,
  pr_url TEXT NOT NULL,
  model TEXT NOT NULL,
  status TEXT NOT NULL,
  claimer TEXT,
  result_summary TEXT,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
);
CREATE INDEX agent_handoffs_owner ON agent_handoffs(owner, created_ms);
)SQL");

    router.post("/api/agent-handoffs", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        const std::string id = new_id("handoff");
        const int64_t now = now_ms();
        const std::string title = require_text(body, "title", kMaxTitle);
        // An absent field becomes an empty string rather than NULL, since these columns are NOT
        // NULL.
        auto field = [&](const char* name, size_t max) {
            return optional_text(body, name, max).value_or("");
        };
        const std::string instructions = field("instructions", kMaxInstructions);
        const std::string repo = field("repo", kMaxField), branch = field("branch", kMaxField);
        const std::string pr_url = field("pr_url", kMaxField), model = field("model", 200);
        return app.store.write([&](Db& db) {
            db.run("INSERT INTO agent_handoffs(id, owner, title, instructions, repo, branch, pr_url, model, "
                   "status, "
                   "created_ms, updated_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'open', ?, ?)",
                   {id, user.id, title, instructions, repo, branch, pr_url, model, now, now});
            // Reads the new row back in the same transaction, so the answer shows what was stored,
            // including the open status set by the SQL.
            return Response::data(handoff_json(owned_handoff(db, id, user.id)), 201);
        });
    });

    router.get("/api/agent-handoffs/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read(
            [&](Db& db) { return Response::data(handoff_json(owned_handoff(db, req.param(0), user.id))); });
    });

    router.post("/api/agent-handoffs/{id}/pickup", [&app](Request& req) {
        BridgeCaller caller = require_bridge(app, req, false);
        return app.store.write([&](Db& db) {
            // This read gives the 404 for an unknown id, which leaves the missed update below with
            // one meaning: the handoff is no longer open.
            Row h = owned_handoff(db, req.param(0), caller.user_id);
            // Inside the one write transaction: two computers never both get it.
            if (!db.run("UPDATE agent_handoffs SET status = 'picked_up', claimer = ?, updated_ms = ? "
                        "WHERE id = ? AND status = 'open'",
                        {claimer_of(caller), now_ms(), h.text("id")}))
                throw HttpError(409, "This handoff was already picked up.");
            // h was read before the update, but the update changes only status, claimer and
            // updated_ms, so the fields sent here are still current.
            return Response::data({{"title", h.text("title")},
                                   {"instructions", h.text("instructions")},
                                   {"repo", h.text("repo")},
                                   {"branch", h.text("branch")},
                                   {"pr_url", h.text("pr_url")},
                                   {"model", h.text("model")}});
        });
    });

    // The route, not the body, picks the final status; the text passed here is stored as it is.
    router.post("/api/agent-handoffs/{id}/decline",
                [&app](Request& req) { return settle(app, req, "declined"); });
    router.post("/api/agent-handoffs/{id}/complete",
                [&app](Request& req) { return settle(app, req, "completed"); });
}

} // namespace kv::service
