// Image uploads: the bytes decide the type (the declared one must agree), at most 8 MiB, stored
// under the data folder and served back under /uploads/posts/<user>/<uuid>.<ext>.
#include <fstream>
#include "kv/read_file.h"
#include <sstream>

#include <kv/atomic_file.h>

#include "model.h"
#include "routes.h"
#include "text_checks.h"

namespace kv::service {

namespace {

constexpr size_t kMaxUpload = 8 * 1024 * 1024;

struct ImageType {
    const char* mime;
    const char* ext;
};

// Recognises PNG, JPEG, GIF and WebP by their signatures.
std::optional<ImageType> sniff(const std::string& b) {
    // The length test comes first, so a body too short for the signature gives false; compare
    // alone would throw when `at` lies past the end. The WebP test at offset 8 therefore needs at
    // least 12 bytes.
    auto starts = [&](std::string_view sig, size_t at = 0) {
        return b.size() >= at + sig.size() && b.compare(at, sig.size(), sig) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n"))
        return ImageType{"image/png", "png"};
    if (starts("\xFF\xD8\xFF"))
        return ImageType{"image/jpeg", "jpg"};
    if (starts("GIF87a") || starts("GIF89a"))
        return ImageType{"image/gif", "gif"};
    // RIFF is a container that WAV and AVI share, so the form name at bytes 8 to 11 must match
    // too. Bytes 4 to 7 hold a length and are skipped.
    if (starts("RIFF") && starts("WEBP", 8))
        return ImageType{"image/webp", "webp"};
    return std::nullopt;
}

} // namespace

void register_upload_routes(Router& router, App& app) {
    router.post("/api/uploads", [&app](Request& req) {
        User user = app.auth.require(req);
        if (req.body.empty())
            throw HttpError(400, "Choose a nonempty file up to 8 MB.");
        if (req.body.size() > kMaxUpload)
            throw HttpError(413, "Choose a nonempty file up to 8 MB.");
        std::string declared = req.headers.get("content-type").value_or("");
        // Parameters are cut off: "image/png; x=1" becomes "image/png". Without a semicolon find
        // returns npos and the whole value stays. A missing header leaves an empty string, which
        // matches no type and ends in 415.
        declared = declared.substr(0, declared.find(';'));
        auto type = sniff(req.body);
        if (!type || declared != type->mime)
            throw HttpError(415, "Choose a JPEG, PNG, GIF or WebP image.");
        std::string name = new_uuid() + "." + type->ext;
        std::string url = "/uploads/posts/" + user.id + "/" + name;
        auto dir = app.config.uploads_dir() / "posts" / user.id;
        std::filesystem::create_directories(dir);
        // The file goes to disk before its row, so a committed row never names a file that was
        // still to be written.
        if (!write_file_atomically(dir / name, req.body, 0600))
            throw HttpError(500, "Could not store the file.");
        try {
            app.store.write([&](Db& db) {
                db.run("INSERT INTO uploads(path, user_id, mime, size, created_at) VALUES (?, ?, ?, ?, ?)",
                       {url, user.id, std::string(type->mime), int64_t(req.body.size()), now_iso()});
            });
        } catch (...) {
            // The error_code overload keeps a failed removal from throwing, so the caller still
            // gets the database error.
            std::error_code ec;
            std::filesystem::remove(dir / name, ec);
            throw;
        }
        return Response::data({{"url", url}, {"mime", type->mime}, {"size", req.body.size()}}, 201);
    });

    router.get("/uploads/posts/{user}/{file}", [&app](Request& req) {
        const std::string& user = req.param(0);
        const std::string& file = req.param(1);
        std::string url = "/uploads/posts/" + user + "/" + file;
        // The row decides what is served: a file on disk without one answers 404. A malformed name
        // skips the query.
        auto row = is_upload_file_name(file) ? app.store.read([&](Db& db) {
            return db.one("SELECT mime FROM uploads WHERE path = ?", {url});
        })
                                                 : std::nullopt;
        if (!row)
            throw HttpError(404, "Not found.");
        auto bytes = kv::read_file(app.config.uploads_dir() / "posts" / user / file);
        if (!bytes)
            throw HttpError(404, "Not found.");
        Response r = Response::text(200, std::move(*bytes), row->text("mime"));
        r.headers.set("cache-control", "private, max-age=86400");
        // If an image is opened as a page of its own, this policy lets it load nothing and run no
        // script.
        r.headers.set("content-security-policy", "default-src 'none'; sandbox");
        return r;
    });
}

} // namespace kv::service
