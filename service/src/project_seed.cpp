/*
 * Fills the store with one demo project in which each thread shows a different state. Rows are
 * inserted directly, without the route checks, so the values here must themselves fit what the
 * routes expect. Parents come before children: the project, its people and chat, then threads,
 * then posts and the pair that refer to them. Times are set as minutes before now, which gives the
 * demo a believable order however late it is seeded.
 */
#include "project_seed.h"

#include "project_model.h"

namespace kv::service {

namespace {

std::string ago(int64_t minutes) {
    // Larger values are older: 300 gives a time five hours ago.
    return iso_from_ms(now_ms() - minutes * 60'000);
}

// Returns the new id, which the posts and the pair below need. is_chat is not set, so the column's
// default applies.
std::string thread(Db& db, const std::string& project, const std::string& title, bool done, int64_t minutes_ago) {
    std::string id = new_id("pthr");
    db.run("INSERT INTO project_threads(id, project_id, title, done, created_at) VALUES (?, ?, ?, ?, ?)",
           {id, project, title, int64_t(done), ago(minutes_ago)});
    return id;
}

// A missing reply and empty bot fields are stored as NULL, matching what insert_post writes for a
// person's message.
void post(Db& db, const std::string& project, const std::string& thread_id, const std::string& author,
          const std::string& kind, const std::string& content, const std::optional<std::string>& reply,
          const std::string& status, const std::string& bot, const std::string& bot_name, int64_t minutes_ago) {
    db.run("INSERT INTO project_posts(id, project_id, thread_id, author_id, kind, content, reply, status, bot_id, "
           "bot_name, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
           {new_id("ppost"), project, thread_id, author, kind, content, reply ? Value(*reply) : Value(nullptr), status,
            bot.empty() ? Value(nullptr) : Value(bot), bot_name.empty() ? Value(nullptr) : Value(bot_name),
            ago(minutes_ago)});
}

} // namespace

void seed_projects(Db& db, const SeedPeople& p) {
    // The lead bot's agent row must exist before this runs, since its name is read here and copied
    // into the posts.
    const std::string lead = db.one("SELECT name FROM agents WHERE id = ?", {p.kestrel})->text("name");
    const std::string id = new_id("proj");
    db.run("INSERT INTO projects(id, team_id, owner_id, title, brief, lead_agent_id, created_at) VALUES (?, ?, ?, ?, "
           "?, ?, ?)",
           {id, p.team, p.demo, "Spring launch",
            "Prepare the spring launch. Collect quotes from beta users. Draft the press kit. Plan the launch day "
            "schedule.",
            p.kestrel, ago(300)});
    for (const auto& person : {p.demo, p.sam})
        db.run("INSERT INTO project_people(project_id, user_id, added_at) VALUES (?, ?, ?)", {id, person, ago(300)});
    // Uses the project's id as the chat's id, as the "create" action does.
    db.run("INSERT INTO project_threads(id, project_id, title, is_chat, created_at) VALUES (?, ?, 'Project chat', 1, ?)",
           {id, id, ago(300)});
    // The reply is a JSON list of titles, the form plan_reply returns, and the three threads below
    // carry those titles.
    post(db, id, id, p.demo, "plan", "Plan threads for this project.",
         std::string(R"(["Collect quotes from beta users","Draft the press kit","Plan the launch day schedule"])"), "done",
         p.kestrel, lead, 290);

    // The threads are aged 280, 270 and 260 minutes, so sorting by creation time keeps them in the
    // plan's order.
    std::string quotes = thread(db, id, "Collect quotes from beta users", true, 280);
    post(db, id, quotes, p.sam, "message", "Three beta users agreed to be quoted.", std::nullopt, "sent", "", "", 200);
    post(db, id, quotes, p.demo, "message", "Can you pick the two strongest quotes?",
         std::string("The two strongest are from **Maya** (speed) and **Theo** (the shared library)."), "done",
         p.kestrel, lead, 190);

    std::string kit = thread(db, id, "Draft the press kit", false, 270);
    // No timer is started here, so the post stays "working" until something else changes its
    // status.
    post(db, id, kit, p.demo, "message", "Write a first outline of the press kit.", std::nullopt, "working", p.kestrel,
         lead, 5);

    std::string schedule = thread(db, id, "Plan the launch day schedule", false, 260);
    // The pair belongs to the third thread, which has no posts of its own. Builder and reviewer
    // have different owners, demo and sam.
    db.run("INSERT INTO agent_pairs(id, team_id, thread_id, objective, status, builder_id, reviewer_id, builder_owner, "
           "reviewer_owner, draft, run, created_at) VALUES (?, ?, ?, ?, 'draft', ?, ?, ?, ?, ?, 1, ?)",
           {new_id("pair"), p.team, schedule, "Plan the launch day schedule hour by hour", p.kestrel, p.atlas, p.demo,
            p.sam, "## Draft\n\n- 09:00 Publish the announcement\n- 10:00 Send the press kit\n- 14:00 Answer questions\n",
            ago(60)});
}

} // namespace kv::service
