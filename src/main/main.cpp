// The desktop host's process entry: the release build, configured from the CMake cache only.

#include "main/setup.h"

int main(int argc, char** argv)
{
    kv::host::HostSettings settings;
    settings.service_origin = KV_SERVICE_ORIGIN;
    settings.identifier = KV_APP_ID;
    settings.version = KV_APP_VERSION;
    settings.update_public_key = KV_UPDATE_PUBLIC_KEY;
    settings.packaged = KV_PACKAGED;
#if KV_DEV_BUILD
    settings.build = kv::host::BuildKind::Development;
#endif
    return kv::host::run_host(settings, kv::embed::embedded_assets(), argc, argv);
}
