#include "workspace/github_api.h"

#include "daemon/service_url.h"
#include "device/text_scan.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/asio/this_coro.hpp>

namespace kv::bridge::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::use_awaitable;

namespace {

asio::awaitable<HttpAnswer> post(asio::ssl::context& tls, ServiceUrl url, std::string path, std::string token,
                                 std::string body, std::chrono::milliseconds limit) {
    auto ex = co_await asio::this_coro::executor;
    beast::ssl_stream<beast::tcp_stream> stream(ex, tls);
    if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
        co_return HttpAnswer{};
    stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
    auto& tcp = beast::get_lowest_layer(stream);
    tcp.expires_after(limit);
    asio::ip::tcp::resolver resolver(ex);
    auto endpoints = co_await resolver.async_resolve(url.host, url.port, use_awaitable);
    co_await tcp.async_connect(endpoints, use_awaitable);
    co_await stream.async_handshake(asio::ssl::stream_base::client, use_awaitable);
    http::request<http::string_body> req{http::verb::post, url.base_path + path, 11};
    req.set(http::field::host, host_header(url));
    req.set(http::field::authorization, "Bearer " + token);
    req.set(http::field::accept, "application/vnd.github+json");
    req.set(http::field::user_agent, "Kestrelvane-workspace");
    req.set(http::field::content_type, "application/json");
    req.body() = std::move(body);
    req.prepare_payload();
    co_await http::async_write(stream, req, use_awaitable);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(4 * 1024 * 1024);
    co_await http::async_read(stream, buffer, parser, use_awaitable);
    auto res = parser.release();
    HttpAnswer answer;
    answer.status = res.result_int();
    const std::string& text = res.body();
    if (json_depth_within(text, kMaxJsonDepth))
        answer.body = nlohmann::json::parse(text, nullptr, false);
    if (answer.body.is_discarded())
        answer.body = nullptr;
    co_return answer;
}

} // namespace

HttpAnswer github_post(const std::string& api_url, const std::string& path, const std::string& token,
                       const nlohmann::json& body, const Env& env, std::chrono::milliseconds limit) {
    auto url = parse_service_url(api_url);
    if (!url)
        return {};
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_default_verify_paths();
    if (auto file = env_value(env, "SSL_CERT_FILE"); file && !file->empty()) {
        boost::system::error_code ec;
        tls.load_verify_file(*file, ec);
    }
    tls.set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    asio::io_context io;
    HttpAnswer answer;
    asio::co_spawn(io, post(tls, *url, path, token, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), limit),
                   [&](std::exception_ptr e, HttpAnswer a) {
                       if (!e)
                           answer = std::move(a);
                   });
    io.run();
    return answer;
}

} // namespace kv::bridge::ws
