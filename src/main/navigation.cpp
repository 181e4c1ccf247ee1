#include "main/navigation.h"

#include "main/url_parts.h"

namespace kv::host {

bool local_navigation(std::string_view url) {
    const auto parts = parse_url(url);
    if (!parts || !parts->host || *parts->host != "localhost")
        return false;
    if (parts->scheme == k_asset_scheme)
        return !parts->port;
    // The development server; the same rule holds in every build.
    return parts->scheme == "http" && parts->port == 5173;
}

} // namespace kv::host
