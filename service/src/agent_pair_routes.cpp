// Build & Review pairs: GET /api/teams/{id}/agent-pairs?detail=summary|<pair>[&thread_id=] and POST
// with an `action`. A builder bot writes a draft from an objective; its owner decides when the
// reviewer bot's owner sees it ("send"), and that owner has it reviewed. Before "send" the pair
// is the builder's owner's alone.
#include <set>

#include <kv/utf16.h>

#include "json_fields.h"
#include "model.h"
#include "project_model.h"
#include "project_responder.h"
#include "routes.h"
#include "work_model.h"

namespace kv::service {

namespace {

// Keeps each pair as one row whose status moves from building to draft, pending, reviewing and
// reviewed, with failed, declined and stopped as side exits. A POST runs act inside a store write;
// act checks the caller, changes the row and, when a build or review starts, fills a Later. The
// route hands that Later to finish_later once the write is over, and the timer stores the result
// in a second write only if the row's run number still matches. GET applies in SQL the same
// visibility rule that visible applies to a loaded row.
constexpr size_t kObjectiveUnits = 4000;
// The count behind this limit has no status filter, so stopped and declined pairs use up places
// too.
constexpr int64_t kMaxPairsPerThread = 100;
constexpr int64_t kListLimit = 500;

// Both owner ids are copied in when the pair is created, and the access checks use these copies,
// not the agents table. The bot ids carry no foreign key, so a pair can outlast its bots.
constexpr const char* kSchema = R"sql(
CREATE TABLE agent_pairs (
  id TEXT PRIMARY KEY,
  team_id TEXT NOT NULL REFERENCES teams(id) ON DELETE CASCADE,
  thread_id TEXT NOT NULL REFERENCES project_threads(id) ON DELETE CASCADE,
  objective TEXT NOT NULL,
  status TEXT NOT NULL,
  builder_id TEXT NOT NULL,
  reviewer_id TEXT NOT NULL,
  builder_owner TEXT NOT NULL,
  reviewer_owner TEXT NOT NULL,
  draft TEXT,
  review TEXT,
  run INTEGER NOT NULL DEFAULT 0, -- bumped by every start and stop, so a late answer of an older run is dropped
  shared_at TEXT,                -- when the builder's owner sent the draft; the reviewer's owner sees nothing before
  created_at TEXT NOT NULL
);
CREATE INDEX agent_pairs_team ON agent_pairs(team_id, created_at);
)sql";

// Needs the computed column "shared" (shared_at IS NOT NULL), so the row must come from a query
// that adds it; a plain SELECT * lacks it. A user who owns both bots passes at the first test,
// sent or not.
bool visible(const Row& pair, const std::string& user_id) {
    if (pair.text("builder_owner") == user_id)
        return true;
    return pair.text("reviewer_owner") == user_id && pair.integer("shared") != 0;
}

// With detail off, the draft and review keys are left out entirely, which keeps the list small;
// with detail on they are present and may be null.
Json pair_json(Db& db, const Row& pair, const std::string& user_id, bool detail) {
    auto thread = db.one("SELECT title, is_chat FROM project_threads WHERE id = ?", {pair.text("thread_id")});
    Json out = {{"id", pair.text("id")},
                {"thread_id", pair.text("thread_id")},
                {"thread_title", thread ? (thread->integer("is_chat") ? "Project chat" : thread->text("title")) : ""},
                {"objective", pair.text("objective")},
                {"status", pair.text("status")},
                {"builder_id", pair.text("builder_id")},
                {"reviewer_id", pair.text("reviewer_id")},
                {"is_builder", pair.text("builder_owner") == user_id},
                {"is_reviewer", pair.text("reviewer_owner") == user_id}};
    if (detail) {
        // A NULL column becomes JSON null, so a client can tell "not written yet" from an empty
        // text.
        auto draft = pair.opt_text("draft");
        auto review = pair.opt_text("review");
        out["draft"] = draft ? Json(*draft) : Json(nullptr);
        out["review"] = review ? Json(*review) : Json(nullptr);
    }
    return out;
}

// Reads ids only: a missing field, another JSON type and an unsafe id all give the same 400. The
// objective is free text and is read separately.
std::string text_field(const Json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string() || !is_safe_id(it->get<std::string>()))
        throw HttpError(400, std::string("The field ") + name + " is required.");
    return it->get<std::string>();
}

