// Standard folders of the user, through GLib.

#include "platform/app.h"

#include <glib.h>

#include <cstdlib>

namespace kv::platform {

std::optional<std::filesystem::path> downloads_folder()
{
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir)
        return std::filesystem::path(dir);
    // No XDG user folder configured (common for root in a container): the conventional place.
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        home = g_get_home_dir();
    if (!home || !*home || home[0] != '/')
        return std::nullopt;
    return std::filesystem::path(home) / "Downloads";
}

} // namespace kv::platform
