/*
 * Keeps the tables that several route families share in one SQL script and hands it to the store
 * as a named migration. Rows hang together through foreign keys: a team owns its conversations and
 * agents, a conversation its participants and messages, an agent its threads, turns, schedules and
 * memories. Users stand outside that tree, and deleting one either removes the dependent rows or
 * clears the reference, depending on the column. register_all_routes applies the script before it
 * registers the first family.
 */
#include "schema.h"

namespace kv::service {

namespace {
// The script refers to users(id) without creating that table; SQLite accepts this at CREATE TABLE
// and needs the parent only once rows change. Cascades run only while foreign key enforcement is
// on. AUTOINCREMENT starts seq at 1 and does not reuse the numbers of deleted rows, so a
// last_read_seq of 0 lies before every message. The idempotency index is partial: messages with a
// NULL key never collide, while a second row with the same conversation, sender and key is
// refused. hidden_messages.message_id has no foreign key, so its rows can outlive the message.
const char* kMessaging = R"sql(
CREATE TABLE teams (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'team',          -- 'team', 'personal' or 'direct'
  invite_code TEXT UNIQUE,
  owner_id TEXT REFERENCES users(id) ON DELETE SET NULL,
  closed INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE TABLE team_members (
  team_id TEXT NOT NULL REFERENCES teams(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL DEFAULT 'member',
  joined_at TEXT NOT NULL,
  PRIMARY KEY (team_id, user_id)
);
CREATE INDEX team_members_user ON team_members(user_id);
CREATE TABLE conversations (
  id TEXT PRIMARY KEY,
  team_id TEXT NOT NULL REFERENCES teams(id) ON DELETE CASCADE,
  type TEXT NOT NULL,                          -- 'dm', 'channel', …
  name TEXT,
  created_at TEXT NOT NULL,
  last_message_at TEXT
);
CREATE INDEX conversations_team ON conversations(team_id);
CREATE TABLE participants (
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  last_read_seq INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (conversation_id, user_id)
);
CREATE INDEX participants_user ON participants(user_id);
CREATE TABLE messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  sender_id TEXT REFERENCES users(id) ON DELETE SET NULL,
  content TEXT NOT NULL,
  attachments TEXT NOT NULL DEFAULT '[]',
  widgets TEXT NOT NULL DEFAULT '[]',
  idempotency_key TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX messages_conversation ON messages(conversation_id, seq);
CREATE UNIQUE INDEX messages_idempotency ON messages(conversation_id, sender_id, idempotency_key)
  WHERE idempotency_key IS NOT NULL;
CREATE TABLE hidden_messages (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  message_id TEXT NOT NULL,
  PRIMARY KEY (user_id, message_id)
);
CREATE TABLE agents (
  id TEXT PRIMARY KEY,
  team_id TEXT NOT NULL REFERENCES teams(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT '',
  goal TEXT NOT NULL DEFAULT '',
  personality TEXT NOT NULL DEFAULT '',
  instructions TEXT,
  model TEXT NOT NULL DEFAULT 'gpt-5',
  autonomy_level TEXT NOT NULL DEFAULT 'approval_required',
  tools TEXT NOT NULL DEFAULT '[]',
  owner_user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  created_by TEXT,
  status TEXT NOT NULL DEFAULT 'active',
  shared_access TEXT NOT NULL DEFAULT 'none',
  avatar TEXT,
  is_orchestrator INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX agents_team ON agents(team_id);
CREATE TABLE agent_messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, -- whose thread with the bot
  role TEXT NOT NULL,                                            -- 'user' or 'assistant'
  content TEXT NOT NULL,
  attachments TEXT NOT NULL DEFAULT '[]',
  widgets TEXT NOT NULL DEFAULT '[]',
  actions TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL
);
CREATE INDEX agent_messages_thread ON agent_messages(agent_id, user_id, seq);
CREATE TABLE turns (
  id TEXT PRIMARY KEY,
  agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  message_id TEXT,                 -- the user's message that started it
  prompt TEXT NOT NULL,
  status TEXT NOT NULL,            -- 'queued', 'running', 'done', 'cancelled', 'failed'
  via TEXT NOT NULL,               -- 'builtin' or 'bridge'
  text TEXT NOT NULL DEFAULT '',
  steps TEXT NOT NULL DEFAULT '[]',
  error TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX turns_agent ON turns(agent_id, user_id, status);
CREATE TABLE pins (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  primary_id TEXT,
  keys TEXT NOT NULL DEFAULT '[]',
  folders TEXT NOT NULL DEFAULT '{}',
  revision INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE chat_invites (
  code_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_ms INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE blocks (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  blocked_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  PRIMARY KEY (user_id, blocked_id)
);
CREATE TABLE schedules (
  id TEXT PRIMARY KEY,
  agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  prompt TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'scheduled',
  next_run_at TEXT,
  repeat_minutes INTEGER,
  run_count INTEGER NOT NULL DEFAULT 0,
  last_result TEXT,
  last_run_at TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE memories (
  id TEXT PRIMARY KEY,
  agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  content TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE connectors (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  slug TEXT,
  name TEXT NOT NULL,
  url TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  last_error TEXT,
  tools TEXT NOT NULL DEFAULT '[]',
  header_name TEXT,
  has_secret INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE TABLE uploads (
  path TEXT PRIMARY KEY,
  user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
)sql";
} // namespace

// Once this has run, inserts may leave out the columns that have defaults. The JSON lists among
// them default to '[]' and pins.folders to '{}', so a reader still finds text that parses;
// seed_demo_data counts on this when it adds an agent message without attachments, widgets or
// actions.
void apply_core_schema(Store& store) {
    // No CREATE statement here says IF NOT EXISTS, so running the text twice on one database fails
    // at teams, the first table. Whether it runs is left to migrate, which gets the name along
    // with the script. Editing a CREATE TABLE does not alter a table that already exists; a new
    // column there takes an ALTER TABLE in a migration of its own.
    store.migrate("core-002-messaging", kMessaging);
}

} // namespace kv::service
