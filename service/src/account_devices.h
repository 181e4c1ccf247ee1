#pragma once
// What deleting an account does to its computers and AI settings: every paired computer is
// signed out (token revoked, live socket closed, heartbeat lease ended), the saved API keys and
// the usage records go, and every session of the account ends, so no browser, desktop window or
// bridge keeps acting for it. Shared team history is not touched here.
#include <string>
#include <vector>

#include "app.h"

namespace kv::service {

struct AccountDevices {
    std::vector<std::string> computers; // the revoked bridge tokens' ids
};

// Inside the deletion's write, before the account row goes.
AccountDevices remove_account_devices(Db& db, const std::string& user_id);
// Once that write has committed.
void disconnect_account_devices(App& app, const std::string& user_id, const AccountDevices& removed);

} // namespace kv::service
