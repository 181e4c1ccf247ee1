// The inbox record, pins and folders, private chats and one-time chat codes.
#include <algorithm>
#include <set>
#include <unordered_set>

#include "json_fields.h"
#include "model.h"
#include "routes.h"

namespace kv::service {

namespace {

// 15 minutes, as 900,000 ms.
constexpr int64_t kInviteMs = 15 * 60 * 1000;

// How many entries a user's pins and folders may hold: bounds every import and the record's size.
constexpr size_t kMaxPinKeys = 1000;
constexpr size_t kMaxFolderKeys = 1000;

// A user's row of pins in memory; the defaults stand for a user who has no row yet. revision
// guards saving: the update applies only if the stored number is still the one loaded. The default
// 0 therefore has to equal the revision of a freshly inserted row, or a first save would miss.
struct PinsRecord {
    std::optional<std::string> primary;
    std::vector<std::string> keys;
    Json folders = Json::object();
    int64_t revision = 0;
};

PinsRecord load_pins(Db& db, const std::string& user_id) {
    PinsRecord record;
    auto p = db.one("SELECT * FROM pins WHERE user_id = ?", {user_id});
    if (!p)
        return record;
    record.primary = p->opt_text("primary_id");
    // Unreadable stored JSON does not throw: a value that is not a list leaves no keys, entries
    // that are not strings are skipped, and folders that are not an object stay {}.
    Json keys = Json::parse(p->text("keys"), nullptr, false);
    if (keys.is_array())
        for (const auto& k : keys)
            if (k.is_string())
                record.keys.push_back(k.get<std::string>());
    Json folders = Json::parse(p->text("folders"), nullptr, false);
    if (folders.is_object())
        record.folders = std::move(folders);
    record.revision = p->integer("revision");
    return record;
}

Json pins_json(const PinsRecord& record) {
    return {{"primary", record.primary ? Json(*record.primary) : Json(nullptr)},
            {"keys", record.keys},
            {"folders", record.folders},
            {"revision", record.revision}};
}

Json pins_json(Db& db, const std::string& user_id) {
    return pins_json(load_pins(db, user_id));
}

// "person:", "bot:" or "room:" followed by an id.
bool valid_key(const std::string& key) {
    for (const char* prefix : {"person:", "bot:", "room:"}) {
        std::string p = prefix;
        // The three prefixes start with different letters, so at most one can match and its id
        // check decides at once. "room:r1" passes "r1" to is_safe_id.
        if (key.compare(0, p.size(), p) == 0)
            return is_safe_id(std::string_view(key).substr(p.size()));
    }
    return false;
}

std::string key_field(const Json& body) {
    std::string key = require_text(body, "key", 300);
    if (!valid_key(key))
        throw HttpError(400, "The key must be person:, bot: or room: followed by an id.");
    return key;
}

// One request's change, checked before any store access.
struct PinChange {
    std::string action;
    std::string key;                    // every action but "import"
    std::vector<std::string> imported;  // "import": keys to add, in order
    std::optional<std::string> primary; // "import": My Bot, if none is chosen yet
};

// Turns the body into a change without touching the store. The change can then be applied again to
// a newer record without reading the body twice. Actions other than import need a key and return
// early; an import may carry keys, a primary, both or neither.
PinChange pin_change(const Json& body) {
    PinChange change;
    change.action = require_text(body, "action", 20);
    if (change.action != "import") {
        static const std::set<std::string> actions = {"pin", "unpin", "primary", "archive", "delete", "restore"};
        if (!actions.count(change.action))
            throw HttpError(400, "Unknown pins action.");
        change.key = key_field(body);
        // A primary must start with "bot:", because apply_pin_change cuts off exactly these four
        // characters to get the bare id.
        if (change.action == "primary" && change.key.compare(0, 4, "bot:") != 0)
            throw HttpError(400, "Only a bot can be My Bot.");
        return change;
    }
    if (body.contains("keys")) {
        const Json& keys = body["keys"];
        if (!keys.is_array())
            throw HttpError(400, "The field keys must be a list.");
        if (keys.size() > kMaxPinKeys)
            throw HttpError(400, "Import at most " + std::to_string(kMaxPinKeys) + " keys at once.");
        // One bad key refuses the whole import. Running out of room is treated differently:
        // apply_pin_change leaves out the surplus without an error.
        for (const auto& k : keys) {
            if (!k.is_string() || !valid_key(k.get<std::string>()))
                throw HttpError(400, "Every key must be person:, bot: or room: followed by an id.");
            change.imported.push_back(k.get<std::string>());
        }
    }
    // This is a bare bot id without the "bot:" prefix, unlike key. An empty string counts as
    // absent.
    if (auto p = optional_text(body, "primary", 256); p && !p->empty()) {
        if (!is_safe_id(*p))
            throw HttpError(400, "The primary bot id is not valid.");
        change.primary = *p;
    }
    return change;
}

// The record after `change`; linear in the number of keys.
PinsRecord apply_pin_change(PinsRecord record, const PinChange& change) {
    // record is a copy, so an error thrown below leaves the caller's record as it was. Dropping a
    // key that is not pinned does nothing.
    auto drop = [&](const std::string& key) { std::erase(record.keys, key); };
    const std::string& key = change.key;
    if (change.action == "import") {
        // seen starts with the pinned keys and grows with each one added, so it catches repeats of
        // both kinds. With 999 keys pinned and A, A, B imported, all new, the first A fills place
        // 1000; the second A and B then fail the size test.
        std::unordered_set<std::string> seen(record.keys.begin(), record.keys.end());
        // An import merges what the browser kept; what does not fit is left out.
        for (const auto& k : change.imported)
            if (record.keys.size() < kMaxPinKeys && seen.insert(k).second)
                record.keys.push_back(k);
        // An import never replaces a My Bot that is already chosen.
        if (change.primary && !record.primary)
            record.primary = change.primary;
    } else if (change.action == "pin") {
        // Pinning a pinned chat again keeps its place and succeeds even when the list is full.
        if (std::find(record.keys.begin(), record.keys.end(), key) == record.keys.end()) {
            if (record.keys.size() >= kMaxPinKeys)
                throw HttpError(400, "You can pin at most " + std::to_string(kMaxPinKeys) + " chats.");
            record.keys.push_back(key);
        }
    } else if (change.action == "unpin") {
        drop(key);
    } else if (change.action == "primary") {
        // My Bot is held apart from the ordinary pins, so its key leaves the list. "bot:b7" is
        // stored as "b7".
        drop(key);
        record.primary = key.substr(4);
    } else if (change.action == "archive" || change.action == "delete") {
        drop(key);
        // The limit applies only to a key not yet in folders. With 1000 entries, an archived chat
        // can still become deleted, since that replaces its value and adds nothing.
        if (!record.folders.contains(key) && record.folders.size() >= kMaxFolderKeys)
            throw HttpError(400, "At most " + std::to_string(kMaxFolderKeys) +
                                     " chats can be archived or deleted. Restore some first.");
        record.folders[key] = change.action == "archive" ? "archived" : "deleted";
    } else if (change.action == "restore") {
        // Restoring takes the chat out of its folder but does not pin it again; an unknown key
        // changes nothing.
        drop(key);
        record.folders.erase(key);
    }
    return record;
}

// A block counts in either direction, hence the parameters a, b, b, a.
bool blocked_between(Db& db, const std::string& a, const std::string& b) {
    return db
        .one(
            "SELECT 1 FROM blocks WHERE (user_id = ? AND blocked_id = ?) OR (user_id = ? AND blocked_id = ?)",
            {a, b, b, a})
        .has_value();
}

// The kind must be 'team' because open_direct puts both people of a private chat in a team of kind
// 'direct', which would otherwise count as shared.
bool shares_team(Db& db, const std::string& a, const std::string& b) {
    return db
        .one("SELECT 1 FROM team_members x JOIN team_members y ON x.team_id = y.team_id JOIN teams t ON t.id "
             "= x.team_id "
             "WHERE x.user_id = ? AND y.user_id = ? AND t.kind = 'team'",
             {a, b})
        .has_value();
}

// Both people must take part and the total must be 2, so a conversation with a third participant
// does not match. The two ids must differ, or one person would satisfy both EXISTS tests; the
// caller refuses that case beforehand.
std::optional<Row> find_direct(Db& db, const std::string& a, const std::string& b) {
    return db.one("SELECT c.* FROM conversations c JOIN teams t ON t.id = c.team_id AND t.kind = 'direct' "
                  "WHERE c.type = 'dm' AND EXISTS (SELECT 1 FROM participants WHERE conversation_id = c.id "
                  "AND user_id = ?) "
                  "AND EXISTS (SELECT 1 FROM participants WHERE conversation_id = c.id AND user_id = ?) "
                  "AND (SELECT COUNT(*) FROM participants WHERE conversation_id = c.id) = 2 LIMIT 1",
                  {a, b});
}

// The private chat of two people, made when there is none yet. Sets `created`.
Row open_direct(Db& db, const std::string& me, const std::string& other, bool& created) {
    // Tested before the lookup, so a block also closes off a chat that already exists.
    if (blocked_between(db, me, other))
        throw HttpError(403, "This private chat is unavailable.");
    created = false;
    if (auto existing = find_direct(db, me, other))
        return *existing;
    created = true;
    // Each private chat gets a team of its own, of kind 'direct', which find_direct later looks
    // for. The team goes in first, then its members, the conversation and the participants, so
    // each row refers to ids that exist.
    std::string team = new_id("direct");
    std::string now = now_iso();
    db.run("INSERT INTO teams(id, name, kind, created_at) VALUES (?, 'Private chat', 'direct', ?)",
           {team, now});
    add_member(db, team, me, "member");
    add_member(db, team, other, "member");
    std::string id = new_id("dm");
    db.run("INSERT INTO conversations(id, team_id, type, name, created_at) VALUES (?, ?, 'dm', NULL, ?)",
           {id, team, now});
    db.run("INSERT INTO participants(conversation_id, user_id) VALUES (?, ?), (?, ?)", {id, me, id, other});
    // Read back so the caller gets a full row, including columns the insert did not name. It runs
    // in the caller's transaction, so the row just inserted is there.
    return *db.one("SELECT * FROM conversations WHERE id = ?", {id});
}

} // namespace

void register_inbox_routes(Router& router, App& app) {
    router.get("/api/inbox", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            Json data = Json::object();
            std::string personal = personal_team_id(db, user.id);
            data["personal"] = {{"id", personal}, {"name", "Personal"}};

            Json agents = Json::array();
            // Agents of every open team the user belongs to. The id breaks ties between equal
            // creation times, which keeps the order stable.
            for (const auto& a :
                 db.all("SELECT a.* FROM agents a JOIN team_members m ON m.team_id = a.team_id "
                        "JOIN teams t ON t.id = a.team_id WHERE m.user_id = ? AND t.closed = 0 "
                        "ORDER BY a.created_at, a.id",
                        {user.id}))
                agents.push_back(agent_json(db, a, user.id));
            data["agents"] = agents;

            Json conversations = Json::array();
            // A chat without messages sorts by its creation time, so a new one appears near the
            // top instead of last.
            for (const auto& c :
                 db.all("SELECT c.* FROM conversations c JOIN participants p ON p.conversation_id = c.id "
                        "JOIN teams t ON t.id = c.team_id WHERE p.user_id = ? AND t.closed = 0 "
                        "ORDER BY COALESCE(c.last_message_at, c.created_at) DESC, c.id",
                        {user.id}))
                conversations.push_back(conversation_json(db, c, user.id));
            data["conversations"] = conversations;

            Json contacts = Json::array();
            // Pairs the user's memberships with those of others in the same teams. DISTINCT
            // matters: someone who shares three teams would otherwise appear three times. The kind
            // test keeps out people known only through a private chat.
            for (const auto& u :
                 db.all("SELECT DISTINCT u.id, u.email, u.first_name, u.last_name, u.username, u.avatar_url "
                        "FROM team_members mine JOIN team_members theirs ON theirs.team_id = mine.team_id "
                        "JOIN teams t ON t.id = mine.team_id AND t.kind = 'team' AND t.closed = 0 "
                        "JOIN users u ON u.id = theirs.user_id WHERE mine.user_id = ? AND u.id != ? "
                        "ORDER BY u.first_name, u.id",
                        {user.id, user.id})) {
                // A second query per contact collects the ids of the shared teams, which DISTINCT
                // above folded into one row.
                Json teams = Json::array();
                for (const auto& t :
                     db.all("SELECT mine.team_id FROM team_members mine JOIN team_members theirs ON "
                            "theirs.team_id = mine.team_id JOIN teams t ON t.id = mine.team_id AND "
                            "t.kind = 'team' WHERE mine.user_id = ? AND theirs.user_id = ?",
                            {user.id, u.text("id")}))
                    teams.push_back(t.text("team_id"));
                contacts.push_back(
                    {{"id", u.text("id")},
                     {"name", display_name(u)},
                     {"username", u.is_null("username") ? Json(nullptr) : Json(u.text("username"))},
                     {"avatar_url", u.is_null("avatar_url") ? Json(nullptr) : Json(u.text("avatar_url"))},
                     {"team_ids", teams}});
            }
            data["contacts"] = contacts;

            Json blocked = Json::array();
            // Lists only the blocks this user made; blocks by others against the user are not
            // included.
            for (const auto& b : db.all("SELECT blocked_id FROM blocks WHERE user_id = ?", {user.id}))
                blocked.push_back(b.text("blocked_id"));
            data["blocked_ids"] = blocked;
            data["pins"] = pins_json(db, user.id);
            return Response::data(data);
        });
    });

    // The new record is worked out outside the writer (from a read) and stored with one
    // conditional update, so a large import never holds up other users' writes; a change that
    // lands meanwhile makes the update miss and the change is applied again on the newer record.
    router.put("/api/inbox/pins", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        // The client must name the account its pins belong to. A missing name reads as empty and
        // is refused, so pins kept for one account do not end up in another.
        if (body.value("account", std::string()) != user.id)
            throw HttpError(403, "These pins belong to another account.");
        PinChange change = pin_change(body);
        // Saves only if the stored revision is still the one next was computed from, and returns
        // whether it did. If two requests both load revision 7, the first moves it to 8; the
        // second looks for 7, changes no row and gets false.
        auto save = [&](Db& db, const PinsRecord& current, const PinsRecord& next, const std::string& keys,
                         const std::string& folders) {
            // The update can only change an existing row, so a user's first save needs one; later
            // saves ignore this insert.
            db.run("INSERT OR IGNORE INTO pins(user_id) VALUES (?)", {user.id});
            return db.run("UPDATE pins SET primary_id = ?, keys = ?, folders = ?, revision = revision + 1 "
                          "WHERE user_id = ? AND revision = ?",
                          {next.primary ? Value(*next.primary) : Value(nullptr), keys, folders, user.id,
                           current.revision}) > 0;
        };
        // Each attempt loads the record afresh, so a change saved in between is kept and this one
        // is added to it.
        for (int attempt = 0; attempt < 3; ++attempt) {
            PinsRecord current = app.store.read([&](Db& db) { return load_pins(db, user.id); });
            PinsRecord next = apply_pin_change(current, change);
            // Serialized before the write starts, to keep the transaction short.
            std::string keys = Json(next.keys).dump(), folders = next.folders.dump();
            if (app.store.write([&](Db& db) { return save(db, current, next, keys, folders); })) {
                // The update matched current.revision and added one, so the new number is known
                // without another read.
                next.revision = current.revision + 1;
                return Response::data(pins_json(next));
            }
        }
        // Still racing other changes: do it inside the writer after all (bounded, linear work).
        return app.store.write([&](Db& db) {
            // Loading and saving now share one write transaction, so no other save can move the
            // revision in between. The result of save is therefore not tested.
            PinsRecord current = load_pins(db, user.id);
            PinsRecord next = apply_pin_change(current, change);
            save(db, current, next, Json(next.keys).dump(), next.folders.dump());
            next.revision = current.revision + 1;
            return Response::data(pins_json(next));
        });
    });

    router.post("/api/inbox/invite", [&app](Request& req) {
        User user = app.auth.require(req);
        // The code is one generated code followed by the first four characters of a second one.
        std::string code = new_invite_code() + new_invite_code().substr(0, 4);
        int64_t expires = now_ms() + kInviteMs;
        app.store.write([&](Db& db) {
            // Making a code also clears the expired codes of all users.
            db.run("DELETE FROM chat_invites WHERE expires_ms < ?", {now_ms()});
            db.run("INSERT INTO chat_invites(code_hash, user_id, expires_ms) VALUES (?, ?, ?)",
                   {hash_token(code), user.id, expires});
        });
        // Only the hash was stored, so this answer is the one place where the code itself appears.
        return Response::data({{"code", code}, {"expires_at", expires}}, 201);
    });

    router.post("/api/inbox/direct", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        auto target = optional_text(body, "user_id", 256);
        auto code = optional_text(body, "code", 64);
        // When both are sent, user_id is used and the code stays unspent.
        if (!target && !code)
            throw HttpError(400, "Send user_id or code.");
        bool created = false;
        // Checking a code, marking it used and opening the chat share one write transaction, so
        // two people cannot both redeem the same code.
        return app.store.write([&](Db& db) {
            std::string other;
            if (target) {
                if (*target == user.id)
                    throw HttpError(400, "You can’t start a private chat with yourself.");
                if (!find_user(db, *target))
                    throw HttpError(404, "This person is unavailable.");
                // An existing private chat is enough, so two people can still open it after they
                // stop sharing a team.
                if (!shares_team(db, user.id, *target) && !find_direct(db, user.id, *target))
                    throw HttpError(403, "Share a team or a chat code with this person first.");
                other = *target;
            } else {
                std::string c = *code;
                // The lookup is by hash and needs the exact text. Lower-casing accepts a code
                // typed in capitals, and relies on new_invite_code producing lower case, since the
                // invite was hashed as generated.
                std::transform(c.begin(), c.end(), c.begin(),
                               [](unsigned char ch) { return std::tolower(ch); });
                auto invite =
                    db.one("SELECT * FROM chat_invites WHERE code_hash = ? AND used = 0 AND expires_ms > ?",
                           {hash_token(c), now_ms()});
                if (!invite)
                    throw HttpError(404, "This chat code is invalid or has expired.");
                // Comes before the code is marked used, so trying one's own code does not spend
                // it.
                if (invite->text("user_id") == user.id)
                    throw HttpError(400, "This is your own chat code. Share it with the other person.");
                db.run("UPDATE chat_invites SET used = 1 WHERE code_hash = ?", {invite->text("code_hash")});
                other = invite->text("user_id");
            }
            Row conversation = open_direct(db, user.id, other, created);
            // 201 tells the client that a chat was made, 200 that an existing one was found.
            return Response::data(conversation_json(db, conversation, user.id), created ? 201 : 200);
        });
    });
}

} // namespace kv::service