// A reviewer must be an active bot of this team that its owner shares to collaborate, or one of
// the user's own bots.
Row reviewer_bot(Db& db, const std::string& team_id, const std::string& bot_id, const std::string& user_id) {
    // The status test comes before the sharing test and holds for the user's own bots as well: a
    // paused bot of one's own cannot review.
    auto bot = db.one("SELECT * FROM agents WHERE id = ? AND team_id = ?", {bot_id, team_id});
    if (!bot || bot->text("status") == "paused" || bot->text("status") == "disabled" ||
        (bot->text("shared_access") != "collaborate" && !owns_agent(*bot, user_id)))
        throw HttpError(400, "Choose an active reviewer bot of this team.");
    return *bot;
}

// What the timer needs to find its pair again. It is a plain copy because the request and its
// database write are over when the timer fires.
struct Later {
    std::string pair_id;
    int64_t run = 0;
    std::string phase; // "build" or "review"
    // Set from the objective on the first build only. Retry and review pass false, so a build that
    // was asked to fail succeeds when it is retried.
    bool fail = false;
};

// Quotes at most 300 UTF-16 units of the objective, which itself may have 4,000.
std::string draft_text(const std::string& objective) {
    return "Objective: " + std::string(utf16_prefix(objective, 300)) +
           "\n\n1. Outline the pieces the objective needs.\n2. Build the first piece and check it.\n3. Note what "
           "is left for the next pass.\n";
}

std::string review_text(const Row& pair) {
    return "The draft covers the objective “" + std::string(utf16_prefix(pair.text("objective"), 120)) +
           "”.\n\n- **Keep:** the order of the steps.\n- **Change:** say how each piece is checked.\n";
}

// Captures the Later by value, as the caller's copy is gone by then, and the App by pointer, so
// the App must outlive every pending timer.
void finish_later(App& app, const Later& l) {
    App* a = &app;
    // A configured delay of zero or less becomes 1 ms.
    app.scheduler.after(std::chrono::milliseconds(std::max<int64_t>(1, app.config.work_reply_ms)), [a, l] {
        a->store.write([&](Db& db) {
            // A new pair has run 1; stopping it makes that 2, so the timer still holding 1 finds
            // no row and writes nothing.
            auto pair = db.one("SELECT * FROM agent_pairs WHERE id = ? AND run = ?", {l.pair_id, l.run});
            if (!pair)
                return; // stopped or restarted meanwhile
            // Besides the run, the status must be the one this phase started from, so a build
            // result can land only on a building pair and a review only on a reviewing one.
            if (l.phase == "build" && pair->text("status") == "building") {
                if (l.fail)
                    db.run("UPDATE agent_pairs SET status = 'build_failed' WHERE id = ?", {l.pair_id});
                else
                    db.run("UPDATE agent_pairs SET status = 'draft', draft = ? WHERE id = ?",
                           {draft_text(pair->text("objective")), l.pair_id});
            } else if (l.phase == "review" && pair->text("status") == "reviewing") {
                if (l.fail)
                    db.run("UPDATE agent_pairs SET status = 'review_failed' WHERE id = ?", {l.pair_id});
                else
                    db.run("UPDATE agent_pairs SET status = 'reviewed', review = ? WHERE id = ?",
                           {review_text(*pair), l.pair_id});
            }
        });
    });
}

