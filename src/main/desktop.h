#pragma once
// The host's one shared state: the HTTPS client and the session behind its mutex. One value lives
// from start-up until the process ends; api_request calls on worker threads share it.
#include "main/http_client.h"
#include "main/session.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kv::host {

// The fatal message when the client cannot be built.
inline constexpr std::string_view k_https_init_failed = "Could not initialize HTTPS";

class Desktop {
public:
    // Release form: the service origin and client settings compiled in from the build settings.
    // Nothing when the HTTPS client cannot be built; the caller stops with k_https_init_failed.
    [[nodiscard]] static std::unique_ptr<Desktop> create();
    // Tests point the host at their own local server with its own CA and a short timeout.
    [[nodiscard]] static std::unique_ptr<Desktop> create(std::string service_origin, HttpClient::Options options);

    const HttpClient& client() const { return *m_client; }
    // Scheme and host (and port in tests), no trailing slash; request paths are appended as sent.
    const std::string& service_origin() const { return m_service_origin; }

    // Runs `f(Session&)` with the session locked. Keep `f` short: no network or disk work.
    template <typename F> decltype(auto) with_session(F&& f) {
        std::lock_guard guard(m_session_mutex);
        return f(m_session);
    }

private:
    Desktop(std::string service_origin, std::unique_ptr<HttpClient> client)
        : m_service_origin(std::move(service_origin)), m_client(std::move(client)) {}

    const std::string m_service_origin;
    const std::unique_ptr<HttpClient> m_client;
    std::mutex m_session_mutex;
    Session m_session;
};

} // namespace kv::host
