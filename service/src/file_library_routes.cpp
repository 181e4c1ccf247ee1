// /api/workspace: a team's file store. GET lists the newest version of each path (?team=), one
// path's history (&path=) or one version's bytes (&file=); POST saves a new version of a path on
// the version it was based on (&path=&base=&kind=, the raw bytes as the body). Members of the
// team only. The Content-Type of a save is ignored: the kind and the bytes decide.
#include <kv/percent.h>

#include "auth.h"
#include "routes.h"
#include "work_model.h"
#include "workspace_files.h"

namespace kv::service {

namespace {

std::string required(const Request& req, const char* name) {
    auto value = req.query_param(name);
    if (!value || value->empty())
        throw HttpError(400, std::string("Send ") + name + ".");
    return *value;
}

int64_t base_version(const Request& req) {
    std::string text = required(req, "base");
    if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        throw HttpError(400, "Send base, the version the file is based on.");
    return std::stoll(text);
}

std::string checked_path(const Request& req) {
    std::string path = required(req, "path");
    if (auto problem = workspace_path_problem(path))
        throw HttpError(400, *problem);
    return path;
}

// The bytes as a download: never rendered by the browser as a page of this origin.
Response download(const Row& version) {
    std::string path = version.text("path");
    std::string name = path.substr(path.rfind('/') + 1);
    std::string ascii;
    for (unsigned char c : name)
        ascii += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '%') ? char(c) : '_';
    Response r = Response::text(200, version.text("content"), "application/octet-stream");
    r.headers.set("content-disposition", "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" +
                                             kv::percent_encode_component(name));
    r.headers.set("x-content-type-options", "nosniff");
    r.headers.set("content-security-policy", "default-src 'none'; sandbox");
    r.headers.set("cache-control", "private, no-store");
    return r;
}

} // namespace

void register_file_library_routes(Router& router, App& app) {
    apply_workspace_schema(app.store);

    router.get("/api/workspace", [&app](Request& req) {
        User user = app.auth.require(req);
        std::string team = required(req, "team");
        auto file = req.query_param("file");
        auto path = req.query_param("path");
        if (file && path)
            throw HttpError(400, "Send either path or file.");
        if (file) {
            auto version = app.store.read([&](Db& db) {
                work_team(db, team, user.id);
                return workspace_version(db, team, *file);
            });
            if (!version)
                throw HttpError(404, "This file is no longer available.");
            return download(*version);
        }
        std::string checked = path ? checked_path(req) : std::string();
        return Response::data(app.store.read([&](Db& db) {
            work_team(db, team, user.id);
            return path ? workspace_history(db, team, checked) : workspace_list(db, team);
        }));
    });

    router.post("/api/workspace", [&app](Request& req) {
        User user = app.auth.require(req);
        std::string team = required(req, "team");
        std::string path = checked_path(req);
        int64_t base = base_version(req);
        std::string kind = required(req, "kind");
        if (auto problem = workspace_content_problem(kind, req.body))
            throw HttpError(400, *problem);
        // The base check and the insert share the writer's transaction: of two saves on one base,
        // the second sees the first's version and gets the 409.
        return Response::data(app.store.write([&](Db& db) {
            work_team(db, team, user.id);
            return workspace_file_json(db,
                                       save_workspace_version(db, team, path, base, kind, req.body, user.id));
        }),
                              201);
    });
}

} // namespace kv::service
