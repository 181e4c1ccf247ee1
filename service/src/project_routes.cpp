// Projects: GET /api/teams/{id}/projects (the list, or one project with ?room= and ?thread=) and
// POST with an `action`. A project is readable by its people only; the owner manages it, the lead
// bot's owner leads it, and a team leader recovers a shared project whose owner left the team.
#include <kv/utf16.h>

#include "json_fields.h"
#include "model.h"
#include "project_files.h"
#include "project_model.h"
#include "project_responder.h"
#include "routes.h"
#include "turns.h"
#include "work_model.h"

namespace kv::service {

namespace {

// Missing, non-string and empty values get the same 400, so callers receive a non-empty string.
std::string field(const Json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string() || it->get<std::string>().empty())
        throw HttpError(400, std::string("The field ") + name + " is required.");
    return it->get<std::string>();
}

std::string id_field(const Json& body, const char* name) {
    std::string v = field(body, name);
    if (!is_safe_id(v))
        throw HttpError(400, std::string("The field ") + name + " is not a valid id.");
    return v;
}

// A required text, trimmed, at most `max_units` UTF-16 units before trimming.
std::string unit_text(const Json& body, const char* name, size_t max_units, const char* too_long) {
    std::string raw = field(body, name);
    if (utf16_length(raw) > max_units)
        throw HttpError(400, too_long);
    // A text of spaces alone passes field() but is empty once trimmed, hence the second check.
    std::string text = trim(raw);
    if (text.empty())
        throw HttpError(400, std::string("The field ") + name + " is required.");
    return text;
}

// Lead-dependent actions name the lead version the client saw, as decimal text.
void check_lead_version(const Json& body, const Row& project) {
    // Accepts the version as a string or a JSON integer; both end up as text for one shared check.
    auto it = body.find("version");
    std::string v = it != body.end() && it->is_string() ? it->get<std::string>() : "";
    if (it != body.end() && it->is_number_integer())
        v = std::to_string(it->get<int64_t>());
    // Eighteen digits fit in a 64-bit integer, so std::stoll below can't overflow. The digit check
    // also turns away signs, so -1 gets a 400.
    if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos)
        throw HttpError(400, "Send the lead version you saw.");
    if (std::stoll(v) != project.integer("lead_version"))
        throw HttpError(409, "The project lead changed. Reload the project and try again.");
}

// Looks the thread up by both ids, so a thread of another project gives the same 404 as one that
// doesn't exist.
Row project_thread(Db& db, const std::string& project_id, const std::string& thread_id) {
    auto t = db.one("SELECT * FROM project_threads WHERE id = ? AND project_id = ?", {thread_id, project_id});
    if (!t)
        throw HttpError(404, "This thread is no longer available.");
    return *t;
}

void require(bool allowed, const char* message = "You can’t do that in this project.") {
    if (!allowed)
        throw HttpError(403, message);
}

// Call it in the same write as the insert, or the count may be out of date. COUNT(*) yields a row
// even for an empty thread, so the result can be read directly.
void room_post_limit(Db& db, const std::string& thread_id) {
    if (db.one("SELECT COUNT(*) AS n FROM project_posts WHERE thread_id = ?", {thread_id})->integer("n") >=
        kMaxThreadPosts)
        throw HttpError(400, "This thread is full. Start a new thread.");
}

// The defaults describe a plain message from a person. Bot work sets `bot` and changes `status` to
// "working"; `file` is set for edits.
struct NewPost {
    std::string kind = "message";
    std::string content;
    std::string status = "sent";
    std::optional<Row> bot;
    std::optional<FileVersion> file;
};

// Applies the thread's post limit, then stores the post and returns its new id. The bot's name and
// the file's path are saved beside their ids, so the row keeps them as they were at posting time.
// Permission and open-thread checks are the caller's job.
std::string insert_post(Db& db, const Row& project, const std::string& thread_id, const std::string& author,
                        const NewPost& p) {
    room_post_limit(db, thread_id);
    std::string id = new_id("ppost");
    db.run("INSERT INTO project_posts(id, project_id, thread_id, author_id, kind, content, status, bot_id, bot_name, "
           "file_id, file_path, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
           {id, project.text("id"), thread_id, author, p.kind, p.content, p.status,
            p.bot ? Value(p.bot->text("id")) : Value(nullptr), p.bot ? Value(p.bot->text("name")) : Value(nullptr),
            p.file ? Value(p.file->id) : Value(nullptr), p.file ? Value(p.file->path) : Value(nullptr), now_iso()});
    return id;
}

