#include "github_env/github_origin.h"

namespace kv::bridge {

namespace {

// "https://host[:port][/path]" with no user part, no query, no fragment, no white space.
bool https_address(const std::string& value) {
    const std::string scheme = "https://";
    if (value.compare(0, scheme.size(), scheme) != 0 || value.size() == scheme.size())
        return false;
    const std::string rest = value.substr(scheme.size());
    const std::string authority = rest.substr(0, rest.find('/'));
    if (authority.empty() || authority.find('@') != std::string::npos)
        return false;
    for (char c : value)
        if (static_cast<unsigned char>(c) <= ' ' || c == '?' || c == '#' || c == '\\')
            return false;
    return true;
}

std::string without_trailing_slashes(std::string value) {
    while (value.size() > 8 && value.back() == '/')
        value.pop_back();
    return value;
}

} // namespace

std::string GithubSettings::host() const {
    std::string rest = origin.substr(origin.find("://") + 3);
    return rest.substr(0, rest.find('/'));
}

GithubSettings github_settings(const Env& env) {
    GithubSettings s;
    if (auto v = env_value(env, "BRIDGE_GITHUB_ORIGIN")) {
        std::string t = without_trailing_slashes(trim(*v));
        if (https_address(t))
            s.origin = t;
    }
    if (auto v = env_value(env, "BRIDGE_GITHUB_API_URL")) {
        std::string t = without_trailing_slashes(trim(*v));
        if (https_address(t))
            s.api_url = t;
    }
    return s;
}

} // namespace kv::bridge
