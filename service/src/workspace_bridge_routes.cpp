// The computer's side of workspaces: a GitHub token lent for one operation. Only the computer that
// claimed the job gets it, only while the job runs, and only for the operations that reach GitHub.
#include "bridge_routes.h"
#include "routes.h"
#include "workspace_model.h"

namespace kv::service {

void register_workspace_bridge_routes(Router& router, App& app) {
    router.post("/api/agent-bridge/jobs/{id}/credentials", [&app](Request& req) {
        const BridgeCaller caller = require_bridge(app, req);
        const std::string claimer = claimer_of(caller);
        auto job = app.store.read([&](Db& db) {
            return db.one("SELECT kind, status, input FROM computer_jobs WHERE id = ? AND owner = ? AND claimer = ?",
                          {req.param(0), caller.user_id, claimer});
        });
        if (!job)
            throw HttpError(404, "Unknown job.");
        Json input = Json::parse(job->text("input"), nullptr, false);
        std::string op;
        if (input.is_object() && input.contains("op") && input["op"].is_object() && input["op"].contains("op") &&
            input["op"]["op"].is_string())
            op = input["op"]["op"].get<std::string>();
        if (job->text("kind") != "workspace" || job->text("status") != "running" ||
            (op != "checkout" && op != "publish" && op != "snapshot"))
            throw HttpError(403, "This job gets no credentials.");
        const std::string& token = app.config.workspace_github_token;
        return Response::data({{"github_token", token.empty() ? Json(nullptr) : Json(token)}});
    });
}

} // namespace kv::service
