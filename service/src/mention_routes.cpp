// Mention candidates while someone types "@" in a composer.
#include "mentions.h"
#include "routes.h"
#include "work_model.h"

namespace kv::service {

namespace {
// Counted in bytes, as std::string::size does, so a query with accented or non-Latin letters
// reaches the limit with fewer characters than a plain ASCII one.
constexpr size_t kMaxQuery = 200;
}

void register_mention_routes(Router& router, App& app) {
    // ?team_id=…&query=…&include_without_username=1[&feed=1]
    router.get("/api/mentions", [&app](Request& req) {
        User user = app.auth.require(req);
        auto team = req.query_param("team_id");
        if (!team || team->empty())
            throw HttpError(400, "The query parameter team_id is required.");
        std::string query = req.query_param("query").value_or("");
        if (query.size() > kMaxQuery)
            throw HttpError(400, "The query is too long.");
        // Only the exact value 1 switches a flag on. A missing parameter, an empty one or "true"
        // leaves it off, and no error is raised for other values.
        bool without_username = req.query_param("include_without_username") == std::optional<std::string>("1");
        bool feed = req.query_param("feed") == std::optional<std::string>("1");
        return app.store.read([&](Db& db) {
            Row t = work_team(db, *team, user.id);
            return Response::data(mention_candidates(db, t.text("id"), user.id, query, without_username, feed));
        });
    });
}

} // namespace kv::service
