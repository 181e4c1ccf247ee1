/*
 * Sets up the shared tables, then lets each route family add its routes to the one router.
 */
#include "routes.h"

#include "schema.h"

namespace kv::service {

void register_all_routes(Router& router, App& app) {
    // Comes first so that families can build on the shared tables. The order below also matters to
    // routing: of two matching routes with equal specificity, the one registered earlier wins.
    apply_core_schema(app.store);
    register_auth_routes(router, app);
    register_work_routes(router, app);
    register_project_routes(router, app);
    register_agent_pair_routes(router, app);
    register_task_bot_routes(router, app);
    register_team_routes(router, app);
    register_inbox_routes(router, app);
    register_conversation_routes(router, app);
    register_agent_routes(router, app);
    register_power_routes(router, app);
    register_upload_routes(router, app);
    register_file_library_routes(router, app);
    register_update_feed_routes(router, app);
    register_bridge_file_routes(router, app);
    register_ai_settings_routes(router, app);
    register_ai_usage_routes(router, app);
    register_bridge_routes(router, app);
    register_preview_routes(router, app);
    register_computer_job_routes(router, app);
    register_workspace_routes(router, app);
    register_handoff_routes(router, app);
    register_web_routes(router, app);
}

} // namespace kv::service
