#pragma once
// The service base URL split into what a connection needs.
#include <optional>
#include <string>

namespace kv::bridge {

struct ServiceUrl {
    std::string host;      // without brackets for IPv6 literals
    std::string port;      // "443" when not given
    std::string base_path; // "" or "/prefix" without a trailing slash
};

// Only https URLs: the bridge sends its bearer token on every call.
std::optional<ServiceUrl> parse_service_url(const std::string& url);

// The Host header for the URL: the host (an IPv6 literal in brackets), with ":" and the port
// unless the port is 443.
std::string host_header(const ServiceUrl& url);

// The wake-up socket's address: the base URL with "http" changed to "ws" plus the live path.
std::string live_socket_url(const std::string& base_url);

// "bearer." + the token in URL-safe base64 without padding.
std::string bearer_subprotocol(const std::string& token);

} // namespace kv::bridge
