/*
 * Builds the JSON that answers carry from database rows, and makes the writes for accounts,
 * memberships, agents and messages. The functions work on the Db they are given and start no
 * transaction, so those with several statements, such as create_account and insert_message, are
 * all or nothing only inside a caller's write. Lookups that guard access return the row or throw a
 * 404, which lets routes use the result without a further check. The JSON builders that take a
 * viewer id fit the answer to that person, for example by leaving out messages they have hidden.
 */
#include "model.h"

#include <sodium.h>

#include "json_fields.h"

namespace kv::service {

namespace {
// The third argument turns parse exceptions off, so broken text becomes a discarded value and is
// answered as an empty list. Valid JSON of another type passes through unchanged.
Json parse_list(const std::string& text) {
    Json j = Json::parse(text, nullptr, false);
    return j.is_discarded() ? Json::array() : j;
}
// Keeps NULL apart from an empty text: the first becomes JSON null, the second "".
Json opt(const Row& r, const char* col) {
    return r.is_null(col) ? Json(nullptr) : Json(r.text(col));
}
} // namespace

// Trimming removes the space left over when one name is empty, so "Ann" and "" give "Ann". Without
// the trim, two empty names would give " " and the fallback to the e-mail address would never
// apply.
std::string display_name(const Row& user) {
    std::string name = trim(user.text("first_name") + " " + user.text("last_name"));
    return name.empty() ? user.text("email") : name;
}

// The two private fields differ for other viewers: phone_number is still present but null, while
// the email key is missing altogether.
Json profile_json(const Row& u, bool self) {
    Json j = Json::object();
    j["id"] = u.text("id");
    j["name"] = display_name(u);
    j["first_name"] = u.text("first_name");
    j["last_name"] = u.text("last_name");
    j["username"] = opt(u, "username");
    j["avatar_url"] = opt(u, "avatar_url");
    j["phone_number"] = self ? opt(u, "phone_number") : Json(nullptr);
    if (self)
        j["email"] = u.text("email");
    return j;
}

// The columns are listed by name so that password_hash stays out of rows that are passed on to the
// JSON builders.
std::optional<Row> find_user(Db& db, const std::string& id) {
    return db.one(
        "SELECT id, email, first_name, last_name, username, phone_number, avatar_url FROM users WHERE id = ?",
        {id});
}

std::string new_invite_code() {
    // Leaves out i, l, o, 0 and 1, which are easily misread. That makes 23 letters and 8 digits,
    // and the bound of 31 below must change together with this string.
    static const char* alphabet = "abcdefghjkmnpqrstuvwxyz23456789";
    std::string code;
    for (int i = 0; i < 8; ++i)
        code += alphabet[randombytes_uniform(31)];
    return code;
}

// Each insert uses ids made by the earlier ones: user, personal team, membership, then agent. The
// team's owner_id is what personal_team_id searches by, while is_member needs the team_members
// row, so both are written. The password must already be hashed, as the value is stored just as it
// comes.
std::string create_account(Db& db, const std::string& email, const std::string& password_hash,
                           const std::string& first_name, const std::string& last_name) {
    std::string id = new_id("usr");
    std::string now = now_iso();
    db.run("INSERT INTO users(id, email, password_hash, first_name, last_name, created_at) VALUES (?, ?, ?, "
           "?, ?, ?)",
           {id, email, password_hash, first_name, last_name, now});
    std::string team = new_id("personal");
    db.run("INSERT INTO teams(id, name, kind, owner_id, created_at) VALUES (?, 'Personal', 'personal', ?, ?)",
           {team, id, now});
    db.run("INSERT INTO team_members(team_id, user_id, role, joined_at) VALUES (?, ?, 'leader', ?)",
           {team, id, now});
    // Keys not set here take the defaults in create_agent, so this bot starts with autonomy_level
    // "approval_required" and shared_access "none".
    Json fields = {{"role", "Orchestrator"},
                   {"goal", "Coordinates your work and answers your questions"},
                   {"is_orchestrator", true}};
    create_agent(db, team, id, "Kestrel", fields);
    return id;
}

// A user without a personal team gives an empty string, not an exception, so callers that need the
// team must test for it.
std::string personal_team_id(Db& db, const std::string& user_id) {
    auto row = db.one("SELECT id FROM teams WHERE kind = 'personal' AND owner_id = ?", {user_id});
    return row ? row->text("id") : std::string();
}

bool is_member(Db& db, const std::string& team_id, const std::string& user_id) {
    return db.one("SELECT 1 FROM team_members WHERE team_id = ? AND user_id = ?", {team_id, user_id})
        .has_value();
}

// OR IGNORE skips a row that clashes with a unique key, so someone already in the team keeps their
// role and read position instead of causing an error.
void add_member(Db& db, const std::string& team_id, const std::string& user_id, const std::string& role) {
    db.run("INSERT OR IGNORE INTO team_members(team_id, user_id, role, joined_at) VALUES (?, ?, ?, ?)",
           {team_id, user_id, role, now_iso()});
    // Channels whose participants were chosen by hand are left alone. Starting at last_read_seq 0
    // makes the messages already in a channel count as unread for the newcomer.
    db.run("INSERT OR IGNORE INTO participants(conversation_id, user_id, last_read_seq) "
           "SELECT id, ?, 0 FROM conversations WHERE team_id = ? AND type = 'channel' AND chosen_participants = 0",
           {user_id, team_id});
}

Json team_json(Db& db, const Row& t, const std::string& user_id) {
    Json j = Json::object();
    j["id"] = t.text("id");
    j["name"] = t.text("name");
    j["personal"] = t.text("kind") == "personal";
    // A personal team answers null here even if its row holds a code.
    j["invite_code"] = t.text("kind") == "team" ? opt(t, "invite_code") : Json(nullptr);
    j["owner_id"] = opt(t, "owner_id");
    j["closed"] = t.integer("closed") != 0;
    j["description"] = opt(t, "description");
    j["logo"] = opt(t, "logo");
    // Carries the same value as closed, just as is_personal repeats personal, so a change to one
    // key of a pair has to be made to the other.
    j["is_closed"] = t.integer("closed") != 0;
    j["is_personal"] = t.text("kind") == "personal";
    auto role =
        db.one("SELECT role FROM team_members WHERE team_id = ? AND user_id = ?", {t.text("id"), user_id});
    j["role"] = role ? Json(role->text("role")) : Json(nullptr);
    // The is_admin key appears only for closed teams. There a viewer without a membership row gets
    // false, while role is null.
    if (t.integer("closed") != 0)
        j["is_admin"] = role && role->text("role") == "leader";
    auto count = db.one("SELECT COUNT(*) AS n FROM team_members WHERE team_id = ?", {t.text("id")});
    j["member_count"] = count ? count->integer("n") : 0;
    j["created_at"] = t.text("created_at");
    return j;
}

// The fields must be a JSON object, because value() throws on other types. Text, instructions,
// avatar and tools entries of the wrong type are treated as missing and not refused: a numeric
// model, for instance, ends up as the default. Callers that want an error must check before
// calling. The owner is also recorded as created_by.
std::string create_agent(Db& db, const std::string& team_id, const std::string& owner_id,
                         const std::string& name, const Json& f) {
    std::string id = new_id("agt");
    auto text = [&](const char* k, const char* d) {
        auto it = f.find(k);
        return it != f.end() && it->is_string() ? it->get<std::string>() : std::string(d);
    };
    // Instructions and avatar start as NULL, so that agent_json can report "not set" as null,
    // unlike the text fields, which fall back to a string.
    Value instructions = nullptr;
    if (auto it = f.find("instructions"); it != f.end() && it->is_string())
        instructions = it->get<std::string>();
    Value avatar = nullptr;
    if (auto it = f.find("avatar"); it != f.end() && it->is_string())
        avatar = it->get<std::string>();
    std::string tools = "[]";
    if (auto it = f.find("tools"); it != f.end() && it->is_array())
        tools = it->dump();
    bool orchestrator = f.value("is_orchestrator", false);
    db.run("INSERT INTO agents(id, team_id, name, role, goal, personality, instructions, model, "
           "autonomy_level, tools, "
           "owner_user_id, created_by, status, shared_access, avatar, is_orchestrator, created_at) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?, ?, ?)",
           {id, team_id, name, text("role", ""), text("goal", ""), text("personality", ""), instructions,
            text("model", "gpt-5"), text("autonomy_level", "approval_required"), tools, owner_id, owner_id,
            text("shared_access", "none"), avatar, int64_t(orchestrator ? 1 : 0), now_iso()});
    return id;
}

Json agent_json(Db& db, const Row& a, const std::string& viewer_id) {
    Json j = Json::object();
    j["id"] = a.text("id");
    j["team_id"] = a.text("team_id");
    j["name"] = a.text("name");
    j["role"] = a.text("role");
    j["goal"] = a.text("goal");
    j["personality"] = a.text("personality");
    j["instructions"] = opt(a, "instructions");
    j["model"] = a.text("model");
    j["effective_model"] = a.text("model");
    j["autonomy_level"] = a.text("autonomy_level");
    j["tools"] = parse_list(a.text("tools"));
    j["owner_user_id"] = opt(a, "owner_user_id");
    j["created_by"] = opt(a, "created_by");
    j["status"] = a.text("status");
    j["shared_access"] = a.text("shared_access");
    j["avatar"] = opt(a, "avatar");
    j["is_orchestrator"] = a.integer("is_orchestrator") != 0;
    j["created_at"] = a.text("created_at");
    // Reads only the viewer's own exchange with the bot, so two members looking at the same shared
    // bot get different previews. When the viewer has hidden the newest message, the latest one
    // still visible takes its place.
    auto last = db.one(
        "SELECT content, created_at FROM agent_messages WHERE agent_id = ? AND user_id = ? AND id NOT IN "
        "(SELECT message_id FROM hidden_messages WHERE user_id = ?) ORDER BY seq DESC LIMIT 1",
        {a.text("id"), viewer_id, viewer_id});
    j["last_message_at"] = last ? Json(last->text("created_at")) : Json(nullptr);
    j["last_message_preview"] = last ? Json(last->text("content").substr(0, 400)) : Json(nullptr);
    return j;
}

// The creator counts only while owner_user_id is NULL. A bot created by one user and owned by
// another belongs to the owner alone.
bool owns_agent(const Row& agent, const std::string& user_id) {
    std::string owner =
        agent.is_null("owner_user_id") ? agent.text("created_by") : agent.text("owner_user_id");
    return owner == user_id;
}

// An unknown id and a bot out of the viewer's reach get the same 404, so the answer does not
// reveal which ids exist.
Row visible_agent(Db& db, const std::string& agent_id, const std::string& viewer_id) {
    auto a = db.one("SELECT * FROM agents WHERE id = ?", {agent_id});
    if (!a || (!owns_agent(*a, viewer_id) && !is_member(db, a->text("team_id"), viewer_id)))
        throw HttpError(404, "This bot is unavailable.");
    return *a;
}

Json agent_message_json(const Row& m) {
    Json j = Json::object();
    j["id"] = m.text("id");
    j["agent_id"] = m.text("agent_id");
    j["role"] = m.text("role");
    j["content"] = m.text("content");
    j["attachments"] = parse_list(m.text("attachments"));
    j["widgets"] = parse_list(m.text("widgets"));
    j["actions"] = parse_list(m.text("actions"));
    // Sent as an empty list whatever the row holds.
    j["delegations"] = Json::array();
    j["created_at"] = m.text("created_at");
    return j;
}

Json message_json(Db& db, const Row& m) {
    Json j = Json::object();
    j["id"] = m.text("id");
    j["conversation_id"] = m.text("conversation_id");
    j["sender_id"] = opt(m, "sender_id");
    Json sender = nullptr;
    // The sender stays null both for a message without a sender_id and for one whose user is gone.
    // In the second case sender_id is still sent, which tells the two apart.
    if (!m.is_null("sender_id")) {
        if (auto u = find_user(db, m.text("sender_id")))
            sender = {
                {"id", u->text("id")}, {"name", display_name(*u)}, {"avatar_url", opt(*u, "avatar_url")}};
    }
    j["sender"] = sender;
    j["content"] = m.text("content");
    j["attachments"] = parse_list(m.text("attachments"));
    j["widgets"] = parse_list(m.text("widgets"));
    j["created_at"] = m.text("created_at");
    return j;
}

Json conversation_json(Db& db, const Row& c, const std::string& viewer_id) {
    std::string id = c.text("id");
    Json j = Json::object();
    j["id"] = id;
    j["team_id"] = c.text("team_id");
    j["type"] = c.text("type");
    j["name"] = opt(c, "name");
    j["created_at"] = c.text("created_at");
    Json people = Json::array();
    for (const auto& p :
         db.all("SELECT u.id, u.email, u.first_name, u.last_name, u.username, u.avatar_url FROM "
                "participants p JOIN users u ON u.id = p.user_id WHERE p.conversation_id = ? "
                "ORDER BY u.created_at, u.id",
                {id}))
        people.push_back({{"user_id", p.text("id")},
                          {"profile",
                           {{"name", display_name(p)},
                            {"avatar_url", opt(p, "avatar_url")},
                            {"username", opt(p, "username")}}}});
    j["participants"] = people;
    auto last = db.one("SELECT * FROM messages WHERE conversation_id = ? AND id NOT IN "
                       "(SELECT message_id FROM hidden_messages WHERE user_id = ?) ORDER BY seq DESC LIMIT 1",
                       {id, viewer_id});
    j["last_message"] = last ? message_json(db, *last) : Json(nullptr);
    // When no message is visible to the viewer, the time kept on the conversation itself is used,
    // so hiding everything does not blank it.
    j["last_message_at"] = last ? Json(last->text("created_at")) : opt(c, "last_message_at");
    // The IS NULL test is needed because comparing NULL with != yields NULL, which would drop
    // messages without a sender. With last_read_seq 7, message 8 from the viewer, 9 from someone
    // else and 10 without a sender, the count is 2. A viewer who takes no part in the conversation
    // has no row to join and gets 0.
    auto unread = db.one(
        "SELECT COUNT(*) AS n FROM messages m JOIN participants p ON p.conversation_id = m.conversation_id "
        "AND p.user_id = ? WHERE m.conversation_id = ? AND m.seq > p.last_read_seq AND "
        "(m.sender_id IS NULL OR m.sender_id != ?) AND m.id NOT IN "
        "(SELECT message_id FROM hidden_messages WHERE user_id = ?)",
        {viewer_id, id, viewer_id, viewer_id});
    j["unread_count"] = unread ? unread->integer("n") : 0;
    return j;
}

// The join makes the access check part of the lookup, so a conversation that does not exist and
// one the user takes no part in fail alike.
Row participant_conversation(Db& db, const std::string& conversation_id, const std::string& user_id) {
    auto c = db.one("SELECT c.* FROM conversations c JOIN participants p ON p.conversation_id = c.id "
                    "WHERE c.id = ? AND p.user_id = ?",
                    {conversation_id, user_id});
    if (!c)
        throw HttpError(404, "This conversation is unavailable.");
    return *c;
}

namespace {
// New messages bring a conversation back from the other participants' archive/deleted folders.
void restore_from_folders(Db& db, const Row& conversation, const std::string& sender_id) {
    // A conversation can be filed under its room key, and a direct message also under the key of
    // the person written with. For the other participant that person is the sender, hence
    // sender_id in the second key.
    std::string room = "room:" + conversation.text("id");
    std::string person = "person:" + sender_id;
    bool dm = conversation.text("type") == "dm";
    for (const auto& p :
         db.all("SELECT p.user_id, pins.folders FROM participants p JOIN pins ON pins.user_id = p.user_id "
                "WHERE p.conversation_id = ? AND p.user_id != ?",
                {conversation.text("id"), sender_id})) {
        // Most people have filed nothing of this conversation: a plain search skips the parse.
        const std::string text = p.text("folders");
        // The quotes make the search hit whole JSON strings, so "room:1" is not found inside
        // "room:12". It may still hit a value instead of a key, which is why the count from erase
        // decides whether to write.
        if (text.find("\"" + room + "\"") == std::string::npos &&
            (!dm || text.find("\"" + person + "\"") == std::string::npos))
            continue;
        Json folders = Json::parse(text, nullptr, false);
        // Text that does not parse is a discarded value and no object either, so such a row is
        // left untouched.
        if (!folders.is_object())
            continue;
        // Erasing by key returns 0 or 1, so the sum tells whether anything changed. The revision
        // goes up only then.
        size_t removed = folders.erase(room) + (dm ? folders.erase(person) : 0);
        if (removed)
            db.run("UPDATE pins SET folders = ?, revision = revision + 1 WHERE user_id = ?",
                   {folders.dump(), p.text("user_id")});
    }
}
} // namespace

// The conversation must exist, as its row is used below without a test. The steps belong together:
// message, time of the conversation, the sender's read position, then the other participants'
// folders.
Row insert_message(Db& db, const std::string& conversation_id, const std::string& sender_id,
                   const std::string& content, const Json& attachments, const Json& widgets,
                   const std::optional<std::string>& key) {
    std::string id = new_id("msg");
    std::string now = now_iso();
    db.run("INSERT INTO messages(id, conversation_id, sender_id, content, attachments, widgets, "
           "idempotency_key, "
           "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
           {id, conversation_id, sender_id, content, attachments.dump(), widgets.dump(),
            key ? Value(*key) : Value(nullptr), now});
    db.run("UPDATE conversations SET last_message_at = ? WHERE id = ?", {now, conversation_id});
    // The insert gives no seq, so the row is read back to learn the value the database assigned;
    // the next update needs it.
    auto row = db.one("SELECT * FROM messages WHERE id = ?", {id});
    // The sender has read everything up to their own message.
    db.run("UPDATE participants SET last_read_seq = ? WHERE conversation_id = ? AND user_id = ?",
           {row->integer("seq"), conversation_id, sender_id});
    auto conversation = db.one("SELECT * FROM conversations WHERE id = ?", {conversation_id});
    restore_from_folders(db, *conversation, sender_id);
    return *row;
}

} // namespace kv::service