// Runs inside the route's write and reports errors by throwing. It fills later for
// build_in_thread, review and retry; send, decline and stop leave it empty, so no timer is started
// for them.
Json act(Db& db, const std::string& team_id, const std::string& user_id, const Json& body, std::optional<Later>& later) {
    work_team(db, team_id, user_id);
    auto it = body.find("action");
    // A missing or non-string action becomes "". It is refused at the very end, after the id
    // check, so a request without an id hears about the id first.
    const std::string action = it != body.end() && it->is_string() ? it->get<std::string>() : "";
    if (action == "build_in_thread") {
        std::string thread_id = text_field(body, "thread_id");
        // The join ties the thread to the team in the path; a thread of another team gives the
        // same 404 as an unknown one.
        auto thread = db.one("SELECT t.* FROM project_threads t JOIN projects p ON p.id = t.project_id "
                             "WHERE t.id = ? AND p.team_id = ?",
                             {thread_id, team_id});
        if (!thread)
            throw HttpError(404, "This thread is no longer available.");
        readable_project(db, team_id, thread->text("project_id"), user_id);
        if (thread->integer("done"))
            throw HttpError(409, "This thread is complete. Reopen it first.");
        Row builder = own_bot(db, team_id, text_field(body, "builder_id"), user_id);
        // The pair is filed under team_id, so a builder whose row names another team is refused
        // even if the user owns it.
        if (builder.text("team_id") != team_id)
            throw HttpError(400, "Choose a builder bot of this team.");
        Row reviewer = reviewer_bot(db, team_id, text_field(body, "reviewer_id"), user_id);
        if (reviewer.text("id") == builder.text("id"))
            throw HttpError(400, "Choose two different bots.");
        auto ob = body.find("objective");
        std::string raw = ob != body.end() && ob->is_string() ? ob->get<std::string>() : "";
        // Measured before trimming and in UTF-16 units: 3,990 letters with 20 trailing spaces make
        // 4,010 and are refused, and an emoji outside the basic plane counts as two.
        if (utf16_length(raw) > kObjectiveUnits)
            throw HttpError(400, "Objectives can have up to 4,000 characters.");
        std::string objective = trim(raw);
        if (objective.empty())
            throw HttpError(400, "Describe what to build.");
        // Counted in the same write as the INSERT below; with 100 rows present, the next pair is
        // refused.
        if (db.one("SELECT COUNT(*) AS n FROM agent_pairs WHERE thread_id = ?", {thread_id})->integer("n") >=
            kMaxPairsPerThread)
            throw HttpError(400, "This thread has too many reviews.");
        std::string id = new_id("pair");
        db.run("INSERT INTO agent_pairs(id, team_id, thread_id, objective, status, builder_id, reviewer_id, "
               "builder_owner, reviewer_owner, run, created_at) VALUES (?, ?, ?, ?, 'building', ?, ?, ?, ?, 1, ?)",
               {id, team_id, thread_id, objective, builder.text("id"), reviewer.text("id"), user_id,
                reviewer.text("owner_user_id"), now_iso()});
        // The run given here must equal the 1 in the INSERT, or finish_later would not find the
        // row and the pair would stay in building.
        later = Later{id, 1, "build", asks_to_fail(objective)};
        return {{"id", id}};
    }

    std::string id = text_field(body, "id");
    // Adds the "shared" column that visible reads. A pair the user may not see answers like a
    // missing one, so the reviewer's owner cannot learn of an unsent draft.
    auto pair = db.one("SELECT *, shared_at IS NOT NULL AS shared FROM agent_pairs WHERE id = ? AND team_id = ?",
                       {id, team_id});
    if (!pair || !visible(*pair, user_id))
        throw HttpError(404, "Review unavailable.");
    const std::string status = pair->text("status");
    const bool builder = pair->text("builder_owner") == user_id;
    const bool reviewer = pair->text("reviewer_owner") == user_id;
    // Always throws, so the lines after each call run only when the status allows the action.
    auto refuse = [](const char* why) { throw HttpError(409, why); };

    if (action == "send") {
        if (!builder)
            throw HttpError(403, "Only the builder’s owner can send the draft.");
        // Sending moves the pair to pending, so a second send ends here with a 409. The run is
        // left alone, as no timer is outstanding for a finished draft.
        if (status != "draft" || pair->is_null("draft"))
            refuse("There is no draft to send.");
        db.run("UPDATE agent_pairs SET status = 'pending', shared_at = ? WHERE id = ?", {now_iso(), id});
    } else if (action == "review" || action == "decline") {
        if (!reviewer)
            throw HttpError(403, "Only the reviewer’s owner can do that.");
        // review_failed is accepted too, which lets the reviewer's owner start the review again or
        // decline after a failure.
        if ((status != "pending" && status != "review_failed") || pair->is_null("draft"))
            refuse("This draft is not waiting for a review.");
        if (action == "decline") {
            db.run("UPDATE agent_pairs SET status = 'declined', run = run + 1 WHERE id = ?", {id});
        } else {
            db.run("UPDATE agent_pairs SET status = 'reviewing', run = run + 1 WHERE id = ?", {id});
            // pair was read before the UPDATE, so its run plus one is the value now stored: 1 in
            // the old row, 2 in both the table and the Later.
            later = Later{id, pair->integer("run") + 1, "review", false};
        }
    } else if (action == "retry") {
        if (!builder)
            throw HttpError(403, "Only the builder’s owner can retry the draft.");
        if (status != "build_failed")
            refuse("Only a failed draft can be retried.");
        db.run("UPDATE agent_pairs SET status = 'building', run = run + 1 WHERE id = ?", {id});
        later = Later{id, pair->integer("run") + 1, "build", false};
    } else if (action == "stop") {
        // Leaves out reviewed, declined and stopped, the statuses in which a pair has ended.
        static const std::set<std::string> stoppable = {"building", "draft",         "pending",
                                                        "reviewing", "review_failed", "build_failed"};
        // The builder's owner may stop at any stage listed above, the reviewer's owner only a
        // review that is running.
        if (!(builder || (reviewer && status == "reviewing")))
            throw HttpError(403, "You can’t stop this review.");
        if (!stoppable.count(status))
            refuse("This review has already ended.");
        db.run("UPDATE agent_pairs SET status = 'stopped', run = run + 1 WHERE id = ?", {id});
    } else {
        throw HttpError(400, "Unknown review action.");
    }
    return {{"id", id}};
}

} // namespace

