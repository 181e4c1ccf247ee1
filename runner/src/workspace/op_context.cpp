#include "workspace/op_context.h"

#include <cmath>

namespace kv::bridge::ws {

namespace {

// "https://host[:port]" with nothing after it but an optional path; no user part.
bool https_address(const std::string& value) {
    const std::string scheme = "https://";
    if (value.compare(0, scheme.size(), scheme) != 0 || value.size() == scheme.size())
        return false;
    const std::string rest = value.substr(scheme.size());
    const auto slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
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

std::string bot_email(const Env& env) {
    std::string v = trim(env_value(env, "BRIDGE_BOT_EMAIL").value_or(""));
    if (v.empty() || v.size() > 200 || v.find('\n') != std::string::npos)
        return "bot@kestrelvane.app";
    return v;
}

std::string text_member(const nlohmann::json& op, const char* name) {
    if (op.is_object()) {
        auto it = op.find(name);
        if (it != op.end() && it->is_string())
            return it->get<std::string>();
    }
    return {};
}

bool is_text(const nlohmann::json& op, const char* name) {
    if (!op.is_object())
        return false;
    auto it = op.find(name);
    return it != op.end() && it->is_string();
}

bool true_member(const nlohmann::json& op, const char* name) {
    if (!op.is_object())
        return false;
    auto it = op.find(name);
    return it != op.end() && it->is_boolean() && it->get<bool>();
}

std::optional<double> number_member(const nlohmann::json& op, const char* name) {
    if (!op.is_object())
        return std::nullopt;
    auto it = op.find(name);
    if (it == op.end() || !it->is_number())
        return std::nullopt;
    double v = it->get<double>();
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace kv::bridge::ws
