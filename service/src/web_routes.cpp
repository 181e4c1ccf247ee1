// The web client's production build at "/", with the single-page fallback and the page's own
// content security policy.
#include <fstream>
#include "kv/read_file.h"
#include <sstream>

#include "routes.h"

namespace kv::service {

namespace {

// Inline scripts and styles in the page are blocked, since only 'self' is listed for them. A page
// that needs another origin for scripts, fonts or connections fails in the browser until that
// origin is added here.
const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; font-src 'self'; "
    "connect-src 'self'; media-src 'self' blob:; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'; worker-src 'self'";

// The lookup is by the last extension, dot included, and is case-sensitive: "app.js.map" is found
// as ".map", while "LOGO.PNG" is sent as application/octet-stream.
std::string content_type(const std::filesystem::path& p) {
    static const std::map<std::string, std::string> types = {{".html", "text/html; charset=utf-8"},
                                                             {".js", "text/javascript; charset=utf-8"},
                                                             {".mjs", "text/javascript; charset=utf-8"},
                                                             {".css", "text/css; charset=utf-8"},
                                                             {".json", "application/json; charset=utf-8"},
                                                             {".svg", "image/svg+xml"},
                                                             {".png", "image/png"},
                                                             {".jpg", "image/jpeg"},
                                                             {".jpeg", "image/jpeg"},
                                                             {".gif", "image/gif"},
                                                             {".webp", "image/webp"},
                                                             {".ico", "image/x-icon"},
                                                             {".woff", "font/woff"},
                                                             {".woff2", "font/woff2"},
                                                             {".ttf", "font/ttf"},
                                                             {".txt", "text/plain; charset=utf-8"},
                                                             {".map", "application/json; charset=utf-8"},
                                                             {".sh", "text/x-shellscript; charset=utf-8"},
                                                             {".ps1", "text/plain; charset=utf-8"},
                                                             {".wasm", "application/wasm"}};
    auto it = types.find(p.extension().string());
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Picks the cache rule from the path. HTML must be revalidated on each use, so a new build is
// noticed, and it is the only type that carries the page policy.
Response file_response(const std::filesystem::path& p, std::string body) {
    Response r = Response::text(200, std::move(body), content_type(p));
    bool html = p.extension() == ".html";
    if (html) {
        r.headers.set("content-security-policy", kPolicy);
        r.headers.set("cache-control", "no-cache");
    } else if (p.parent_path().filename() == "assets") {
        // Browsers may keep these files for 365 days without asking again, so changed content
        // needs a new file name. Only the direct parent folder counts: "assets/a.js" qualifies,
        // "assets/fonts/a.woff2" does not.
        r.headers.set("cache-control", "public, max-age=31536000, immutable");
    } else {
        r.headers.set("cache-control", "no-cache");
    }
    r.headers.set("referrer-policy", "no-referrer");
    r.headers.set("x-frame-options", "DENY");
    return r;
}

} // namespace

void register_web_routes(Router& router, App& app) {
    router.set_fallback([&app](Request& req) {
        std::vector<std::string> segments;
        if (!split_path(req.path, segments))
            return Response::error(400, "Bad request path.");
        // These prefixes belong to the service. Without this test an unknown API path would get
        // index.html with status 200, and a caller expecting JSON would take it for success. The
        // client cannot use them as first segments of its own pages.
        if (!segments.empty() && (segments[0] == "api" || segments[0] == "uploads" || segments[0] == "mac" || segments[0] == "bridge"))
            return Response::error(404, "Not found.");
        const auto& root = app.config.web_dir;
        // With no web folder set, each remaining path gets this hint page, still under the page
        // policy.
        if (root.empty()) {
            Response r =
                Response::text(200,
                               "<!doctype html><title>Kestrelvane</title><p>The web client is not built. "
                               "Run scripts/build.sh, then start the service with --web web/dist.</p>",
                               "text/html; charset=utf-8");
            r.headers.set("content-security-policy", kPolicy);
            return r;
        }
        // Every decoded segment must be a plain name: no "..", ".", separators or NUL.
        std::filesystem::path rel;
        for (const auto& s : segments) {
            // Empty segments add nothing to the path. If no other segment exists, rel stays empty
            // and index.html is served.
            if (s.empty())
                continue;
            // Testing after decoding catches an encoded "..", which would otherwise let root / rel
            // climb out of the web folder. Separators inside a segment could do the same, because
            // appending an absolute path replaces what was there.
            if (s == "." || s == ".." || s.find('/') != std::string::npos ||
                s.find('\\') != std::string::npos || s.find('\0') != std::string::npos)
                return Response::error(404, "Not found.");
            rel /= s;
        }
        if (!rel.empty()) {
            if (auto body = kv::read_file(root / rel))
                return file_response(root / rel, std::move(*body));
            // A dot in the last segment marks a request for a file. A missing "/assets/old.js"
            // thus answers 404 instead of HTML, while "/teams/42" goes on to index.html for the
            // client's own routing. A client page whose last segment contains a dot cannot be
            // reloaded.
            if (rel.filename().string().find('.') != std::string::npos)
                return Response::error(404, "Not found.");
        }
        if (auto index = kv::read_file(root / "index.html"))
            return file_response(root / "index.html", std::move(*index));
        return Response::error(404, "Not found.");
    });
}

} // namespace kv::service