void register_agent_pair_routes(Router& router, App& app) {
    // The table must exist before the write below touches it.
    app.store.migrate("agent-pairs-001", kSchema);
    // Drafts and reviews under way when the service stopped end as failed, so they can be retried.
    app.store.write([](Db& db) {
        db.run("UPDATE agent_pairs SET status = 'build_failed', run = run + 1 WHERE status = 'building'");
        db.run("UPDATE agent_pairs SET status = 'review_failed', run = run + 1 WHERE status = 'reviewing'");
    });

    router.get("/api/teams/{id}/agent-pairs", [&app](Request& req) {
        User user = app.auth.require(req);
        const std::string team_id = req.param(0);
        const std::string detail = req.query_param("detail").value_or("");
        auto thread = req.query_param("thread_id");
        if (!is_safe_id(detail) || (thread && !is_safe_id(*thread)))
            throw HttpError(400, "Send detail=summary or a review id.");
        return Response::data(app.store.read([&](Db& db) -> Json {
            work_team(db, team_id, user.id);
            // The visibility rule sits in the query, so the limit counts only pairs the user may
            // see.
            std::string sql = "SELECT *, shared_at IS NOT NULL AS shared FROM agent_pairs WHERE team_id = ? AND "
                              "(builder_owner = ? OR (reviewer_owner = ? AND shared_at IS NOT NULL))";
            // Values are bound by position: each condition added to sql below must append its
            // value in the same order.
            std::vector<Value> args = {team_id, user.id, user.id};
            if (thread) {
                sql += " AND thread_id = ?";
                args.emplace_back(*thread);
            }
            // Any detail other than "summary" is taken as a pair id. An unknown or hidden id gives
            // an empty list, not a 404.
            if (detail != "summary") {
                sql += " AND id = ?";
                args.emplace_back(detail);
            }
            // Newest first; rowid settles the order of pairs created at the same timestamp.
            sql += " ORDER BY created_at DESC, rowid DESC LIMIT ?";
            args.emplace_back(kListLimit);
            Json pairs = Json::array();
            for (const auto& r : db.all(sql, args))
                pairs.push_back(pair_json(db, r, user.id, detail != "summary"));
            return pairs;
        }));
    });

    router.post("/api/teams/{id}/agent-pairs", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        std::optional<Later> later;
        // act fills later through the reference. The timer is set only after this write returns,
        // so it cannot look for a row that is not stored yet.
        Json out = app.store.write([&](Db& db) { return act(db, req.param(0), user.id, body, later); });
        if (later)
            finish_later(app, *later);
        return Response::data(out);
    });
}

} // namespace kv::service
