#include "routes.h"

#include "schema.h"

namespace kv::service {

void register_all_routes(Router& router, App& app)
{
    apply_core_schema(app.store);
    register_auth_routes(router, app);
    register_web_routes(router, app);
}

} // namespace kv::service
