/*
 * Checks access to teams, validates request values and builds the JSON for posts and comments. The
 * functions that touch the database work on the Db they are given, so the caller decides which
 * read or write they belong to. Refused access and bad id or image lists are thrown as HttpError,
 * while an unusable time comes back as nullopt. Images and mentions are stored as JSON text, and
 * the one page query that reads posts also serves the single-post lookup.
 */
#include "work_model.h"

#include <algorithm>
#include <set>

#include "json_fields.h"
#include "model.h"

namespace kv::service {

namespace {

// Parsing runs with exceptions off: broken text gives a discarded value, which is not an array and
// so becomes an empty list. One damaged row does not fail a whole page.
Json parse_json_list(const std::string& text) {
    Json j = Json::parse(text, nullptr, false);
    return j.is_array() ? j : Json::array();
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs input that passed all_digits, and has no overflow check. The callers here pass at most
// four digits.
int number(std::string_view s) {
    int n = 0;
    for (char c : s)
        n = n * 10 + (c - '0');
    return n;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
    // The year is counted from March, which puts the leap day last; January and February belong to
    // the year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so
    // 584388 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // March is month 0 here. The formula gives the days before the month: for April (153 * 1 + 2)
    // / 5 = 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The shape of an upload path this service hands out: /uploads/posts/<user>/<uuid>.<ext>.
bool upload_path_of(std::string_view path, const std::string& user_id) {
    // The prefix contains the user's own id, so a path to another user's upload already fails
    // here.
    const std::string prefix = "/uploads/posts/" + user_id + "/";
    if (path.size() > 200 || path.substr(0, prefix.size()) != prefix)
        return false;
    std::string_view file = path.substr(prefix.size());
    // The first dot must follow exactly 36 characters; a missing dot gives npos and fails too.
    // This also keeps the substr(37) below within range. Only the characters are checked, not
    // where the hyphens stand.
    size_t dot = file.find('.');
    if (dot != 36)
        return false;
    for (char c : file.substr(0, 36))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'))
            return false;
    std::string_view ext = file.substr(37);
    return ext == "jpg" || ext == "png" || ext == "webp" || ext == "gif";
}

} // namespace

// Missing, closed and foreign teams give the same 404, so the answer does not tell an outsider
// whether a team exists.
Row work_team(Db& db, const std::string& team_id, const std::string& user_id) {
    auto t = db.one("SELECT * FROM teams WHERE id = ? AND kind IN ('team', 'personal') AND closed = 0", {team_id});
    if (!t || !is_member(db, team_id, user_id))
        throw HttpError(404, "This team is unavailable.");
    return *t;
}

// Unlike work_team this accepts closed teams. Membership is tested before kind and role, so an
// outsider sees only the 404; a member gets 400 for a personal team and 403 without the leader
// role.
Row admin_team(Db& db, const std::string& team_id, const std::string& user_id) {
    auto t = db.one("SELECT * FROM teams WHERE id = ? AND kind IN ('team', 'personal')", {team_id});
    if (!t || !is_member(db, team_id, user_id))
        throw HttpError(404, "This team is unavailable.");
    if (t->text("kind") != "team")
        throw HttpError(400, "Choose a shared team.");
    require_leader(db, team_id, user_id);
    return *t;
}

bool is_leader(Db& db, const std::string& team_id, const std::string& user_id) {
    auto row = db.one("SELECT role FROM team_members WHERE team_id = ? AND user_id = ?", {team_id, user_id});
    return row && row->text("role") == "leader";
}

void require_leader(Db& db, const std::string& team_id, const std::string& user_id) {
    if (!is_leader(db, team_id, user_id))
        throw HttpError(403, "Only a team admin can do that.");
}

// Times with different offsets come out in one form: "2024-03-01T00:30+01:00" is the instant
// 2024-02-29 23:30 UTC.
std::optional<std::string> normalize_iso(std::string_view s) {
    // YYYY-MM-DDTHH:MM[:SS[.f…]](Z|±HH:MM)
    if (s.size() < 17 || s.size() > 40)
        return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':')
        return std::nullopt;
    std::string_view ys = s.substr(0, 4), mos = s.substr(5, 2), ds = s.substr(8, 2), hs = s.substr(11, 2),
                     mis = s.substr(14, 2);
    if (!all_digits(ys) || !all_digits(mos) || !all_digits(ds) || !all_digits(hs) || !all_digits(mis))
        return std::nullopt;
    int year = number(ys), month = number(mos), day = number(ds), hour = number(hs), minute = number(mis);
    int second = 0, millis = 0;
    size_t i = 16;
    if (i < s.size() && s[i] == ':') {
        if (i + 3 > s.size() || !all_digits(s.substr(i + 1, 2)))
            return std::nullopt;
        second = number(s.substr(i + 1, 2));
        i += 3;
        if (i < s.size() && s[i] == '.') {
            size_t start = ++i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9')
                ++i;
            std::string_view fraction = s.substr(start, i - start);
            if (fraction.empty() || fraction.size() > 9)
                return std::nullopt;
            // Digits past the third are cut, not rounded, and short fractions are padded on the
            // right: ".5" becomes "500", ".1239" becomes "123".
            std::string three(fraction.substr(0, 3));
            three.resize(3, '0');
            millis = number(three);
        }
    }
    int offset_minutes = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        // The offset must be exactly the last six characters, which also keeps the indexes after
        // it in range.
        if (i + 6 != s.size() || s[i + 3] != ':' || !all_digits(s.substr(i + 1, 2)) ||
            !all_digits(s.substr(i + 4, 2)))
            return std::nullopt;
        int oh = number(s.substr(i + 1, 2)), om = number(s.substr(i + 4, 2));
        if (oh > 23 || om > 59)
            return std::nullopt;
        offset_minutes = (s[i] == '+' ? 1 : -1) * (oh * 60 + om);
        i += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone is refused, such as "Zx".
    if (i != s.size())
        return std::nullopt;
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it indexes month_days. Hour 24 and second 60 are refused.
    if (year < 1970 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int days_in_month = month_days[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    if (day < 1 || day > days_in_month)
        return std::nullopt;
    // The offset is subtracted because local time at +01:00 is ahead of UTC.
    // 1970-01-01T01:00+01:00 gives (60 - 60) minutes, so 0; midnight at the same offset gives
    // -3,600,000 and is refused below.
    int64_t ms = ((days_from_civil(year, month, day) * 24 + hour) * 60 + minute - offset_minutes) * 60'000LL +
                 second * 1000LL + millis;
    if (ms < 0)
        return std::nullopt;
    return iso_from_ms(ms);
}

// A missing or null field gives nullopt, while [] gives an empty list, so callers can tell "not
// sent" from "none".
std::optional<std::vector<std::string>> optional_id_list(const Json& body, const char* name, size_t max) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_array() || it->size() > max)
        throw HttpError(400, std::string("The field ") + name + " must be a list of at most " +
                                 std::to_string(max) + " ids.");
    // The set drops duplicates and sorts: ["b", "a", "b"] returns ["a", "b"]. The size limit was
    // applied before that, so duplicates count towards it.
    std::set<std::string> ids;
    for (const auto& v : *it) {
        if (!v.is_string() || !is_safe_id(v.get<std::string>()))
            throw HttpError(400, std::string("The field ") + name + " must be a list of ids.");
        ids.insert(v.get<std::string>());
    }
    return std::vector<std::string>(ids.begin(), ids.end());
}

Json checked_post_images(Db& db, const Json& body, const std::string& user_id) {
    auto it = body.find("images");
    if (it == body.end() || it->is_null())
        return Json::array();
    if (!it->is_array() || it->size() > 4)
        throw HttpError(400, "Choose up to four photos.");
    Json out = Json::array();
    for (const auto& v : *it) {
        // The order matters: get on a non-string would throw a JSON error instead of this 400. The
        // shape test alone proves nothing about existence, so the uploads row must exist and
        // belong to the same user.
        if (!v.is_string() || !upload_path_of(v.get<std::string>(), user_id) ||
            !db.one("SELECT 1 FROM uploads WHERE path = ? AND user_id = ?", {v.get<std::string>(), user_id}))
            throw HttpError(400, "Attach only photos you uploaded.");
        out.push_back(v);
    }
    return out;
}

// Without an id or a matching user the result keeps the same shape, with an empty name and a null
// avatar.
Json author_json(Db& db, const std::optional<std::string>& user_id) {
    if (user_id)
        if (auto u = find_user(db, *user_id))
            return {{"name", display_name(*u)},
                    {"avatar_url", u->is_null("avatar_url") ? Json(nullptr) : Json(u->text("avatar_url"))}};
    return {{"name", ""}, {"avatar_url", nullptr}};
}

// `where` is pasted into the SQL, so it must be text fixed in the code; outside values go through
// `args`, in the order of its placeholders.
Json select_posts(Db& db, const std::string& where, std::vector<Value> args, const std::string& viewer_id,
                  int64_t limit) {
    // One statement for the page: counts and the author come along, so a long feed costs one query.
    std::vector<Value> all{viewer_id};
    // Values are bound in the order the question marks appear: the viewer in the SELECT list, then
    // those of `where`, then the limit.
    all.insert(all.end(), args.begin(), args.end());
    all.emplace_back(limit);
    Json list = Json::array();
    for (const auto& p :
         db.all("SELECT p.*, u.first_name, u.last_name, u.email, u.avatar_url, "
                "(SELECT COUNT(*) FROM post_likes l WHERE l.post_id = p.id) AS likes_count, "
                "EXISTS (SELECT 1 FROM post_likes l WHERE l.post_id = p.id AND l.user_id = ?) AS viewer_liked, "
                "(SELECT COUNT(*) FROM post_comments c WHERE c.post_id = p.id) AS comments_count "
                "FROM posts p LEFT JOIN users u ON u.id = p.author_id WHERE " +
                    where + " ORDER BY p.seq DESC LIMIT ?",
                all)) {
        Json j = Json::object();
        j["id"] = p.text("id");
        j["team_id"] = p.text("team_id");
        j["author_id"] = p.is_null("author_id") ? Json(nullptr) : Json(p.text("author_id"));
        // The LEFT JOIN keeps posts whose author row is gone. A null email is taken as the sign of
        // that and gives an empty name.
        j["author"] = {{"name", p.is_null("email") ? std::string() : display_name(p)},
                       {"avatar_url", p.is_null("avatar_url") ? Json(nullptr) : Json(p.text("avatar_url"))}};
        j["post_type"] = p.text("post_type");
        j["content"] = p.text("content");
        j["images"] = parse_json_list(p.text("images"));
        j["likes_count"] = p.integer("likes_count");
        j["viewer_has_liked"] = p.integer("viewer_liked") != 0;
        j["comments_count"] = p.integer("comments_count");
        j["created_at"] = p.text("created_at");
        list.push_back(std::move(j));
    }
    return list;
}

// Gives null when no post has this id.
Json post_json(Db& db, const std::string& post_id, const std::string& viewer_id) {
    Json list = select_posts(db, "p.id = ?", {post_id}, viewer_id, 1);
    return list.empty() ? Json(nullptr) : list[0];
}

Json post_comment_json(Db& db, const Row& c) {
    Json j = Json::object();
    j["id"] = c.text("id");
    j["post_id"] = c.text("post_id");
    j["content"] = c.text("content");
    j["created_at"] = c.text("created_at");
    // A stored agent_name marks a bot's comment. It still shows the name when agent_id is null,
    // and it carries no author keys.
    if (!c.is_null("agent_name")) {
        j["agent_id"] = c.is_null("agent_id") ? Json(nullptr) : Json(c.text("agent_id"));
        j["agent"] = {{"name", c.text("agent_name")}};
    } else {
        j["author_id"] = c.is_null("author_id") ? Json(nullptr) : Json(c.text("author_id"));
        j["author"] = author_json(db, c.opt_text("author_id"));
    }
    j["bot_state"] = c.is_null("bot_state") ? Json(nullptr) : Json(c.text("bot_state"));
    return j;
}

// Stores what it is given without checks, so membership and images must be verified beforehand.
std::string insert_post(Db& db, const std::string& team_id, const std::string& author_id, const std::string& type,
                        const std::string& content, const Json& images, const Json& mentions) {
    std::string id = new_id("post");
    db.run("INSERT INTO posts(id, team_id, author_id, post_type, content, images, mentions, created_at) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
           {id, team_id, author_id, type, content, images.dump(), mentions.dump(), now_iso()});
    return id;
}

} // namespace kv::service
