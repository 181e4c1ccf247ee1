#pragma once
// Method + path pattern → handler. Patterns are literal segments and "{name}" captures, e.g.
// "/api/agents/{id}/turns/{turn}/cancel"; a last segment "{*}" captures the rest of the path.
// Each route family registers itself from its own file (see routes.h).
#include <string>
#include <vector>

#include "http.h"

namespace kv::service {

using Handler = std::function<Response(Request&)>;

class Router {
  public:
    void add(std::string method, std::string pattern, Handler handler);
    void get(std::string pattern, Handler h) { add("GET", std::move(pattern), std::move(h)); }
    void post(std::string pattern, Handler h) { add("POST", std::move(pattern), std::move(h)); }
    void put(std::string pattern, Handler h) { add("PUT", std::move(pattern), std::move(h)); }
    void patch(std::string pattern, Handler h) { add("PATCH", std::move(pattern), std::move(h)); }
    void del(std::string pattern, Handler h) { add("DELETE", std::move(pattern), std::move(h)); }

    // GET requests that match no route end here (the web client's files); default 404.
    void set_fallback(Handler handler) { m_fallback = std::move(handler); }

    // A WebSocket endpoint (GET with an Upgrade header) at an exact pattern.
    void websocket(std::string pattern, WebSocketFactory factory);

    // Fills req.path/params, runs the matching handler and turns every failure into a JSON error.
    [[nodiscard]] Response dispatch(Request& req) const;

    // The WebSocket factory for the request's path, filling req.params; nullptr when none.
    [[nodiscard]] const WebSocketFactory* find_websocket(Request& req) const;

    struct Route {
        std::string method;
        std::vector<std::string> segments; // "{…}" for captures
        Handler handler;
        WebSocketFactory socket;
        int specificity = 0;
    };

    [[nodiscard]] const std::vector<Route>& routes() const { return m_routes; }

  private:
    const Route* match(const std::string& method, const std::vector<std::string>& segments,
                       std::vector<std::string>& params, bool& path_matched, bool socket) const;

    std::vector<Route> m_routes;
    Handler m_fallback;
};

// Runs `work` and turns every failure into a JSON error, as dispatch does for handlers: HttpError
// → its status, a JSON error → 400, anything else → 500 without details.
Response guarded(const std::function<Response()>& work);

// Splits "/a/b%20c" into decoded segments {"a", "b c"}; false when a segment is badly encoded.
bool split_path(std::string_view path, std::vector<std::string>& segments);

} // namespace kv::service
