// Tables of team work: posts with likes and comments, tasks with their checklists and
// discussions, and the stored answers of idempotent writes.
#include "work_model.h"

namespace kv::service {

namespace {

// Teams gain a description and a logo; admins are "leader" (the owner is the team's owner_id).
// Channels made for chosen people do not take in members who join the team later.
const char* kTeams = R"sql(
ALTER TABLE teams ADD COLUMN description TEXT;
ALTER TABLE teams ADD COLUMN logo TEXT;
UPDATE team_members SET role = 'leader' WHERE role IN ('owner', 'admin');
ALTER TABLE conversations ADD COLUMN chosen_participants INTEGER NOT NULL DEFAULT 0;
)sql";

// `seq` orders posts and comments independently of `created_at`, and AUTOINCREMENT does not hand
// out a used number again. Both indexes end in `seq`, so one team's posts or one post's comments
// can be read in order without a sort. With foreign keys enforced, deleting a post takes its likes
// and comments along, while deleting a user leaves posts and comments with a null author and
// removes only the likes. The primary key of `post_likes` allows one like per user and post.
const char* kPosts = R"sql(
CREATE TABLE posts (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  team_id TEXT NOT NULL REFERENCES teams(id) ON DELETE CASCADE,
  author_id TEXT REFERENCES users(id) ON DELETE SET NULL,
  post_type TEXT NOT NULL DEFAULT 'post',     -- 'post' or 'task' (a task update)
  content TEXT NOT NULL,
  images TEXT NOT NULL DEFAULT '[]',
  mentions TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL
);
CREATE INDEX posts_team ON posts(team_id, seq);
CREATE TABLE post_likes (
  post_id TEXT NOT NULL REFERENCES posts(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  PRIMARY KEY (post_id, user_id)
);
CREATE TABLE post_comments (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  post_id TEXT NOT NULL REFERENCES posts(id) ON DELETE CASCADE,
  author_id TEXT REFERENCES users(id) ON DELETE SET NULL,
  agent_id TEXT REFERENCES agents(id) ON DELETE SET NULL,
  agent_name TEXT,                            -- kept so a reply outlives its bot
  content TEXT NOT NULL,
  mentions TEXT NOT NULL DEFAULT '[]',
  bot_state TEXT,                             -- 'waiting' while a bot writes its reply
  created_at TEXT NOT NULL
);
CREATE INDEX post_comments_post ON post_comments(post_id, seq);
)sql";

// People and bots are assigned through separate tables because each id refers to its own parent
// table, and each assignment carries its own `completed` flag. Deleting a user or a bot removes
// the assignment but keeps the task, whose `created_by` or `lead_agent_id` becomes null. The
// columns `priority` and `completion_status` have no CHECK, so the code that writes them must keep
// to known values.
const char* kTasks = R"sql(
CREATE TABLE tasks (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  team_id TEXT NOT NULL REFERENCES teams(id) ON DELETE CASCADE,
  version INTEGER NOT NULL DEFAULT 1,
  description TEXT NOT NULL,
  priority TEXT NOT NULL DEFAULT 'medium',
  due_date TEXT,
  completion_status TEXT NOT NULL DEFAULT 'pending',
  created_by TEXT REFERENCES users(id) ON DELETE SET NULL,
  lead_agent_id TEXT REFERENCES agents(id) ON DELETE SET NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX tasks_team ON tasks(team_id, seq);
CREATE TABLE task_assignees (
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  completed INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (task_id, user_id)
);
CREATE TABLE task_agent_assignees (
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
  completed INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (task_id, agent_id)
);
CREATE TABLE task_comments (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  author_id TEXT REFERENCES users(id) ON DELETE SET NULL,
  content TEXT NOT NULL,
  mentions TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL
);
CREATE INDEX task_comments_task ON task_comments(task_id, seq);
)sql";

// One answer per (user, key): a retry with the same request replays it.
const char* kIdempotency = R"sql(
CREATE TABLE idempotent_answers (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  request_hash TEXT NOT NULL,                 -- of method, path and body: what the key stands for
  status INTEGER NOT NULL,
  answer TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (user_id, key)
);
CREATE INDEX idempotent_answers_age ON idempotent_answers(created_at);
)sql";

} // namespace

// The scripts cannot run twice on one database, since SQLite refuses to add a column or create a
// table that exists; they rely on `migrate` applying each name once. The tables `teams`,
// `team_members` and `conversations` must exist before the first step, which alters them. A later
// change to these tables therefore belongs in a new step with a new name.
void apply_work_schema(Store& store) {
    store.migrate("work-001-teams", kTeams);
    store.migrate("work-002-posts", kPosts);
    store.migrate("work-003-tasks", kTasks);
    store.migrate("work-004-idempotency", kIdempotency);
}

} // namespace kv::service
