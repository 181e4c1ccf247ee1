/*
 * Checks the mention tags a client sends with a text and builds the list of candidates offered
 * during typing. Both paths take their bots from usable_bots, the tag check by way of may_tag_bot,
 * so one rule decides what is offered and what is accepted. The database is only read here:
 * checked_mentions hands back the tags ready for storing, with the distinct bot ids beside them. A
 * fault in one tag ends the whole check with an exception, so a caller never gets a partly checked
 * list.
 */
#include "mentions.h"

#include <algorithm>
#include <set>

#include <kv/utf16.h>

#include "model.h"

namespace kv::service {

namespace {

// Counts UTF-16 units with the leading "@" included, which leaves 199 units for the name.
constexpr size_t kMaxTagUnits = 200;
// Applied to people and bots separately, so a feed query can return up to 17 entries: "everyone",
// 8 people and 8 bots.
constexpr size_t kMaxCandidates = 8;

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Bytes from 0x80 up stay as they are, which keeps UTF-8 sequences whole but means that "É"
    // and "é" do not match each other.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
    return out;
}

// The caller must pass the needle in lower case, since only the fields are lowered here. An empty
// needle matches everything, so a bare "@" lists candidates at once.
bool matches(const std::string& needle, std::initializer_list<std::string> fields) {
    if (needle.empty())
        return true;
    for (const auto& f : fields)
        if (ascii_lower(f).find(needle) != std::string::npos)
            return true;
    return false;
}

// Being noreturn, a failed check ends the request there, and later lines may rely on the
// condition, as when start and text are dereferenced.
[[noreturn]] void refuse(const std::string& text) {
    throw HttpError(400, text);
}

} // namespace

// Ownership is tested first, so a user's own bot is "mine" even when it is also shared with the
// team, and no bot is listed twice. Someone else's bot counts only when it belongs to the team
// asked for and its shared_access is not "none".
std::vector<std::pair<Row, std::string>> usable_bots(Db& db, const std::string& team_id, const std::string& user_id) {
    std::string personal = personal_team_id(db, user_id);
    std::vector<std::pair<Row, std::string>> out;
    for (auto& a : db.all("SELECT * FROM agents WHERE team_id IN (?, ?) AND status NOT IN ('paused', 'disabled') "
                          "ORDER BY created_at, id",
                          {team_id, personal})) {
        if (owns_agent(a, user_id))
            out.emplace_back(a, "mine");
        else if (a.text("team_id") == team_id && a.text("shared_access") != "none")
            out.emplace_back(a, "team");
    }
    return out;
}

// Searches the full usable_bots list instead of repeating its conditions in a second query, so the
// two cannot drift apart.
bool may_tag_bot(Db& db, const std::string& team_id, const std::string& user_id, const std::string& agent_id) {
    for (const auto& [bot, scope] : usable_bots(db, team_id, user_id))
        if (bot.text("id") == agent_id)
            return true;
    return false;
}

