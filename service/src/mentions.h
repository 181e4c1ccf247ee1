#pragma once
// Mentions in posts, post comments and task discussions: checking the tags a client sends with a
// text, and the candidates offered while someone types "@".
#include <string>
#include <vector>

#include "http.h"
#include "store.h"

namespace kv::service {

inline constexpr size_t kMaxTags = 20;
inline constexpr size_t kMaxTaggedBots = 3;

struct CheckedMentions {
    Json tags = Json::array();     // {start, text, user_id | agent_id}, as stored
    std::vector<std::string> bots; // the distinct tagged bots, in the order first tagged
};

// `selected_mentions` of `body` against `content` (the text as stored): every `start` is a UTF-16
// offset inside the text, `text` stands there exactly, people are members of the team and bots
// are ones `user_id` may tag there. At most 20 tags and 3 bots. Any fault is a 400.
CheckedMentions checked_mentions(Db& db, const Json& body, const std::string& content, const std::string& team_id,
                                 const std::string& user_id);

// The bots `user_id` may tag, and lead tasks with, in this team: the team's shared bots (scope
// "team") and the user's own active bots in this team or their personal team ("mine").
std::vector<std::pair<Row, std::string>> usable_bots(Db& db, const std::string& team_id, const std::string& user_id);

// Whether `user_id` may tag this bot in the team's feed: a bot the team shares, or one of the
// user's own active bots in this team or their personal team.
bool may_tag_bot(Db& db, const std::string& team_id, const std::string& user_id, const std::string& agent_id);

// Candidates for a query: people of the team (without the user; only those with a username unless
// `include_without_username`), "everyone" in a shared team, and with `feed` the bots the user may
// tag (`bot_scope` "team" or "mine"). Matching is by a case-insensitive part of the name, the
// username or the e-mail address before its "@".
Json mention_candidates(Db& db, const std::string& team_id, const std::string& user_id, const std::string& query,
                        bool include_without_username, bool feed);

} // namespace kv::service
