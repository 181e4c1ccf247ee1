#pragma once
// The one place projects read the team's file store: a version named by id, within one team.
#include <optional>
#include <string>

#include "store.h"

namespace kv::service {

struct FileVersion {
    std::string id;
    std::string path;
    int64_t version = 0;
    std::string kind; // "text", "image" or "artifact"
    std::string bytes;
};

// The version `file_id` of a file of `team_id`; nothing when there is none.
std::optional<FileVersion> find_file_version(Db& db, const std::string& team_id, const std::string& file_id);

} // namespace kv::service
