/*
 * Looks up one file version by team and id, and copies the row into a FileVersion whose bytes come
 * from the content column.
 */
#include "project_files.h"

#include "workspace_files.h"

namespace kv::service {

std::optional<FileVersion> find_file_version(Db& db, const std::string& team_id, const std::string& file_id) {
    auto row = workspace_version(db, team_id, file_id);
    if (!row)
        return std::nullopt;
    return FileVersion{row->text("id"), row->text("path"), row->integer("version"), row->text("kind"),
                       row->text("content")};
}

} // namespace kv::service
