#include "turns.h"

#include "computer_jobs.h"

#include <algorithm>

#include "ai_usage.h"
#include "http.h"
#include "model.h"

namespace kv::service {

namespace {

Json step(const char* kind, const char* status, const char* label) {
    return Json{{"kind", kind}, {"status", status}, {"label", label}};
}

bool running(const std::string& status) {
    return status == "queued" || status == "running";
}

// Words of the built-in reply are revealed this many at a time, every tick.
constexpr int kWordsPerTick = 3;
constexpr auto kTick = std::chrono::milliseconds(110);
constexpr auto kThinking = std::chrono::milliseconds(600);

} // namespace

Json turn_json(const Row& t) {
    Json j = Json::object();
    j["turn_id"] = t.text("id");
    j["id"] = t.text("id");
    j["agent_id"] = t.text("agent_id");
    j["status"] = t.text("status");
    j["text"] = t.text("text");
    Json steps = Json::parse(t.text("steps"), nullptr, false);
    j["steps"] = steps.is_array() ? steps : Json::array();
    j["error"] = t.is_null("error") ? Json(nullptr) : Json(t.text("error"));
    j["created_at"] = t.text("created_at");
    j["updated_at"] = t.text("updated_at");
    return j;
}

std::optional<Row> find_turn(App& app, const std::string& turn_id) {
    return app.store.read([&](Db& db) { return db.one("SELECT * FROM turns WHERE id = ?", {turn_id}); });
}

StartedTurn start_turn(App& app, const Row& agent, const std::string& user_id, const std::string& content) {
    std::string owner =
        agent.is_null("owner_user_id") ? agent.text("created_by") : agent.text("owner_user_id");
    // "/shell …" and "/agent …" from the owner run as a computer job instead of a turn.
    const std::optional<MessageJob> job = user_id == owner ? job_from_message(content) : std::nullopt;
    bool bridge = !job && app.bridges.is_live(owner);
    std::string turn_id = new_id("turn");
    StartedTurn out;
    app.store.write([&](Db& db) {
        // Checked in the same transaction as the insert, so two quick sends cannot both start.
        if (db.one(
                "SELECT 1 FROM turns WHERE agent_id = ? AND user_id = ? AND status IN ('queued', 'running')",
                {agent.text("id"), user_id}))
            throw HttpError(409, "A reply is still running. Stop it or wait for it to finish.");
        std::string mid = new_id("amsg");
        std::string now = now_iso();
        db.run("INSERT INTO agent_messages(id, agent_id, user_id, role, content, created_at) VALUES (?, ?, "
               "?, 'user', ?, ?)",
               {mid, agent.text("id"), user_id, content, now});
        Json steps = Json::array(
            {bridge ? step("queued", "running", "Queued") : step("working", "running", "Working")});
        const char* via = job ? "job" : bridge ? "bridge" : "builtin";
        db.run("INSERT INTO turns(id, agent_id, user_id, message_id, prompt, status, via, text, steps, "
               "created_at, "
               "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?)",
               {turn_id, agent.text("id"), user_id, mid, content, bridge ? "queued" : "running", via,
                steps.dump(), now, now});
        out.message = agent_message_json(*db.one("SELECT * FROM agent_messages WHERE id = ?", {mid}));
        out.turn = turn_json(*db.one("SELECT * FROM turns WHERE id = ?", {turn_id}));
    });
    if (job)
        start_turn_job(app, turn_id, owner, *job);
    else if (bridge)
        app.bridges.notify_turn_queued(QueuedTurn{turn_id, agent.text("id"), owner, user_id});
    else
        run_builtin_turn(app, turn_id);
    return out;
}

bool turn_claim(App& app, const std::string& turn_id) {
    return app.store.write([&](Db& db) {
        Json steps = Json::array({step("queued", "done", "Queued"), step("working", "running", "Working")});
        return db.run("UPDATE turns SET status = 'running', steps = ?, updated_at = ? WHERE id = ? AND "
                      "status = 'queued'",
                      {steps.dump(), now_iso(), turn_id}) > 0;
    });
}

bool turn_update(App& app, const std::string& turn_id, const std::string& text, const Json* steps) {
    return app.store.write([&](Db& db) {
        if (steps)
            return db.run("UPDATE turns SET text = ?, steps = ?, updated_at = ? WHERE id = ? AND status = "
                          "'running'",
                          {text, steps->dump(), now_iso(), turn_id}) > 0;
        return db.run("UPDATE turns SET text = ?, updated_at = ? WHERE id = ? AND status = 'running'",
                      {text, now_iso(), turn_id}) > 0;
    });
}

bool turn_append(App& app, const std::string& turn_id, const std::string& delta) {
    return app.store.write([&](Db& db) {
        return db.run("UPDATE turns SET text = text || ?, updated_at = ? WHERE id = ? AND status = 'running'",
                      {delta, now_iso(), turn_id}) > 0;
    });
}

Json turn_finish(App& app, const std::string& turn_id, const std::string& content) {
    return app.store.write([&](Db& db) -> Json {
        auto t = db.one("SELECT * FROM turns WHERE id = ?", {turn_id});
        if (!t || !running(t->text("status")))
            return nullptr;
        Json steps = Json::parse(t->text("steps"), nullptr, false);
        if (steps.is_array())
            for (auto& s : steps)
                s["status"] = "done";
        db.run("UPDATE turns SET status = 'done', text = ?, steps = ?, updated_at = ? WHERE id = ?",
               {content, steps.is_array() ? steps.dump() : "[]", now_iso(), turn_id});
        db.run("INSERT INTO agent_messages(id, agent_id, user_id, role, content, created_at) VALUES (?, ?, "
               "?, 'assistant', ?, ?)",
               {turn_id, t->text("agent_id"), t->text("user_id"), content, now_iso()});
        return agent_message_json(*db.one("SELECT * FROM agent_messages WHERE id = ?", {turn_id}));
    });
}

bool turn_fail(Db& db, const std::string& turn_id, const std::string& error) {
    return db.run("UPDATE turns SET status = 'failed', error = ?, updated_at = ? WHERE id = ? AND status IN "
                  "('queued', 'running')",
                  {error, now_iso(), turn_id}) > 0;
}

void turn_fail(App& app, const std::string& turn_id, const std::string& error) {
    app.store.write([&](Db& db) { turn_fail(db, turn_id, error); });
}

bool turn_cancel(App& app, const std::string& turn_id) {
    return app.store.write([&](Db& db) {
        return db.run("UPDATE turns SET status = 'cancelled', updated_at = ? WHERE id = ? AND status IN "
                      "('queued', 'running')",
                      {now_iso(), turn_id}) > 0;
    });
}

void fail_interrupted_turns(App& app) {
    app.store.write([&](Db& db) {
        db.run("UPDATE turns SET status = 'failed', error = 'The service restarted.', updated_at = ? "
               "WHERE via = 'builtin' AND status IN ('queued', 'running')",
               {now_iso()});
    });
}

std::string builtin_reply(const std::string& bot_name, const std::string& prompt) {
    std::string quoted = prompt.size() > 120 ? prompt.substr(0, 117) + "…" : prompt;
    std::replace(quoted.begin(), quoted.end(), '\n', ' ');
    return "Thanks, I read “" + quoted + "”.\n\n" + "Here is what I can do from here:\n\n" +
           "- **Answer in this demo:** I am " + bot_name +
           ", running on the development service’s built-in responder, so my replies are canned.\n" +
           "- **Use your own tools:** pair your computer in Settings, and replies will come from the AI "
           "tools signed in "
           "there.\n\n" +
           "Ask me something else any time.";
}

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// "remember that …" keeps a memory and "remind me every day/week/hour …" a schedule, the way a
// real bot does when asked in chat; the reply says what was kept.
std::optional<std::string> remember_or_schedule(App& app, const Row& turn) {
    std::string prompt = turn.text("prompt");
    std::string low = lower(prompt);
    for (const char* lead : {"remember that ", "remember "}) {
        std::string l = lead;
        if (low.compare(0, l.size(), l) == 0 && prompt.size() > l.size()) {
            std::string content = prompt.substr(l.size());
            app.store.write([&](Db& db) {
                db.run(
                    "INSERT INTO memories(id, agent_id, user_id, content, updated_at) VALUES (?, ?, ?, ?, ?)",
                    {new_id("mem"), turn.text("agent_id"), turn.text("user_id"), content, now_iso()});
            });
            return "Got it. I’ll remember that " + content;
        }
    }
    if (low.compare(0, 10, "remind me ") == 0) {
        int64_t repeat = 0;
        if (low.find("every day") != std::string::npos)
            repeat = 1440;
        else if (low.find("every week") != std::string::npos || low.find("every monday") != std::string::npos)
            repeat = 10080;
        else if (low.find("every hour") != std::string::npos)
            repeat = 60;
        std::string title = prompt.substr(10, 80);
        int64_t first = now_ms() + (repeat ? repeat : 60) * 60 * 1000;
        app.store.write([&](Db& db) {
            db.run("INSERT INTO schedules(id, agent_id, user_id, title, prompt, status, next_run_at, "
                   "repeat_minutes, "
                   "run_count, created_at) VALUES (?, ?, ?, ?, ?, 'scheduled', ?, ?, 0, ?)",
                   {new_id("sch"), turn.text("agent_id"), turn.text("user_id"), title, prompt,
                    iso_from_ms(first), repeat ? Value(repeat) : Value(nullptr), now_iso()});
        });
        return "Scheduled: “" + title + "”. You can remove it under Connectors and bot powers.";
    }
    return std::nullopt;
}

} // namespace

