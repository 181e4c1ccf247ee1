#include "daemon/service_url.h"

#include "kv/base64.h"

namespace kv::bridge {

std::optional<ServiceUrl> parse_service_url(const std::string& url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() <= kScheme.size() || url.compare(0, kScheme.size(), kScheme) != 0)
        return std::nullopt;
    std::string rest = url.substr(kScheme.size());
    ServiceUrl out;
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    out.base_path = slash == std::string::npos ? "" : rest.substr(slash);
    while (!out.base_path.empty() && out.base_path.back() == '/')
        out.base_path.pop_back();
    if (authority.empty() || authority.find('@') != std::string::npos)
        return std::nullopt;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        out.host = authority.substr(1, close - 1);
        std::string after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return std::nullopt;
        out.port = after.empty() ? "443" : after.substr(1);
    } else {
        auto colon = authority.rfind(':');
        out.host = authority.substr(0, colon);
        out.port = colon == std::string::npos ? "443" : authority.substr(colon + 1);
    }
    if (out.host.empty() || out.port.empty() || out.port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return out;
}

std::string host_header(const ServiceUrl& url) {
    const std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    return url.port == "443" ? host : host + ":" + url.port;
}

std::string live_socket_url(const std::string& base_url) {
    std::string url = base_url;
    if (url.rfind("http", 0) == 0)
        url.replace(0, 4, "ws");
    return url + "/api/agent-bridge/live";
}

std::string bearer_subprotocol(const std::string& token) {
    std::string b64 = kv::base64_encode(token);
    for (char& c : b64) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    while (!b64.empty() && b64.back() == '=')
        b64.pop_back();
    return "bearer." + b64;
}

} // namespace kv::bridge
