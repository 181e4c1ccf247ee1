#pragma once
// What the daemon runs with right now: the resolved access, the SSH hosts and workspaces it
// allows, and the version string that tells the service which features are on.
#include "computer_jobs/access.h"
#include "daemon/settings.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::bridge {

inline constexpr const char* kBaseVersion = "2.7.0";

std::string version_string(Level level, bool workspaces, bool dedicated, bool previews);

struct AccessState {
    std::optional<Tier> desired;
    Access access;
    std::vector<std::string> ssh_hosts; // in effect: only at the "shell" level
    bool workspaces = false;
    bool previews = false;
    std::string version;
};

AccessState compute_access_state(const Settings& settings, std::optional<Tier> desired);

} // namespace kv::bridge
