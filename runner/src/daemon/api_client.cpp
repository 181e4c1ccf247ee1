#include "daemon/api_client.h"

#include "daemon/service_url.h"
#include "device/text_scan.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace kv::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::use_awaitable;

std::shared_ptr<asio::ssl::context> make_client_tls() {
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    tls->set_default_verify_paths();
    tls->set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    return tls;
}

ApiClient::ApiClient(std::shared_ptr<asio::ssl::context> tls, std::string base_url, std::string token)
    : m_tls(std::move(tls)), m_base_url(std::move(base_url)), m_token(std::move(token)) {}

asio::awaitable<nlohmann::json> ApiClient::post(std::string path, nlohmann::json body, Auth auth,
                                                std::chrono::milliseconds limit) {
    co_return co_await request("POST", std::move(path), std::move(body), auth, limit);
}

asio::awaitable<nlohmann::json> ApiClient::request(std::string method, std::string path,
                                                   std::optional<nlohmann::json> body, Auth auth,
                                                   std::chrono::milliseconds limit) {
    auto url = parse_service_url(m_base_url);
    if (!url)
        throw ApiError("The service URL must be an https:// address: " + m_base_url);
    auto ex = co_await asio::this_coro::executor;
    beast::ssl_stream<beast::tcp_stream> stream(ex, *m_tls);
    http::response<http::string_body> res;
    try {
        if (!SSL_set_tlsext_host_name(stream.native_handle(), url->host.c_str()))
            throw ApiError("Could not set the TLS server name.");
        stream.set_verify_callback(asio::ssl::host_name_verification(url->host));
        // Only a session from a handshake with this same service (checked in full) is offered.
        if (m_session)
            SSL_set_session(stream.native_handle(), m_session.get());
        auto& tcp = beast::get_lowest_layer(stream);
        tcp.expires_after(limit); // one deadline for the whole call
        asio::ip::tcp::resolver resolver(ex);
        auto endpoints = co_await resolver.async_resolve(url->host, url->port, use_awaitable);
        co_await tcp.async_connect(endpoints, use_awaitable);
        co_await stream.async_handshake(asio::ssl::stream_base::client, use_awaitable);
        if (on_handshake)
            on_handshake(SSL_session_reused(stream.native_handle()) == 1);

        http::request<http::string_body> req{http::string_to_verb(method), url->base_path + path, 11};
        req.set(http::field::host, host_header(*url));
        req.set(http::field::user_agent, "kestrelvane-agent-bridge");
        req.set(http::field::accept, "application/json");
        if (auth == Auth::Bearer && !m_token.empty())
            req.set(http::field::authorization, "Bearer " + m_token);
        if (body) {
            req.set(http::field::content_type, "application/json");
            req.body() = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        req.prepare_payload();
        if (on_request)
            on_request(path);
        co_await http::async_write(stream, req, use_awaitable);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        co_await http::async_read(stream, buffer, parser, use_awaitable);
        res = parser.release();
        // TLS 1.3 tickets arrive after the handshake, so the session is taken once the answer is in.
        // A copy: OpenSSL marks the connection's own session unusable when the connection ends
        // without a TLS close, as these do.
        if (SSL_SESSION* session = SSL_get_session(stream.native_handle()); session && SSL_SESSION_is_resumable(session))
            if (SSL_SESSION* copy = SSL_SESSION_dup(session))
                m_session.reset(copy, SSL_SESSION_free);
        if (on_answer)
            on_answer(path);
        if (on_header)
            for (const auto& field : res)
                on_header(std::string(field.name_string()), std::string(field.value()));
    } catch (const ApiError&) {
        throw;
    } catch (const boost::system::system_error& e) {
        if (e.code() == beast::error::timeout)
            throw ApiError("Timed out after " + std::to_string(limit.count()) + "ms: " + path);
        throw ApiError(e.code().message() + ": " + path);
    }
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);

    const std::string& text = res.body();
    nlohmann::json answer = nlohmann::json::object();
    if (!text.empty()) {
        // An answer nested too deep to copy safely counts as text that is not JSON.
        answer = json_depth_within(text, kMaxJsonDepth) ? nlohmann::json::parse(text, nullptr, false)
                                                        : nlohmann::json(nlohmann::json::value_t::discarded);
        if (answer.is_discarded())
            answer = nlohmann::json{{"raw", text}};
    }
    const unsigned status = res.result_int();
    if (status < 200 || status > 299) {
        std::string detail;
        if (answer.is_object() && answer.contains("error") && answer["error"].is_string() &&
            !answer["error"].get<std::string>().empty())
            detail = answer["error"].get<std::string>();
        else if (!text.empty())
            detail = text;
        else
            detail = std::string(res.reason());
        throw ApiError("HTTP " + std::to_string(status) + " " + path + ": " + detail);
    }
    co_return answer;
}

} // namespace kv::bridge
