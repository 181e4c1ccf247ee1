/*
 * Maps a request's method and path to a handler or a WebSocket factory. Patterns are cut into
 * segments and scored when they are registered; a request path is cut the same way, but
 * percent-decoded, and match scans the routes for the best score. dispatch and find_websocket
 * share that scan yet see separate sets of routes, told apart by whether a socket factory is set.
 */
#include "router.h"

#include <kv/percent.h>

namespace kv::service {

namespace {

// Starts at index 1 because a pattern is expected to begin with a slash. "/a/" gives {"a", ""},
// "/" gives one empty segment and an empty pattern gives none.
std::vector<std::string> split_pattern(const std::string& pattern) {
    std::vector<std::string> out;
    size_t i = 1;
    while (i <= pattern.size()) {
        size_t j = pattern.find('/', i);
        if (j == std::string::npos)
            j = pattern.size();
        out.push_back(pattern.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// The size test also keeps front() and back() off an empty string. "{*}" counts as a capture too,
// so it adds nothing to specificity.
bool is_capture(const std::string& s) {
    return s.size() >= 2 && s.front() == '{' && s.back() == '}';
}

} // namespace

// Splits before decoding, so an encoded slash stays inside its segment. After a false return,
// segments may hold the parts decoded so far.
bool split_path(std::string_view path, std::vector<std::string>& segments) {
    segments.clear();
    if (path.empty() || path[0] != '/')
        return false;
    size_t i = 1;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        auto decoded = kv::percent_decode(path.substr(i, j - i));
        if (!decoded)
            return false;
        segments.push_back(std::move(*decoded));
        i = j + 1;
    }
    return true;
}

void Router::add(std::string method, std::string pattern, Handler handler) {
    Route r;
    r.method = std::move(method);
    r.segments = split_pattern(pattern);
    r.handler = std::move(handler);
    // Literal segments win over captures, earlier ones weigh more: "/api/teams/join" beats
    // "/api/teams/{id}".
    int n = static_cast<int>(r.segments.size());
    // "/api/teams/join" scores 2^20 + 2^19 + 2^18 = 1835008 and "/api/teams/{id}" 1572864. From
    // index 20 on, each literal adds 1.
    for (int i = 0; i < n; ++i)
        if (!is_capture(r.segments[i]))
            r.specificity += 1 << (20 - std::min(i, 20));
    m_routes.push_back(std::move(r));
}

void Router::websocket(std::string pattern, WebSocketFactory factory) {
    add("GET", std::move(pattern), nullptr);
    // Relies on add having just appended the route. The factory must be non-empty, since match
    // recognises socket routes by it.
    m_routes.back().socket = std::move(factory);
}

// Writes params only when a route is found, and only ever sets path_matched to true, so the caller
// must initialise it.
const Router::Route* Router::match(const std::string& method, const std::vector<std::string>& segments,
                                   std::vector<std::string>& params, bool& path_matched, bool socket) const {
    const Route* best = nullptr;
    std::vector<std::string> best_params;
    for (const auto& r : m_routes) {
        if (static_cast<bool>(r.socket) != socket)
            continue;
        bool rest = !r.segments.empty() && r.segments.back() == "{*}";
        size_t fixed = rest ? r.segments.size() - 1 : r.segments.size();
        // "{*}" needs at least one segment, possibly empty: "/files/{*}" takes "/files/" with an
        // empty tail, but not "/files".
        if (rest ? segments.size() < r.segments.size() : segments.size() != r.segments.size())
            continue;
        std::vector<std::string> caps;
        bool ok = true;
        for (size_t i = 0; i < fixed && ok; ++i) {
            if (is_capture(r.segments[i])) {
                if (segments[i].empty())
                    ok = false;
                else
                    caps.push_back(segments[i]);
            } else if (r.segments[i] != segments[i]) {
                ok = false;
            }
        }
        if (!ok)
            continue;
        if (rest) {
            std::string tail;
            for (size_t i = fixed; i < segments.size(); ++i)
                tail += (i == fixed ? "" : "/") + segments[i];
            caps.push_back(tail);
        }
        // Set before the method is compared, which lets dispatch tell 405 from 404.
        path_matched = true;
        if (r.method != method)
            continue;
        // The strict comparison leaves a tie with the route registered first.
        if (!best || r.specificity > best->specificity) {
            best = &r;
            best_params = std::move(caps);
        }
    }
    if (best)
        params = std::move(best_params);
    return best;
}

const WebSocketFactory* Router::find_websocket(Request& req) const {
    std::vector<std::string> segments;
    if (!split_path(req.path, segments))
        return nullptr;
    bool path_matched = false;
    const Route* r = match(req.method, segments, req.params, path_matched, true);
    // Points into m_routes, so adding a route later can invalidate it.
    return r ? &r->socket : nullptr;
}

Response guarded(const std::function<Response()>& work) {
    try {
        // The specific handlers must precede std::exception, which is a base of the JSON
        // exceptions and would otherwise turn their 400 into a 500.
        return work();
    } catch (const HttpError& e) {
        return Response::error(e.status(), e.what());
    } catch (const nlohmann::json::exception&) {
        return Response::error(400, "Invalid request body.");
    } catch (const std::exception&) {
        return Response::error(500, "Internal error.");
    }
}

Response Router::dispatch(Request& req) const {
    return guarded([&]() -> Response {
        std::vector<std::string> segments;
        if (!split_path(req.path, segments))
            return Response::error(400, "Bad request path.");
        bool path_matched = false;
        const Route* r = match(req.method, segments, req.params, path_matched, false);
        if (!r) {
            // HEAD falls back to the GET route only when no HEAD route of its own matches.
            if (req.method == "HEAD")
                r = match("GET", segments, req.params, path_matched, false);
        }
        if (!r) {
            if (path_matched)
                return Response::error(405, "Method not allowed.");
            // Reached only when no pattern fits the path, so a GET on a POST-only route gets 405
            // rather than the fallback.
            if ((req.method == "GET" || req.method == "HEAD") && m_fallback)
                return m_fallback(req);
            return Response::error(404, "Not found.");
        }
        return r->handler(req);
    });
}

} // namespace kv::service
