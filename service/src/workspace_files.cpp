/*
 * Checks the path and bytes of a team's file and keeps each save as a new row with the next
 * version number. The two check functions return a text for the user or nothing; the save does not
 * call them, so its caller has to. Nothing here updates or deletes a row: the current file is the
 * row with the highest version of its path. Lists leave the content out, and `workspace_version`
 * fetches it for one version.
 */
#include "workspace_files.h"

#include <kv/utf16.h>

#include "work_model.h"

namespace kv::service {

namespace {

// Length of the UTF-8 sequence that starts at `s[i]` when it is well formed (no overlong forms,
// no surrogates, nothing past U+10FFFF), else 0; `cp` receives the code point.
size_t utf8_sequence(std::string_view s, size_t i, uint32_t& cp) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    // The leading one bits give the length: 0xC3 starts 2 bytes, 0xE2 starts 3, 0xF0 starts 4, and
    // a stray continuation byte such as 0x80 gives 0.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return 0;
    cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Smallest code point that needs each length. The bytes C0 AF decode to 0x2F, below 0x80, so
    // this overlong "/" is refused.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        size_t len = utf8_sequence(s, i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

// Compares only the leading signature. Input shorter than a signature yields a shorter view, which
// does not match.
bool is_png_or_jpeg(std::string_view b) {
    return b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) || b.substr(0, 3) == "\xFF\xD8\xFF";
}

} // namespace

std::optional<std::string> workspace_path_problem(std::string_view path) {
    if (path.empty())
        return "Name the file.";
    for (size_t i = 0; i < path.size();) {
        uint32_t cp = 0;
        size_t len = utf8_sequence(path, i, cp);
        if (len == 0)
            return "File names must be UTF-8 text.";
        // Tested on code points, not bytes: 0x80 to 0x9F are also ordinary continuation bytes, as
        // in "À" (C3 80).
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            return "File names cannot hold control characters.";
        i += len;
    }
    if (kv::utf16_length(path) > kWorkspacePathUnits)
        return "Use a file name of at most 240 characters.";
    if (path.front() == '/')
        return "File names cannot start with /.";
    size_t start = 0;
    // The last segment is checked too, before the return: "a/" ends in an empty one and is
    // refused, as is "a//b" for its middle.
    while (true) {
        size_t slash = path.find('/', start);
        std::string_view segment =
            path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..")
            return "File names cannot have empty, . or .. parts.";
        if (slash == std::string_view::npos)
            return std::nullopt;
        start = slash + 1;
    }
}

std::optional<std::string> workspace_content_problem(std::string_view kind, std::string_view bytes) {
    if (kind != "text" && kind != "image" && kind != "artifact")
        return "Choose text, image or artifact.";
    if (kind == "text") {
        if (bytes.empty() || bytes.size() > kWorkspaceTextBytes || !valid_utf8(bytes))
            return "Choose a nonempty UTF-8 file up to 128 KB.";
        return std::nullopt;
    }
    if (bytes.empty() || bytes.size() > kWorkspaceFileBytes)
        return "Choose a nonempty file up to 8 MB.";
    if (kind == "image" && !is_png_or_jpeg(bytes))
        return "Choose a PNG or JPEG image.";
    return std::nullopt;
}

void apply_workspace_schema(Store& store) {
    store.migrate("workspace_files", R"(
        CREATE TABLE workspace_files(
            id TEXT PRIMARY KEY,
            team_id TEXT NOT NULL,
            path TEXT NOT NULL,
            version INTEGER NOT NULL,
            kind TEXT NOT NULL,
            size INTEGER NOT NULL,
            content TEXT NOT NULL,
            author_id TEXT,
            created_at TEXT NOT NULL,
            UNIQUE(team_id, path, version));
    )");
}

// Columns of a listed version: everything but the bytes.
static const char* const kListed = "id, team_id, path, version, kind, size, author_id, created_at";

Json workspace_file_json(Db& db, const Row& v) {
    return {{"id", v.text("id")},
            {"path", v.text("path")},
            {"version", v.integer("version")},
            {"kind", v.text("kind")},
            {"bytes", v.integer("size")},
            {"created_at", v.text("created_at")},
            {"author", author_json(db, v.opt_text("author_id"))}};
}

// The subquery finds the highest version for each row's own path, so a file saved three times is
// listed once, as version 3.
Json workspace_list(Db& db, const std::string& team_id) {
    Json out = Json::array();
    for (const auto& row :
         db.all(std::string("SELECT ") + kListed +
                    " FROM workspace_files f WHERE team_id = ? AND version = (SELECT MAX(version) FROM "
                    "workspace_files g WHERE g.team_id = f.team_id AND g.path = f.path) ORDER BY path",
                {team_id}))
        out.push_back(workspace_file_json(db, row));
    return out;
}

Json workspace_history(Db& db, const std::string& team_id, const std::string& path) {
    Json out = Json::array();
    for (const auto& row :
         db.all(std::string("SELECT ") + kListed +
                    " FROM workspace_files WHERE team_id = ? AND path = ? ORDER BY version DESC",
                {team_id, path}))
        out.push_back(workspace_file_json(db, row));
    return out;
}

// The team is part of the condition, so an id from another team finds nothing.
std::optional<Row> workspace_version(Db& db, const std::string& team_id, const std::string& version_id) {
    return db.one("SELECT * FROM workspace_files WHERE id = ? AND team_id = ?", {version_id, team_id});
}

// With version 3 the newest, a save on base 3 becomes version 4, and a second save still on base 3
// gets the 409. The check and the insert must share one transaction, or two saves could both pass
// the check; the table's UNIQUE constraint would then refuse the second insert.
Row save_workspace_version(Db& db, const std::string& team_id, const std::string& path, int64_t base,
                           const std::string& kind, const std::string& bytes, const std::string& author_id) {
    auto newest = db.one("SELECT MAX(version) AS v FROM workspace_files WHERE team_id = ? AND path = ?",
                         {team_id, path});
    int64_t current = newest ? newest->integer("v") : 0;
    if (base != current)
        throw HttpError(409, "A newer version exists.");
    std::string id = new_id("wsf");
    db.run(
        "INSERT INTO workspace_files(id, team_id, path, version, kind, size, content, author_id, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, team_id, path, current + 1, kind, int64_t(bytes.size()), bytes, author_id, now_iso()});
    // Read back through the listed columns, so the returned row has no content.
    return *db.one(std::string("SELECT ") + kListed + " FROM workspace_files WHERE id = ?", {id});
}

} // namespace kv::service