CheckedMentions checked_mentions(Db& db, const Json& body, const std::string& content, const std::string& team_id,
                                 const std::string& user_id) {
    CheckedMentions out;
    auto it = body.find("selected_mentions");
    // Absent and null both mean a text without mentions and give empty lists, not an error.
    if (it == body.end() || it->is_null())
        return out;
    if (!it->is_array())
        refuse("The field selected_mentions must be a list.");
    if (it->size() > kMaxTags)
        refuse("Tag up to 20 people.");
    const size_t length = utf16_length(content);
    std::set<std::string> people_seen, bots_seen;
    for (const auto& tag : *it) {
        if (!tag.is_object())
            refuse("Each mention needs start, text and a user_id or agent_id.");
        auto start = tag.find("start");
        auto text = tag.find("text");
        auto user = tag.find("user_id");
        auto agent = tag.find("agent_id");
        bool has_user = user != tag.end() && !user->is_null();
        bool has_agent = agent != tag.end() && !agent->is_null();
        // The comparison has_user == has_agent refuses a tag that names neither and a tag that
        // names both. A null id counts as absent, so a user_id next to a null agent_id is
        // accepted.
        if (start == tag.end() || !start->is_number_integer() || text == tag.end() || !text->is_string() ||
            has_user == has_agent)
            refuse("Each mention needs start, text and a user_id or agent_id.");
        const Json& id_field = has_user ? *user : *agent;
        if (!id_field.is_string() || id_field.get<std::string>().empty() || id_field.get<std::string>().size() > 256)
            refuse("Each mention needs start, text and a user_id or agent_id.");
        // Offsets and lengths count UTF-16 code units, as the client's text field does.
        const std::string& tag_text = text->get_ref<const std::string&>();
        const int64_t at = start->get<int64_t>();
        const size_t units = utf16_length(tag_text);
        // The order of the tests matters: at is known to be non-negative before it is cast, and no
        // larger than length before the subtraction, which would otherwise wrap around. With
        // length 10 and at 7, a tag of 3 units fits and one of 4 is refused.
        if (at < 0 || tag_text.size() < 2 || tag_text[0] != '@' || units > kMaxTagUnits ||
            static_cast<size_t>(at) > length || units > length - static_cast<size_t>(at))
            refuse("A mention does not match the text.");
        std::string_view before = utf16_prefix(content, static_cast<size_t>(at));
        // A prefix of another length means the offset falls inside a character, such as between
        // the halves of a surrogate pair. The prefix also turns units into bytes for compare: in
        // "é @Ann" the tag starts at unit 2 but at byte 3.
        if (utf16_length(before) != static_cast<size_t>(at) ||
            content.compare(before.size(), tag_text.size(), tag_text) != 0)
            refuse("A mention does not match the text.");
        const std::string id = id_field.get<std::string>();
        Json stored = {{"start", at}, {"text", tag_text}};
        if (has_user) {
            // Membership is looked up once per person; further tags of the same person skip the
            // query but are still stored.
            if (!people_seen.count(id) && !is_member(db, team_id, id))
                refuse("Tag only people of this team.");
            people_seen.insert(id);
            stored["user_id"] = id;
        } else {
            if (!bots_seen.count(id)) {
                if (!may_tag_bot(db, team_id, user_id, id))
                    refuse("Tag only bots you may use here.");
                // Only a bot's first tag reaches this point, so one bot tagged five times uses one
                // of the three places.
                bots_seen.insert(id);
                out.bots.push_back(id);
                if (out.bots.size() > kMaxTaggedBots)
                    refuse("Tag up to three bots.");
            }
            stored["agent_id"] = id;
        }
        out.tags.push_back(std::move(stored));
    }
    return out;
}

Json mention_candidates(Db& db, const std::string& team_id, const std::string& user_id, const std::string& query,
                        bool include_without_username, bool feed) {
    const std::string needle = ascii_lower(query);
    Json list = Json::array();
    auto team = db.one("SELECT kind FROM teams WHERE id = ?", {team_id});
    // Comparing find with 0 makes this a prefix test, unlike the substring match used for people:
    // "ev" offers the entry, "one" does not.
    if (team && team->text("kind") == "team" && std::string("everyone").find(needle) == 0)
        list.push_back({{"id", "everyone"}, {"name", "everyone"}, {"username", "everyone"}});
    size_t people = 0;
    for (const auto& u :
         db.all("SELECT u.id, u.email, u.first_name, u.last_name, u.username, u.avatar_url FROM team_members m "
                "JOIN users u ON u.id = m.user_id WHERE m.team_id = ? AND u.id != ? ORDER BY u.first_name, u.id",
                {team_id, user_id})) {
        // The cap counts matches, not rows read. A LIMIT in the query would cut people off before
        // the filters below had seen them.
        if (people >= kMaxCandidates)
            break;
        if (!include_without_username && u.is_null("username"))
            continue;
        std::string name = display_name(u);
        std::string email = u.text("email");
        if (!matches(needle, {name, u.text("username"), email.substr(0, email.find('@'))}))
            continue;
        ++people;
        list.push_back({{"id", u.text("id")},
                        {"name", name},
                        {"username", u.is_null("username") ? Json(nullptr) : Json(u.text("username"))},
                        {"email", u.text("email")},
                        {"avatar_url", u.is_null("avatar_url") ? Json(nullptr) : Json(u.text("avatar_url"))}});
    }
    if (!feed)
        return list;
    size_t bots = 0;
    for (const auto& [bot, scope] : usable_bots(db, team_id, user_id)) {
        if (bots >= kMaxCandidates)
            break;
        if (!matches(needle, {bot.text("name")}))
            continue;
        ++bots;
        list.push_back({{"id", bot.text("id")},
                        {"name", bot.text("name")},
                        {"username", nullptr},
                        {"avatar", bot.is_null("avatar") ? Json(nullptr) : Json(bot.text("avatar"))},
                        {"bot_scope", scope}});
    }
    return list;
}

} // namespace kv::service
