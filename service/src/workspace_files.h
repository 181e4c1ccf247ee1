#pragma once
// A team's versioned file store: the rules a path, a kind and the bytes of a save must meet, and
// the store itself (one row per version, in SQLite). A path is a key inside the team, never a
// path on disk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http.h"
#include "store.h"

namespace kv::service {

inline constexpr size_t kWorkspacePathUnits = 240;
inline constexpr size_t kWorkspaceTextBytes = 128 * 1024;
inline constexpr size_t kWorkspaceFileBytes = 8 * 1024 * 1024;

// Why `path` cannot name a file (a text for the 400 answer), or nothing when it can: 1 to 240
// UTF-16 units of UTF-8, no leading "/", no empty, "." or ".." segment, no control characters.
std::optional<std::string> workspace_path_problem(std::string_view path);

// Why `bytes` cannot be saved as `kind` ("text", "image" or "artifact"), or nothing: sizes are
// checked again here, "text" must be UTF-8 and "image" a PNG or JPEG by its bytes.
std::optional<std::string> workspace_content_problem(std::string_view kind, std::string_view bytes);

// Creates the table (once).
void apply_workspace_schema(Store& store);

// One version as the client lists it: id, path, version, kind, bytes (its size), created_at, author.
Json workspace_file_json(Db& db, const Row& version);

// The newest version of each path of the team, by path.
Json workspace_list(Db& db, const std::string& team_id);
// Every version of one path, newest first (an empty list for an unknown path).
Json workspace_history(Db& db, const std::string& team_id, const std::string& path);
// One version's row (with its bytes), when it belongs to the team.
std::optional<Row> workspace_version(Db& db, const std::string& team_id, const std::string& version_id);

// Stores a new version of `path` on `base` (0 for a new path), inside the caller's transaction:
// 409 when `base` is no longer the newest version. Returns the new version's row.
Row save_workspace_version(Db& db, const std::string& team_id, const std::string& path, int64_t base,
                           const std::string& kind, const std::string& bytes, const std::string& author_id);

} // namespace kv::service
