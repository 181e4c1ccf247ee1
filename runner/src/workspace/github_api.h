#pragma once
// The one GitHub REST call the workspace makes: creating a pull request. Blocking, for the
// operation's own thread; TLS with certificate and host-name checks.
#include "daemon/settings.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kv::bridge::ws {

struct HttpAnswer {
    unsigned status = 0; // 0 when no answer came
    nlohmann::json body; // null when it was not JSON
};

// POSTs `body` to `api_url` + `path` with the bearer token and GitHub's headers, within `limit`.
// `env` may name a trust file in SSL_CERT_FILE.
HttpAnswer github_post(const std::string& api_url, const std::string& path, const std::string& token,
                       const nlohmann::json& body, const Env& env, std::chrono::milliseconds limit);

} // namespace kv::bridge::ws
