/*
 * Fills an empty store with a small demo world: three accounts, a team with two channels, a direct
 * chat, bots and sample work. Everything is written inside one store.write callback, in dependency
 * order, because later rows carry the ids of earlier ones: users, then teams, then conversations
 * and messages, then agents and what hangs on them. The seeders of other features are called from
 * the same callback and get the same Db and ids.
 */
#include "seed.h"

#include "ai_settings.h"
#include "ai_usage.h"
#include "model.h"
#include "project_seed.h"
#include "task_bots_seed.h"
#include "work_seed.h"
#include "workspace_seed.h"

namespace kv::service {

namespace {

struct Person {
    const char* email;
    const char* first;
    const char* last;
};

// Returns the new id, which starts from "chn" for a channel and "dm" for any other type. The team
// and the people must already exist, as both inserts refer to them by foreign key. A null name is
// stored as NULL, which the direct messages below use. With an empty list of people no participant
// row is written here, as for the two channels.
std::string new_conversation(Db& db, const std::string& team, const std::string& type, const Value& name,
                             const std::vector<std::string>& people) {
    std::string id = new_id(type == "channel" ? "chn" : "dm");
    db.run("INSERT INTO conversations(id, team_id, type, name, created_at) VALUES (?, ?, ?, ?, ?)",
           {id, team, type, name, now_iso()});
    for (const auto& p : people)
        db.run("INSERT INTO participants(conversation_id, user_id) VALUES (?, ?)", {id, p});
    return id;
}

} // namespace

bool seed_demo_data(App& app) {
    // A single account of any kind is enough to skip seeding, so calling this again on a seeded
    // store changes nothing and returns false.
    bool empty = app.store.read([](Db& db) { return !db.one("SELECT 1 FROM users LIMIT 1"); });
    if (!empty)
        return false;
    // The same password for the three seeded people, so end-to-end tests can sign in as each.
    std::string hash = Auth::hash_password(app.config.demo_password);
    std::string second_email = "sam@kestrelvane.test", third_email = "jordan@kestrelvane.test";
    app.store.write([&](Db& db) {
        std::string demo = create_account(db, app.config.demo_email, hash, "Alex", "Rivera");
        std::string sam = create_account(db, second_email, hash, "Sam", "Patel");
        std::string jordan = create_account(db, third_email, hash, "Jordan", "Lee");
        // create_account is given no username, so the three are set afterwards, by the ids it
        // returned.
        db.run("UPDATE users SET username = 'alex' WHERE id = ?", {demo});
        db.run("UPDATE users SET username = 'sam' WHERE id = ?", {sam});
        db.run("UPDATE users SET username = 'jordan' WHERE id = ?", {jordan});

        std::string team = new_id("team");
        db.run("INSERT INTO teams(id, name, kind, invite_code, owner_id, created_at) VALUES (?, ?, 'team', "
               "?, ?, ?)",
               {team, "Riverside Studio", new_invite_code(), demo, now_iso()});
        std::string general = new_conversation(db, team, "channel", "general", {});
        std::string launch = new_conversation(db, team, "channel", "launch", {});
        // The demo account is recorded twice: as owner_id in the team row and, here, as a member
        // with the leader role. The two are separate columns in separate tables.
        add_member(db, team, demo, "leader");
        add_member(db, team, sam, "member");
        add_member(db, team, jordan, "member");

        // Within a conversation the calls run in reading order, since messages are indexed by a
        // seq that grows with each insert.
        insert_message(db, general, sam, "Morning all! The new landing page is up on staging.", Json::array(),
                       Json::array(), std::nullopt);
        insert_message(db, general, jordan, "Looks great. I’ll go through the copy after lunch.",
                       Json::array(), Json::array(), std::nullopt);
        // Widgets are passed as an array, so even a single one is wrapped. The 50 is a literal,
        // not worked out from the steps, of which one is done, one running and one pending.
        Json progress =
            Json::array({{{"type", "progress"},
                          {"id", "launch-progress"},
                          {"title", "Launch checklist"},
                          {"status", "running"},
                          {"progress", 50},
                          {"steps", Json::array({{{"status", "done"}, {"label", "Copy review"}},
                                                 {{"status", "running"}, {"label", "Screenshots"}},
                                                 {{"status", "pending"}, {"label", "Announcement"}}})}}});
        insert_message(db, launch, demo, "Tracking the launch here.", Json::array(), progress, std::nullopt);
        Json checklist = Json::array(
            {{{"type", "checklist"},
              {"id", "launch-tasks"},
              {"title", "Before Friday"},
              {"items",
               Json::array({{{"id", "i1"}, {"label", "Record demo video"}, {"checked", true}},
                            {{"id", "i2"}, {"label", "Update pricing page"}, {"checked", false}}})}}});
        insert_message(db, launch, sam, "Here is what is left.", Json::array(), checklist, std::nullopt);

        // A team conversation with Sam (history) and a private chat with Jordan.
        std::string history = new_conversation(db, team, "dm", nullptr, {demo, sam});
        insert_message(db, history, sam, "Can you look at the invoice template when you have a minute?",
                       Json::array(), Json::array(), std::nullopt);
        insert_message(db, history, demo, "Sure, sending notes tonight.", Json::array(), Json::array(),
                       std::nullopt);

        // A private chat needs a team row of its own because conversations.team_id is NOT NULL.
        // invite_code and owner_id are left out and stay NULL; the UNIQUE constraint on
        // invite_code allows many NULLs.
        std::string direct = new_id("direct");
        db.run("INSERT INTO teams(id, name, kind, created_at) VALUES (?, 'Private chat', 'direct', ?)",
               {direct, now_iso()});
        add_member(db, direct, demo, "member");
        add_member(db, direct, jordan, "member");
        std::string chat = new_conversation(db, direct, "dm", nullptr, {demo, jordan});
        insert_message(db, chat, jordan, "Hey! Are we still on for the design review tomorrow?",
                       Json::array(), Json::array(), std::nullopt);

        // A bot Sam shares with the team, and a memory and schedule for Alex's own bot.
        Json shared = {{"role", "Research assistant"},
                       {"goal", "Finds and summarises sources"},
                       {"shared_access", "chat"},
                       {"avatar", "mint"}};
        std::string atlas = create_agent(db, team, sam, "Atlas", shared);
        // The demo account's own bot is looked up, not created here. Its id is read straight away,
        // so an earlier call in this callback must have made an orchestrator owned by that
        // account.
        auto orchestrator =
            db.one("SELECT id FROM agents WHERE owner_user_id = ? AND is_orchestrator = 1", {demo});
        std::string bot = orchestrator->text("id");
        // These seeders need both bots, so they follow the lookup. The six ids are matched by
        // position, and as all are strings a swapped pair would still compile.
        seed_team_work(app, db, {team, demo, sam, jordan, atlas, bot});
        seed_task_bots(db, {team, demo, sam, jordan, atlas, bot});
        seed_workspace_files(db, team, personal_team_id(db, demo), demo, sam);
        seed_projects(db, {team, demo, sam, jordan, atlas, bot});
        db.run("INSERT INTO memories(id, agent_id, user_id, content, updated_at) VALUES (?, ?, ?, ?, ?)",
               {new_id("mem"), bot, demo, "Alex prefers short summaries with bullet points.", now_iso()});
        // 10080 minutes is 7 × 24 × 60, one week. The first run is due 3 × 86400 × 1000 =
        // 259200000 ms from now, which is three days.
        db.run("INSERT INTO schedules(id, agent_id, user_id, title, prompt, status, next_run_at, "
               "repeat_minutes, "
               "run_count, created_at) VALUES (?, ?, ?, ?, ?, 'scheduled', ?, 10080, 0, ?)",
               {new_id("sch"), bot, demo, "Weekly planning", "Summarise last week and suggest priorities.",
                iso_from_ms(now_ms() + 3 * 86400 * 1000LL), now_iso()});
        // The greeting is the bot's message, but user_id names the demo account, because a thread
        // is identified by agent and user together.
        db.run("INSERT INTO agent_messages(id, agent_id, user_id, role, content, created_at) VALUES (?, ?, "
               "?, 'assistant', ?, ?)",
               {new_id("amsg"), bot, demo,
                "Hi Alex, I’m Kestrel. Ask me anything, or tell me what you’re working on.", now_iso()});

        // A saved key, a team model and some usage for the Settings sheet.
        seed_ai_settings(app, db, demo, team);
        seed_usage(db, demo);
    });
    // Reached only if the write did not throw; an exception from it goes on to the caller.
    return true;
}

} // namespace kv::service
