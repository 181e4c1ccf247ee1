#pragma once
// The updater's fetch over the host's one HTTPS client, so updates follow the same policy as
// every other request: https only, no redirects, the total timeout.
#include "kv/updates/updates.h"

namespace kv::host {
class HttpClient;
}

namespace kv::updates {

// The client must outlive every use of the returned function. Sends only "Accept" and the
// updater's own "User-Agent": no session token, cookie or other header of the host.
Fetch fetch_through(const kv::host::HttpClient& client);

// The updater's User-Agent.
inline constexpr std::string_view user_agent = "kestrelvane-desktop-updater/1";

} // namespace kv::updates
