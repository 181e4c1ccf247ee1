#pragma once
// Projects: a brief given to one of the owner's bots (the lead), split into threads that the
// people with access and their bots work through. What the project and review-pair routes share:
// the tables, who may read and change a project, and the records the answers carry.
#include <optional>
#include <string>

#include "app.h"
#include "http.h"
#include "store.h"

namespace kv::service {

void apply_project_schema(Store& store);

// Lengths in UTF-16 code units.
inline constexpr size_t kProjectTitleUnits = 100;
inline constexpr size_t kProjectBriefUnits = 3000;
inline constexpr size_t kThreadTitleUnits = 120;
inline constexpr size_t kProjectMessageUnits = 4000;
inline constexpr int64_t kMaxOrdinaryThreads = 20;
inline constexpr int64_t kMaxThreadPosts = 400;
inline constexpr int64_t kMaxTeamProjects = 500;

// A project as seen by one user of its team.
struct ProjectAccess {
    Row project;
    bool person = false;      // in the project's people
    bool can_manage = false;  // the owner
    bool can_lead = false;    // owns the lead bot
    bool recoverable = false; // shared, and its owner is no longer a team member
};

// The project `room` of `team_id` as `user_id` sees it; 404 when it does not exist in that team.
// Says nothing about rights: callers check `person` and the flags.
ProjectAccess project_access(Db& db, const std::string& team_id, const std::string& room,
                             const std::string& user_id);
// As project_access, and 404 unless the user is one of the project's people.
ProjectAccess readable_project(Db& db, const std::string& team_id, const std::string& room,
                               const std::string& user_id);

// An active bot owned by `user_id` in this team or the user's personal team; else 400.
Row own_bot(Db& db, const std::string& team_id, const std::string& bot_id, const std::string& user_id);

bool thread_working(Db& db, const std::string& thread_id);

// The list row of a project (`rooms` of the list read).
Json project_list_json(Db& db, const ProjectAccess& access);
// The room read: project, threads, people and the posts of `thread_id` (the project chat when empty).
Json project_detail_json(Db& db, const ProjectAccess& access, const std::string& thread_id);

} // namespace kv::service
