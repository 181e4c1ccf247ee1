/*
 * Stores an empty comment for each bot that is found, then fills it in through a chain of timer
 * callbacks, each storing a longer piece of the built-in reply and scheduling the next. The rows
 * must be committed before the first callback looks for them, hence two entry points. A chain ends
 * at its last text or when an update touches no row.
 */
#include "work_responder.h"

#include <memory>

#include "turns.h"

namespace kv::service {

namespace {

constexpr size_t kSteps = 6;

// The reply cut after whole words into `kSteps` growing texts, the last being the whole reply.
std::vector<std::string> growing_texts(const std::string& reply) {
    std::vector<size_t> breaks;
    for (size_t i = 0; i < reply.size(); ++i)
        if (reply[i] == ' ' || reply[i] == '\n')
            breaks.push_back(i);
    std::vector<std::string> out;
    // With 12 breaks the cuts fall at indexes 2, 4, 6, 8 and 10; a single break gives the same cut
    // five times, and a reply without breaks gives just the whole text.
    for (size_t step = 1; step < kSteps && !breaks.empty(); ++step)
        out.push_back(reply.substr(0, breaks[breaks.size() * step / kSteps]));
    out.push_back(reply);
    return out;
}

void grow(App& app, std::string comment_id, std::shared_ptr<std::vector<std::string>> texts, size_t step) {
    const bool last = step + 1 == texts->size();
    int64_t changed = app.store.write([&](Db& db) {
        // Partial texts need the waiting state; the last one matches by id alone and clears that
        // state.
        return db.run(last ? "UPDATE post_comments SET content = ?, bot_state = NULL WHERE id = ?"
                           : "UPDATE post_comments SET content = ? WHERE id = ? AND bot_state = 'waiting'",
                      {(*texts)[step], comment_id});
    });
    if (last || changed == 0) // finished, or the post went away meanwhile
        return;
    // The division gives 0 for settings under 6 ms, so the pause is held to at least 1 ms; 3000 ms
    // gives steps of 500 ms.
    const auto pause = std::chrono::milliseconds(std::max<int64_t>(1, app.config.work_reply_ms / int64_t(kSteps)));
    App* a = &app;
    app.scheduler.after(pause, [a, comment_id, texts, step] { grow(*a, comment_id, texts, step + 1); });
}

} // namespace

std::vector<WaitingReply> add_waiting_replies(Db& db, const std::string& post_id, const std::vector<std::string>& bots,
                                              const std::string& prompt) {
    std::vector<WaitingReply> out;
    for (const auto& bot : bots) {
        auto agent = db.one("SELECT name FROM agents WHERE id = ?", {bot});
        if (!agent)
            continue;
        std::string id = new_id("pcm");
        db.run("INSERT INTO post_comments(id, post_id, agent_id, agent_name, content, bot_state, created_at) "
               "VALUES (?, ?, ?, ?, '', 'waiting', ?)",
               {id, post_id, bot, agent->text("name"), now_iso()});
        out.push_back({id, agent->text("name"), prompt});
    }
    return out;
}

void write_replies(App& app, const std::vector<WaitingReply>& replies) {
    const auto pause = std::chrono::milliseconds(std::max<int64_t>(1, app.config.work_reply_ms / int64_t(kSteps)));
    for (const auto& r : replies) {
        auto texts = std::make_shared<std::vector<std::string>>(growing_texts(builtin_reply(r.bot_name, r.prompt)));
        App* a = &app;
        std::string id = r.comment_id;
        app.scheduler.after(pause, [a, id, texts] { grow(*a, id, texts, 0); });
    }
}

} // namespace kv::service
