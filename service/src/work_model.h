#pragma once
// What the team work routes (posts, tasks, mentions, members) share: the tables, who may see and
// change a team's work, times in the one ISO form, and the records the answers carry.
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "http.h"
#include "store.h"

namespace kv::service {

// Creates the work tables and brings older stores up to date (team roles "leader"/"member",
// team descriptions and logos). Called once by register_all_routes before any family.
void apply_work_schema(Store& store);

// Longest post, comment and task text, in UTF-16 code units.
inline constexpr size_t kWorkTextUnits = 5000;

// The team row when `user_id` is a member of this open shared or personal team; else 404.
Row work_team(Db& db, const std::string& team_id, const std::string& user_id);
// A shared team (open or closed) that `user_id` administers: 404 when they are not a member, 400
// "Choose a shared team." for a personal team, 403 when they are not an admin.
Row admin_team(Db& db, const std::string& team_id, const std::string& user_id);
// Team admins are members whose role is "leader"; the owner is always one.
bool is_leader(Db& db, const std::string& team_id, const std::string& user_id);
void require_leader(Db& db, const std::string& team_id, const std::string& user_id);

// A time text in ISO 8601 form (date, "T", hours and minutes, optional seconds and fraction,
// "Z" or an offset) in the one form the service writes: milliseconds and "Z". Nothing when the
// text is not such a time.
std::optional<std::string> normalize_iso(std::string_view text);

// A list of ids from `body[name]`: absent or null gives nothing; otherwise a list of at most
// `max` distinct safe ids (400 otherwise), sorted.
std::optional<std::vector<std::string>> optional_id_list(const Json& body, const char* name, size_t max);

// The `images` of a new post: at most four paths of images this user uploaded (400 otherwise).
Json checked_post_images(Db& db, const Json& body, const std::string& user_id);

// The people a record names, as {name, avatar_url}.
Json author_json(Db& db, const std::optional<std::string>& user_id);

// Posts as the feed reads them, for `viewer_id`, newest first: those matching `where` (a condition
// on the posts table `p` with `?` for `args`), at most `limit`.
Json select_posts(Db& db, const std::string& where, std::vector<Value> args, const std::string& viewer_id,
                  int64_t limit);
Json post_json(Db& db, const std::string& post_id, const std::string& viewer_id);
Json post_comment_json(Db& db, const Row& comment);

// Stores a post of `type` ("post" or "task") and returns its id.
std::string insert_post(Db& db, const std::string& team_id, const std::string& author_id, const std::string& type,
                        const std::string& content, const Json& images, const Json& mentions);

} // namespace kv::service