// The project stores just the bot's id, so the agent row may be missing by now; that gives a 409
// asking for a new lead.
Row lead_bot(Db& db, const Row& project) {
    auto bot = db.one("SELECT * FROM agents WHERE id = ?", {project.text("lead_agent_id")});
    if (!bot)
        throw HttpError(409, "This project’s lead bot is gone. Switch lead first.");
    return *bot;
}

// Guards the actions that add posts. It keeps a completed thread closed until "reopen", and stops
// a second request from starting while a reply is pending.
void require_open_thread(Db& db, const Row& thread) {
    if (thread.integer("done"))
        throw HttpError(409, "This thread is complete. Reopen it first.");
    if (thread_working(db, thread.text("id")))
        throw HttpError(409, "A bot is still working in this thread.");
}

// What a POST does once the team and user are known; any reply to write later goes into `later`.
struct Later {
    // The post already stored as "working", which finish_post_later will complete.
    std::string post_id;
    std::string reply;
    bool fail = false;
};

// Runs one action inside the caller's store write and returns the id the client needs next. The
// order of the branches matters: "create" has no project yet, "recover" comes before the read
// check, and the actions after "thread" share one thread lookup. Each branch makes its checks
// before its first write. `later` is set just by the actions that leave a post working.
Json act(Db& db, const std::string& team_id, const std::string& user_id, const Json& body, std::optional<Later>& later) {
    const std::string action = field(body, "action");
    if (action == "create") {
        Row team = work_team(db, team_id, user_id);
        std::string title = unit_text(body, "title", kProjectTitleUnits, "Project names can have up to 100 characters.");
        std::string brief = unit_text(body, "text", kProjectBriefUnits, "Briefs can have up to 3,000 characters.");
        Row bot = own_bot(db, team_id, id_field(body, "bot"), user_id);
        std::optional<std::string> task;
        // The task is optional: a missing or null field means none, but a given id must belong to
        // this team.
        if (body.contains("task") && !body["task"].is_null()) {
            task = id_field(body, "task");
            if (!db.one("SELECT 1 FROM tasks WHERE id = ? AND team_id = ?", {*task, team_id}))
                throw HttpError(404, "This task is no longer available.");
        }
        if (db.one("SELECT COUNT(*) AS n FROM projects WHERE team_id = ?", {team_id})->integer("n") >= kMaxTeamProjects)
            throw HttpError(400, "This team has too many projects.");
        std::string id = new_id("proj");
        db.run("INSERT INTO projects(id, team_id, owner_id, title, brief, lead_agent_id, task_id, created_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               {id, team_id, user_id, title, brief, bot.text("id"), task ? Value(*task) : Value(nullptr), now_iso()});
        // The owner is also listed among the project's people; "recover" below does the same for a
        // new owner.
        db.run("INSERT INTO project_people(project_id, user_id, added_at) VALUES (?, ?, ?)", {id, user_id, now_iso()});
        // The chat thread reuses the project's id, so a client that knows the room can address its
        // chat with the same value as `thread`.
        db.run("INSERT INTO project_threads(id, project_id, title, is_chat, created_at) VALUES (?, ?, 'Project chat', 1, "
               "?)",
               {id, id, now_iso()});
        return {{"id", id}};
    }

    const std::string room = id_field(body, "room");
    // Handled before readable_project, because the leader who recovers a project need not be one
    // of its people. The lead bot and its version stay as they are.
    if (action == "recover") {
        ProjectAccess a = project_access(db, team_id, room, user_id);
        require(a.recoverable, "This project can’t be recovered.");
        require(is_leader(db, team_id, user_id), "Only a team leader can recover this project.");
        db.run("UPDATE projects SET owner_id = ? WHERE id = ?", {user_id, room});
        db.run("INSERT OR IGNORE INTO project_people(project_id, user_id, added_at) VALUES (?, ?, ?)",
               {room, user_id, now_iso()});
        return {{"id", room}};
    }

    ProjectAccess a = readable_project(db, team_id, room, user_id);
    const Row& project = a.project;
    // Either role may add, complete and reopen threads. Inviting and removing people needs
    // can_manage, while start, plan and recap need can_lead.
    const bool steer = a.can_manage || a.can_lead;

    if (action == "lead") {
        Row bot = own_bot(db, team_id, id_field(body, "bot"), user_id);
        check_lead_version(body, project);
        // Choosing the current lead again leaves the version alone, so other clients' copies stay
        // valid. A real switch raises it: if two clients send version 3, the first makes it 4 and
        // the second gets a 409.
        if (bot.text("id") != project.text("lead_agent_id"))
            db.run("UPDATE projects SET lead_agent_id = ?, lead_version = lead_version + 1 WHERE id = ?",
                   {bot.text("id"), room});
        return {{"id", room}};
    }
    if (action == "invite" || action == "remove") {
        require(a.can_manage);
        std::string other = id_field(body, "user");
        // Keeps the owner on the people list and stops callers from removing themselves.
        if (other == user_id || other == project.text("owner_id"))
            throw HttpError(400, "Choose another member.");
        if (action == "invite") {
            if (!is_member(db, team_id, other))
                throw HttpError(404, "That person is not in this team.");
            db.run("INSERT OR IGNORE INTO project_people(project_id, user_id, added_at) VALUES (?, ?, ?)",
                   {room, other, now_iso()});
        } else {
            // Removing someone who isn't listed deletes nothing and still succeeds.
            db.run("DELETE FROM project_people WHERE project_id = ? AND user_id = ?", {room, other});
        }
        return {{"id", room}};
    }
    if (action == "thread") {
        require(steer);
        std::string title = unit_text(body, "title", kThreadTitleUnits, "Thread titles can have up to 120 characters.");
        // The chat is not counted, so the limit applies to ordinary threads alone.
        if (db.one("SELECT COUNT(*) AS n FROM project_threads WHERE project_id = ? AND is_chat = 0", {room})
                ->integer("n") >= kMaxOrdinaryThreads)
            throw HttpError(400, "A project can have up to 20 threads.");
        std::string id = new_id("pthr");
        db.run("INSERT INTO project_threads(id, project_id, title, created_at) VALUES (?, ?, ?, ?)",
               {id, room, title, now_iso()});
        return {{"id", id}};
    }

    // Every action from here on needs a thread of this project.
    Row thread = project_thread(db, room, id_field(body, "thread"));
    const std::string thread_id = thread.text("id");
    const bool chat = thread.integer("is_chat") != 0;

    if (action == "done" || action == "reopen") {
        require(steer);
        if (chat)
            throw HttpError(400, "The project chat can’t be completed.");
        // Stores 1 for "done" and 0 for "reopen"; repeating either one changes nothing.
        db.run("UPDATE project_threads SET done = ? WHERE id = ?", {int64_t(action == "done"), thread_id});
        return {{"id", thread_id}};
    }
    if (action == "stop") {
        std::string post_id = id_field(body, "post");
        auto post = db.one("SELECT * FROM project_posts WHERE id = ? AND thread_id = ?", {post_id, thread_id});
        if (!post)
            throw HttpError(404, "This message is no longer available.");
        // The person who posted may stop the reply, and so may whoever manages the project.
        require(post->text("author_id") == user_id || a.can_manage);
        // The status condition leaves a finished reply intact, and the call still answers with the
        // post's id. After a stop, the scheduled write finds no working row and does nothing.
        db.run("UPDATE project_posts SET status = 'stopped' WHERE id = ? AND status = 'working'", {post_id});
        return {{"id", post_id}};
    }
    if (action == "start" || action == "plan" || action == "recap") {
        require(a.can_lead, "Only the lead bot’s owner can do that.");
        check_lead_version(body, project);
        // True for the two wrong pairings: "start" in the chat (true == true), and "plan" or
        // "recap" in an ordinary thread (false == false).
        if ((action == "start") == chat)
            throw HttpError(400, action == "start" ? "Start an ordinary thread." : "Plan and summarise in the project chat.");
        require_open_thread(db, thread);
        Row bot = lead_bot(db, project);
        NewPost p;
        p.kind = action;
        p.status = "working";
        p.bot = bot;
        std::string reply;
        if (action == "plan") {
            p.content = "Plan threads for this project.";
            // Worked out now rather than when the delay ends, so later changes to the project
            // don't alter the reply.
            reply = plan_reply(project.text("brief"));
        } else if (action == "recap") {
            p.content = "Summarize progress.";
            reply = recap_reply(db, room);
        } else {
            p.content = "Start work on “" + thread.text("title") + "”.";
            reply = "I started on **" + thread.text("title") + "**.\n\nFirst steps:\n\n- Read the brief again\n- Split "
                    "the work into small pieces\n- Report back here";
        }
        std::string id = insert_post(db, project, thread_id, user_id, p);
        // These replies are not set to fail; the "fail:" prefix is looked at for "ask" and "edit"
        // only.
        later = Later{id, reply, false};
        return {{"id", id}};
    }
    if (action == "say" || action == "ask" || action == "edit") {
        std::string text = unit_text(body, "text", kProjectMessageUnits, "Messages can have up to 4,000 characters.");
        // Applies to "say" too, so people can't add messages while a bot is working in the thread.
        require_open_thread(db, thread);
        NewPost p;
        p.content = text;
        // A plain message needs no reply, so `later` stays empty, and the id returned is the
        // thread's, not the post's.
        if (action == "say") {
            insert_post(db, project, thread_id, user_id, p);
            return {{"id", thread_id}};
        }
        // This is a bot of the caller's own, which need not be the project's lead.
        p.bot = own_bot(db, team_id, id_field(body, "bot"), user_id);
        p.status = "working";
        std::string reply;
        if (action == "edit") {
            p.kind = "edit";
            p.file = find_file_version(db, team_id, id_field(body, "file"));
            if (!p.file)
                throw HttpError(404, "That file version is not in this team’s files.");
            // edit_reply treats whatever isn't an image as text, so other kinds must be refused
            // before it runs.
            if (p.file->kind != "text" && p.file->kind != "image")
                throw HttpError(400, "Bots can edit text files and pictures only.");
            reply = edit_reply(text, *p.file);
        } else {
            reply = builtin_reply(p.bot->text("name"), text);
        }
        std::string id = insert_post(db, project, thread_id, user_id, p);
        // `text` was trimmed by unit_text, so "  fail: x" also counts as a request to fail.
        later = Later{id, reply, asks_to_fail(text)};
        return {{"id", id}};
    }
    // Reached after the room and thread checks, so an unknown action sent without a room gets the
    // error about that field instead.
    throw HttpError(400, "Unknown project action.");
}

} // namespace

