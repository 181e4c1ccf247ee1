#include "daemon/access_state.h"

#include "daemon/features.h"

namespace kv::bridge {

std::string version_string(Level level, bool workspaces, bool dedicated, bool previews) {
    std::string v = kBaseVersion;
    if (level == Level::Shell)
        v += "+computer-shell";
    else if (level == Level::Agent)
        v += "+computer";
    if (workspaces)
        v += "+workspace";
    if (dedicated)
        v += "+dedicated";
    if (previews)
        v += "+preview"; // always last: the service tests the ending
    return v;
}

AccessState compute_access_state(const Settings& settings, std::optional<Tier> desired) {
    AccessState state;
    state.desired = desired;
    const Level local = computer_level(settings.computer);
    const Tier ceiling = ceiling_of(settings.max_access, tier_of(local));
    state.access = resolve_access(local, settings.autonomy, ceiling, desired);
    const bool shell = state.access.level == Level::Shell;
    if (shell)
        state.ssh_hosts = ssh_host_list(settings.ssh_hosts);
    // Asked for and allowed is not enough: this build must be able to do it too.
    state.workspaces = shell && settings.workspaces_wanted && kBuildFeatures.workspaces;
    state.previews = settings.previews && kBuildFeatures.previews;
    state.version = version_string(state.access.level, state.workspaces, settings.dedicated, state.previews);
    return state;
}

} // namespace kv::bridge