void run_builtin_turn(App& app, const std::string& turn_id) {
    auto t = find_turn(app, turn_id);
    if (!t)
        return;
    auto agent = app.store.read(
        [&](Db& db) { return db.one("SELECT name FROM agents WHERE id = ?", {t->text("agent_id")}); });
    std::string reply = builtin_reply(agent ? agent->text("name") : "your bot", t->text("prompt"));
    if (auto note = remember_or_schedule(app, *t))
        reply = *note;
    // Split into word-sized pieces that keep their following spaces and line breaks.
    auto pieces = std::make_shared<std::vector<std::string>>();
    size_t i = 0;
    while (i < reply.size()) {
        size_t j = i;
        while (j < reply.size() && reply[j] != ' ' && reply[j] != '\n')
            ++j;
        while (j < reply.size() && (reply[j] == ' ' || reply[j] == '\n'))
            ++j;
        pieces->push_back(reply.substr(i, j - i));
        i = j;
    }
    App* a = &app;
    auto tick = std::make_shared<std::function<void(size_t)>>();
    std::weak_ptr<std::function<void(size_t)>> weak_tick = tick;
    *tick = [a, turn_id, pieces, reply, weak_tick, user = t->text("user_id"), prompt = t->text("prompt")](size_t done) {
        auto self = weak_tick.lock();
        if (done >= pieces->size()) {
            if (!turn_finish(*a, turn_id, reply).is_null())
                record_platform_usage(*a, user, prompt, reply);
            return;
        }
        std::string text;
        size_t next = std::min(pieces->size(), done + kWordsPerTick);
        for (size_t k = 0; k < next; ++k)
            text += (*pieces)[k];
        Json steps = Json::array({step("working", "done", "Working"), step("writing", "running", "Writing")});
        if (!turn_update(*a, turn_id, text, &steps))
            return; // cancelled or gone
        if (self)
            a->scheduler.after(kTick, [self, next] { (*self)(next); });
    };
    // The first tick holds the only long-lived reference; each scheduled task keeps it alive.
    app.scheduler.after(kThinking, [tick] { (*tick)(0); });
}

} // namespace kv::service