// The schema is applied first because the update that follows needs its tables. The handlers hold
// a reference to the app, which must outlive the router.
void register_project_routes(Router& router, App& app) {
    apply_project_schema(app.store);
    // Replies the responder was writing when the service stopped would stay "working" for good.
    app.store.write([](Db& db) {
        db.run("UPDATE project_posts SET status = 'failed', reply = ? WHERE status = 'working'",
               {std::string("The service restarted before this reply was finished.")});
    });

    router.get("/api/teams/{id}/projects", [&app](Request& req) {
        User user = app.auth.require(req);
        const std::string team_id = req.param(0);
        auto room = req.query_param("room");
        auto thread = req.query_param("thread");
        return Response::data(app.store.read([&](Db& db) -> Json {
            Row team = work_team(db, team_id, user.id);
            // A thread without a room is refused, as are malformed ids, with the same 404 in each
            // case.
            if ((room && !is_safe_id(*room)) || (thread && (!room || !is_safe_id(*thread))))
                throw HttpError(404, "This project is no longer available.");
            if (room) {
                ProjectAccess a = readable_project(db, team_id, *room, user.id);
                // Called for its 404 alone; the row it returns isn't used.
                if (thread)
                    project_thread(db, *room, *thread);
                return project_detail_json(db, a, thread.value_or(""));
            }
            const bool leader = team.text("kind") == "team" && is_leader(db, team_id, user.id);
            Json rooms = Json::array();
            // The limit is the same constant that "create" enforces per team.
            for (const auto& p : db.all("SELECT id FROM projects WHERE team_id = ? ORDER BY created_at DESC LIMIT ?",
                                        {team_id, kMaxTeamProjects})) {
                // Access is worked out per project, so the list leaves out projects the user may
                // not see instead of failing.
                ProjectAccess a = project_access(db, team_id, p.text("id"), user.id);
                // Leaders also see shared projects whose owner left, so that they can recover them.
                if (a.person || (leader && a.recoverable))
                    rooms.push_back(project_list_json(db, a));
            }
            return {{"rooms", rooms}};
        }));
    });

    router.post("/api/teams/{id}/projects", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        std::optional<Later> later;
        Json out = app.store.write([&](Db& db) { return act(db, req.param(0), user.id, body, later); });
        // Scheduled after the write has returned, so the post is in place before its timer starts,
        // and an action that throws schedules nothing.
        if (later)
            finish_post_later(app, later->post_id, later->reply, later->fail);
        return Response::data(out);
    });
}

} // namespace kv::service
