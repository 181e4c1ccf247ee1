#include "project_files.h"

namespace kv::service {

std::optional<FileVersion> find_file_version(Db& db, const std::string& team_id, const std::string& file_id) {
    // The file store is its own family; until its table exists there are no versions to find.
    if (!db.one("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'workspace_files'"))
        return std::nullopt;
    auto row = db.one("SELECT id, path, version, kind, content FROM workspace_files WHERE id = ? AND team_id = ?",
                      {file_id, team_id});
    if (!row)
        return std::nullopt;
    return FileVersion{row->text("id"), row->text("path"), row->integer("version"), row->text("kind"),
                       row->text("content")};
}

} // namespace kv::service
