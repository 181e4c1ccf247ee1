#include "account_devices.h"

#include "ai_settings.h"
#include "ai_usage.h"
#include "bridge_routes.h"

namespace kv::service {

AccountDevices remove_account_devices(Db& db, const std::string& user_id)
{
    AccountDevices removed;
    for (const auto& r : db.all("SELECT id FROM bridge_tokens WHERE user_id = ?", {user_id}))
        removed.computers.push_back(r.text("id"));
    db.run("DELETE FROM bridge_tokens WHERE user_id = ?", {user_id});
    db.run("DELETE FROM bridge_pairings WHERE user_id = ?", {user_id});
    remove_ai_settings(db, user_id);
    remove_usage(db, user_id);
    db.run("DELETE FROM sessions WHERE user_id = ?", {user_id});
    return removed;
}

void disconnect_account_devices(App& app, const std::string& user_id, const AccountDevices& removed)
{
    for (const auto& computer : removed.computers)
        app.bridges.drop_lease(computer);
    app.bridges.drop_lease(session_computer(user_id));
    // Sockets of the paired computers and of any bridge signed in with a session token.
    close_user_sockets(user_id);
}

} // namespace kv::service
