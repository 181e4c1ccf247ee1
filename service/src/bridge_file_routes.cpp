// The bridge files under /bridge/: the file list, the two installers (with this service's own
// origin written in as they are served), SHA256SUMS and the listed binaries, all read from the
// folder the build assembles (Config::bridge_dir).
#include <algorithm>

#include "bridge_files.h"
#include "kv/read_file.h"
#include "routes.h"

namespace kv::service {

namespace {

std::optional<std::string> read_bridge(const App& app, const std::string& name)
{
    if (app.config.bridge_dir.empty())
        return std::nullopt;
    return kv::read_file(app.config.bridge_dir / name);
}

Response bridge_file(std::string body, std::string content_type)
{
    Response r = Response::text(200, std::move(body), std::move(content_type));
    r.headers.set("cache-control", "no-cache");
    r.headers.set("x-content-type-options", "nosniff");
    return r;
}

Response not_built()
{
    return Response::error(404, "The bridge files are not built.");
}

// The installers must point back at an https origin: they download only over https.
Response installer(const App& app, const char* file, Installer kind)
{
    if (!app.config.origin.starts_with("https://"))
        return Response::error(404, "The installers are served over HTTPS only.");
    auto text = read_bridge(app, file);
    if (!text)
        return not_built();
    auto written = installer_with_origin(*text, kind, app.config.origin);
    if (!written)
        return Response::error(500, "The installer has no origin line.");
    return bridge_file(std::move(*written), "text/plain; charset=utf-8");
}

} // namespace

void register_bridge_file_routes(Router& router, App& app)
{
    router.get("/bridge/files.json", [&app](Request&) {
        auto list = read_bridge(app, "files.json");
        if (!list)
            return not_built();
        return bridge_file(std::move(*list), "application/json");
    });
    router.get("/bridge/install.sh", [&app](Request&) { return installer(app, "install.sh", Installer::Shell); });
    router.get("/bridge/install.ps1", [&app](Request&) { return installer(app, "install.ps1", Installer::PowerShell); });
    router.get("/bridge/SHA256SUMS", [&app](Request&) {
        auto sums = read_bridge(app, "SHA256SUMS");
        if (!sums)
            return not_built();
        return bridge_file(std::move(*sums), "text/plain; charset=utf-8");
    });
    // Only the names files.json lists (and the name check accepts) are ever read.
    router.get("/bridge/{name}", [&app](Request& req) {
        const std::string& name = req.param(0);
        auto text = read_bridge(app, "files.json");
        auto listed = text ? listed_bridge_files(*text) : std::nullopt;
        if (!listed || std::find(listed->begin(), listed->end(), name) == listed->end())
            return Response::error(404, "Not found.");
        auto binary = read_bridge(app, name);
        if (!binary)
            return Response::error(404, "Not found.");
        return bridge_file(std::move(*binary), "application/octet-stream");
    });
}

} // namespace kv::service
