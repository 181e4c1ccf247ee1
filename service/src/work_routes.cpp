// Team work: the feed, mentions, tasks and member management, registered as one family.
#include "routes.h"
#include "work_model.h"

namespace kv::service {

void register_post_routes(Router& router, App& app);
void register_task_routes(Router& router, App& app);
void register_mention_routes(Router& router, App& app);
void register_member_routes(Router& router, App& app);

void register_work_routes(Router& router, App& app) {
    apply_work_schema(app.store);
    register_post_routes(router, app);
    register_task_routes(router, app);
    register_mention_routes(router, app);
    register_member_routes(router, app);
}

} // namespace kv::service
