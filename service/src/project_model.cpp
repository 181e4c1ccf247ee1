/*
 * Defines the project tables and turns their rows into access flags and JSON records. A caller
 * first resolves a user with project_access or readable_project; the ProjectAccess it gets carries
 * the project row and is handed on to the list or detail builder, which reads threads, people and
 * posts itself. The builders check no rights, so that must be done before them. Apart from setting
 * up the schema, everything runs on the Db the caller passes in and so belongs to the caller's own
 * read or write.
 */
#include "project_model.h"

#include <kv/utf16.h>

#include "model.h"
#include "work_model.h"

namespace kv::service {

namespace {

// Deleting a team is declared to take its projects along, and a project its people, threads and
// posts. Owners, people and lead bots are plain ids without a reference, so a project can outlast
// them; the fallbacks for a missing lead and the recoverable flag exist for that. seq gives posts
// their order, independent of created_at.
constexpr const char* kSchema = R"sql(
CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  team_id TEXT NOT NULL REFERENCES teams(id) ON DELETE CASCADE,
  owner_id TEXT NOT NULL,
  title TEXT NOT NULL,
  brief TEXT NOT NULL,
  lead_agent_id TEXT NOT NULL,
  lead_version INTEGER NOT NULL DEFAULT 1,
  task_id TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX projects_team ON projects(team_id);
CREATE TABLE project_people (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL,
  added_at TEXT NOT NULL,
  PRIMARY KEY (project_id, user_id)
);
-- The project chat is the thread whose id is the project's id (is_chat = 1).
CREATE TABLE project_threads (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  is_chat INTEGER NOT NULL DEFAULT 0,
  done INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX project_threads_project ON project_threads(project_id);
CREATE TABLE project_posts (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  thread_id TEXT NOT NULL REFERENCES project_threads(id) ON DELETE CASCADE,
  author_id TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'message', -- 'message', 'plan', 'recap', 'start', 'edit'
  content TEXT NOT NULL,
  reply TEXT,
  status TEXT NOT NULL DEFAULT 'sent',  -- 'sent', 'working', 'done', 'failed', 'stopped'
  bot_id TEXT,
  bot_name TEXT,
  file_id TEXT,
  file_path TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX project_posts_thread ON project_posts(thread_id, seq);
)sql";

Json text_or_null(const Row& row, const std::string& column) {
    auto v = row.opt_text(column);
    return v ? Json(*v) : Json(nullptr);
}

// The newest bot answer of a thread, cut for the list line; a plan reads as its titles.
Json thread_preview(Db& db, const std::string& thread_id) {
    // Posts without an answer are passed over, so while a new post is being worked on the line
    // keeps showing the previous answer.
    auto row = db.one("SELECT kind, reply FROM project_posts WHERE thread_id = ? AND reply IS NOT NULL AND reply != '' "
                      "ORDER BY seq DESC LIMIT 1",
                      {thread_id});
    if (!row)
        return nullptr;
    std::string line = row->text("reply");
    if (row->text("kind") == "plan") {
        // A plan's reply is a JSON array of titles: ["Draft","Review"] becomes "Planned: Draft,
        // Review". Entries that are not strings are skipped, and a reply that does not parse as an
        // array is shown as it stands.
        Json titles = Json::parse(line, nullptr, false);
        if (titles.is_array()) {
            std::string joined;
            for (const auto& t : titles)
                if (t.is_string())
                    joined += (joined.empty() ? "" : ", ") + t.get<std::string>();
            line = "Planned: " + joined;
        }
    }
    // The preview fills a single line, so line breaks become spaces before the text is cut to 140
    // UTF-16 units.
    for (char& c : line)
        if (c == '\n')
            c = ' ';
    return std::string(utf16_prefix(line, 140));
}

} // namespace

// Must run before the other functions here, since they query these tables.
void apply_project_schema(Store& store) {
    store.migrate("projects-001", kSchema);
}

ProjectAccess project_access(Db& db, const std::string& team_id, const std::string& room,
                             const std::string& user_id) {
    Row team = work_team(db, team_id, user_id);
    // Matching the team as well means that a project id from another team gives 404, even if the
    // user belongs to both.
    auto p = db.one("SELECT * FROM projects WHERE id = ? AND team_id = ?", {room, team_id});
    if (!p)
        throw HttpError(404, "This project is no longer available.");
    ProjectAccess a{*p};
    // Access comes from the project_people row alone. Owning the project sets can_manage but does
    // not make someone a person here, so the two flags have to be checked separately.
    a.person = bool(db.one("SELECT 1 FROM project_people WHERE project_id = ? AND user_id = ?", {room, user_id}));
    a.can_manage = p->text("owner_id") == user_id;
    auto lead = db.one("SELECT owner_user_id FROM agents WHERE id = ?", {p->text("lead_agent_id")});
    // Owning the lead bot is not enough without being one of the project's people. When the bot no
    // longer exists, nobody can lead.
    a.can_lead = a.person && lead && lead->text("owner_user_id") == user_id;
    // More than one person counts as shared: an owner working alone gives 1 and is not shared, an
    // owner and one colleague give 2.
    const bool shared =
        db.one("SELECT COUNT(*) AS n FROM project_people WHERE project_id = ?", {room})->integer("n") > 1;
    // All three must hold, so a project in a personal team or with a single person is not
    // recoverable, even if its owner has left.
    a.recoverable = team.text("kind") == "team" && shared && !is_member(db, team_id, p->text("owner_id"));
    return a;
}

ProjectAccess readable_project(Db& db, const std::string& team_id, const std::string& room,
                               const std::string& user_id) {
    ProjectAccess a = project_access(db, team_id, room, user_id);
    // The wording is the same as for a project that does not exist, so someone outside it cannot
    // tell the two apart.
    if (!a.person)
        throw HttpError(404, "This project is no longer available.");
    return a;
}

Row own_bot(Db& db, const std::string& team_id, const std::string& bot_id, const std::string& user_id) {
    auto bot = db.one("SELECT * FROM agents WHERE id = ?", {bot_id});
    const std::string personal = personal_team_id(db, user_id);
    // The missing bot is tested first because the later terms dereference it. Every reason for
    // refusal gives the same message, so the caller does not learn whether the bot is unknown,
    // someone else's, in another team, paused or disabled.
    if (!bot || !owns_agent(*bot, user_id) ||
        (bot->text("team_id") != team_id && bot->text("team_id") != personal) || bot->text("status") == "paused" ||
        bot->text("status") == "disabled")
        throw HttpError(400, "Choose one of your active bots.");
    return *bot;
}

bool thread_working(Db& db, const std::string& thread_id) {
    return bool(db.one("SELECT 1 FROM project_posts WHERE thread_id = ? AND status = 'working' LIMIT 1", {thread_id}));
}

Json project_list_json(Db& db, const ProjectAccess& a) {
    const Row& p = a.project;
    auto lead = db.one("SELECT name FROM agents WHERE id = ?", {p.text("lead_agent_id")});
    // The project chat is left out of both numbers: a chat and three threads, two of them done,
    // give total 3 and completed 2. COALESCE is needed because SUM over no rows is NULL.
    auto counts = db.one("SELECT COUNT(*) AS total, COALESCE(SUM(done), 0) AS completed FROM project_threads "
                         "WHERE project_id = ? AND is_chat = 0",
                         {p.text("id")});
    Json row = {{"id", p.text("id")},
                {"title", p.text("title")},
                {"leadName", lead ? lead->text("name") : "Bot"},
                {"total", counts->integer("total")},
                {"completed", counts->integer("completed")},
                {"recoverable", a.recoverable}};
    // The key is left out when there is no task, unlike the detail record's optional fields, which
    // are sent as null.
    if (auto task = p.opt_text("task_id"))
        row["task"] = *task;
    return row;
}

Json project_detail_json(Db& db, const ProjectAccess& a, const std::string& thread_id) {
    const Row& p = a.project;
    const std::string id = p.text("id");
    auto lead = db.one("SELECT name, status FROM agents WHERE id = ?", {p.text("lead_agent_id")});
    Json people = Json::array();
    // The user id settles the order of people added at the same moment.
    for (const auto& r : db.all("SELECT user_id FROM project_people WHERE project_id = ? ORDER BY added_at, user_id",
                                {id}))
        people.push_back(r.text("user_id"));
    // "shared" follows the same rule as project_access, more than one person, but is taken from
    // the list just read. A lead bot that is gone shows as "Bot" with presence "unknown".
    Json project = {{"id", id},
                    {"title", p.text("title")},
                    {"brief", p.text("brief")},
                    {"lead", p.text("lead_agent_id")},
                    {"leadName", lead ? lead->text("name") : "Bot"},
                    {"leadVersion", p.integer("lead_version")},
                    {"presence", lead ? lead->text("status") : "unknown"},
                    {"canManage", a.can_manage},
                    {"canLead", a.can_lead},
                    {"shared", people.size() > 1},
                    {"owner", p.text("owner_id")}};
    Json threads = Json::array();
    // is_chat DESC puts the project chat first, and rowid keeps threads created at the same moment
    // in the order they were inserted.
    for (const auto& t : db.all("SELECT * FROM project_threads WHERE project_id = ? ORDER BY is_chat DESC, created_at, "
                                "rowid",
                                {id}))
        threads.push_back({{"id", t.text("id")},
                           {"title", t.text("title")},
                           {"done", t.integer("done") != 0},
                           {"working", thread_working(db, t.text("id"))},
                           {"preview", thread_preview(db, t.text("id"))}});
    Json posts = Json::array();
    // The inner query takes the newest 400 posts and the outer one turns them back to oldest
    // first, so of 450 posts the last 400 are sent. An empty thread_id selects the chat, whose
    // thread has the project's own id.
    for (const auto& r : db.all("SELECT * FROM (SELECT * FROM project_posts WHERE thread_id = ? ORDER BY seq DESC "
                                "LIMIT ?) ORDER BY seq",
                                {thread_id.empty() ? id : thread_id, kMaxThreadPosts}))
        posts.push_back({{"id", r.text("id")},
                         {"author", r.text("author_id")},
                         {"kind", r.text("kind")},
                         {"content", r.text("content")},
                         {"reply", text_or_null(r, "reply")},
                         {"status", r.text("status")},
                         {"botName", text_or_null(r, "bot_name")},
                         {"filePath", text_or_null(r, "file_path")},
                         {"file", text_or_null(r, "file_id")}});
    return {{"project", project}, {"threads", threads}, {"people", people}, {"posts", posts}};
}

} // namespace kv::service
