#pragma once
// The client for the service API: JSON over HTTPS with certificate and host-name verification,
// a bearer token, and a deadline on every call so a service that never answers cannot stall the
// daemon.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace kv::bridge {

// Every failure of a call: the text is what the daemon prints and what may reach the chat.
class ApiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Generous on purpose: long enough for any answer, short enough that a lost one is noticed.
inline constexpr std::chrono::milliseconds kServiceCallLimit{60'000};

enum class Auth { Bearer, None };

// The TLS settings of every connection to the service: the system's trust store (OpenSSL's
// default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR), peer and host-name checks on.
std::shared_ptr<boost::asio::ssl::context> make_client_tls();

class ApiClient {
public:
    ApiClient(std::shared_ptr<boost::asio::ssl::context> tls, std::string base_url, std::string token);

    // POSTs `body` as JSON and returns the whole answer: {} for empty text, {raw: text} for text
    // that is not JSON. A status outside 200-299 throws ApiError.
    boost::asio::awaitable<nlohmann::json> post(std::string path, nlohmann::json body, Auth auth = Auth::Bearer,
                                                std::chrono::milliseconds limit = kServiceCallLimit);
    // Any method; used by the other calls and by tests acting as the owner.
    boost::asio::awaitable<nlohmann::json> request(std::string method, std::string path,
                                                   std::optional<nlohmann::json> body, Auth auth,
                                                   std::chrono::milliseconds limit);

    const std::string& base_url() const { return m_base_url; }
    const std::string& token() const { return m_token; }
    std::shared_ptr<boost::asio::ssl::context> tls() const { return m_tls; }

    // Seam for measurements: called with the path just before each request is written.
    std::function<void(const std::string&)> on_request;
    // Called with the path once an answer has been read.
    std::function<void(const std::string&)> on_answer;
    // Seam for tests acting as a signed-in user: called with each answer header.
    std::function<void(const std::string& name, const std::string& value)> on_header;
    // Called once each connection's TLS handshake is done: whether it resumed an earlier session.
    std::function<void(bool resumed)> on_handshake;

private:
    std::shared_ptr<boost::asio::ssl::context> m_tls;
    std::string m_base_url;
    std::string m_token;
    // The last TLS session the service handed out: the next connection resumes it, which spares
    // the idle daemon a full handshake (and certificate check) for every heartbeat and poll.
    std::shared_ptr<SSL_SESSION> m_session;
};

} // namespace kv::bridge
