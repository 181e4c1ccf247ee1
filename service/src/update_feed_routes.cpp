// The desktop update feed: /mac/latest.json and the release archives, both read from the data
// folder's "mac" folder (tools/minisign-test publish writes them). No release published: 204.
#include <fstream>
#include "kv/read_file.h"
#include <sstream>

#include "routes.h"

namespace kv::service {

namespace {

// A version folder name: semantic-version characters only, so the capture can never name a path
// outside the feed folder.
bool plain_version(const std::string& v)
{
    if (v.empty() || v.size() > 128 || v.front() == '.')
        return false;
    for (char c : v)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+')
            return false;
    return v.find("..") == std::string::npos;
}

} // namespace

void register_update_feed_routes(Router& router, App& app)
{
    router.get("/mac/latest.json", [&app](Request&) {
        auto manifest = kv::read_file(app.config.data_dir / "mac" / "latest.json");
        if (!manifest)
            return Response::no_content();
        Response r = Response::text(200, std::move(*manifest), "application/json");
        r.headers.set("cache-control", "no-cache");
        return r;
    });
    router.get("/mac/{version}/Kestrelvane.app.tar.gz", [&app](Request& req) {
        const std::string& version = req.param(0);
        if (!plain_version(version))
            return Response::error(404, "Not found.");
        auto archive = kv::read_file(app.config.data_dir / "mac" / version / "Kestrelvane.app.tar.gz");
        if (!archive)
            return Response::error(404, "Not found.");
        return Response::text(200, std::move(*archive), "application/octet-stream");
    });
}

} // namespace kv::service
