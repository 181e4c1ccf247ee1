#pragma once
// GitHub's web origin and REST API address. BRIDGE_GITHUB_ORIGIN and BRIDGE_GITHUB_API_URL
// point them elsewhere (tests use a loopback stand-in), but only at https addresses without
// credentials: a token is sent there.
#include "daemon/settings.h"

#include <string>

namespace kv::bridge {

struct GithubSettings {
    std::string origin = "https://github.com";
    std::string api_url = "https://api.github.com";
    std::string host() const; // the origin's host (and port)
};

GithubSettings github_settings(const Env& env);

} // namespace kv::bridge
