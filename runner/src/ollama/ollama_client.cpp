#include "ollama/ollama_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <stdexcept>

namespace kv::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::use_awaitable;
using nlohmann::json;

struct OllamaChatCall::Connection {
    std::shared_ptr<asio::ssl::context> tls_context;
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::tcp_stream& lowest() { return plain ? *plain : beast::get_lowest_layer(*tls); }
};

namespace {

std::string host_header(const OllamaOrigin& o) {
    const std::string host = o.address.find(':') != std::string::npos ? "[" + o.address + "]" : o.address;
    return host + ":" + std::to_string(o.port);
}

std::shared_ptr<asio::ssl::context> ollama_tls() {
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    tls->set_default_verify_paths();
    tls->set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    return tls;
}

// Opens the connection to the literal address (TLS verified against that address).
asio::awaitable<std::unique_ptr<OllamaChatCall::Connection>> open(const OllamaOrigin& origin) {
    auto ex = co_await asio::this_coro::executor;
    auto c = std::make_unique<OllamaChatCall::Connection>();
    if (origin.https) {
        c->tls_context = ollama_tls();
        c->tls.emplace(ex, *c->tls_context);
        c->tls->set_verify_callback(asio::ssl::host_name_verification(origin.address));
    } else {
        c->plain.emplace(ex);
    }
    co_return c;
}

// Connects to the literal address (and shakes hands over TLS). Errors come back as a code: a
// local model server that is not running is the usual case, and every heartbeat asks.
template <typename Stream>
asio::awaitable<boost::system::error_code> connect(OllamaChatCall::Connection& c, Stream& stream,
                                                   const OllamaOrigin& origin) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(origin.address, ec);
    if (ec)
        co_return ec;
    auto [connected] = co_await c.lowest().async_connect(asio::ip::tcp::endpoint(address, origin.port),
                                                         asio::as_tuple(use_awaitable));
    if (connected)
        co_return connected;
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
        auto [shaken] = co_await stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(use_awaitable));
        co_return shaken;
    }
    co_return ec;
}

http::request<http::string_body> make_request(const OllamaOrigin& origin, http::verb verb, const char* target,
                                              std::optional<std::string> body) {
    // Only these headers: no Authorization, no Cookie, nothing from the environment.
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, host_header(origin));
    req.set(http::field::user_agent, "kestrelvane-agent-bridge");
    req.set(http::field::accept, "application/json");
    if (body) {
        req.set(http::field::content_type, "application/json");
        req.body() = std::move(*body);
    }
    req.prepare_payload();
    return req;
}

template <typename Stream>
asio::awaitable<std::optional<json>> get_tags(OllamaChatCall::Connection& c, Stream& stream, const OllamaOrigin& origin) {
    if (co_await connect(c, stream, origin))
        co_return std::nullopt;
    auto [write_error, sent] = co_await http::async_write(
        stream, make_request(origin, http::verb::get, "/api/tags", std::nullopt), asio::as_tuple(use_awaitable));
    if (write_error)
        co_return std::nullopt;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(8 * 1024 * 1024);
    auto [read_error, received] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(use_awaitable));
    if (read_error)
        co_return std::nullopt;
    const unsigned status = parser.get().result_int();
    if (status < 200 || status > 299)
        co_return std::nullopt; // a redirect is a failure too
    json tags = json::parse(parser.get().body(), nullptr, false);
    if (tags.is_discarded())
        co_return std::nullopt;
    co_return tags;
}

template <typename Stream>
asio::awaitable<void> stream_chat(OllamaChatCall::Connection& c, Stream& stream, const OllamaOrigin& origin,
                                  std::string body, const std::function<asio::awaitable<bool>(std::string_view)>& on_body,
                                  const bool& cancelled) {
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    try {
        if (co_await connect(c, stream, origin)) {
            if (cancelled)
                co_return;
            throw std::runtime_error(kOllamaCouldNotStart);
        }
        co_await http::async_write(stream, make_request(origin, http::verb::post, "/api/chat", std::move(body)),
                                   use_awaitable);
        // The answer may be long (thinking counts too): no body limit here, the reader bounds
        // what it keeps.
        parser.body_limit(boost::none);
        co_await http::async_read_header(stream, buffer, parser, use_awaitable);
    } catch (const boost::system::system_error&) {
        if (cancelled)
            co_return;
        throw std::runtime_error(kOllamaCouldNotStart);
    }
    const unsigned status = parser.get().result_int();
    if (status < 200 || status > 299)
        throw std::runtime_error(kOllamaCouldNotStart);
    char piece[64 * 1024];
    while (!parser.is_done() && !cancelled) {
        parser.get().body().data = piece;
        parser.get().body().size = sizeof piece;
        auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, asio::as_tuple(use_awaitable));
        const std::size_t got = sizeof piece - parser.get().body().size;
        if (got > 0 && !cancelled && !co_await on_body(std::string_view(piece, got)))
            co_return;
        if (ec && ec != http::error::need_buffer)
            co_return; // the stream ended (closed, cut or cancelled); the reader decides what that means
    }
}

} // namespace

asio::awaitable<std::optional<std::vector<std::string>>> list_local_models(std::string origin_url,
                                                                           std::chrono::milliseconds limit) {
    auto origin = parse_ollama_origin(origin_url);
    if (!origin)
        co_return std::nullopt;
    try {
        auto c = co_await open(*origin);
        c->lowest().expires_after(limit);
        std::optional<json> tags;
        if (c->plain)
            tags = co_await get_tags(*c, *c->plain, *origin);
        else
            tags = co_await get_tags(*c, *c->tls, *origin);
        if (!tags)
            co_return std::nullopt;
        co_return usable_local_models(*tags);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

json ollama_detail(const std::vector<std::string>& models) {
    return {{"cli", "ollama"}, {"installed", true}, {"authenticated", true}, {"account", nullptr},
            {"subscription", nullptr}, {"version", nullptr}, {"models", models}};
}

OllamaChatCall::OllamaChatCall(OllamaOrigin origin) : m_origin(std::move(origin)) {}
OllamaChatCall::~OllamaChatCall() = default;

void OllamaChatCall::cancel() {
    m_cancelled = true;
    if (m_connection) {
        boost::system::error_code ec;
        m_connection->lowest().socket().close(ec);
    }
}

asio::awaitable<void> OllamaChatCall::run(std::string body, std::function<asio::awaitable<bool>(std::string_view)> on_body) {
    auto self = shared_from_this();
    try {
        m_connection = co_await open(m_origin);
    } catch (const std::exception&) {
        throw std::runtime_error(kOllamaCouldNotStart);
    }
    if (m_cancelled)
        co_return;
    m_connection->lowest().expires_never(); // the turn's own time limit cancels the call
    if (m_connection->plain)
        co_await stream_chat(*m_connection, *m_connection->plain, m_origin, std::move(body), on_body, m_cancelled);
    else
        co_await stream_chat(*m_connection, *m_connection->tls, m_origin, std::move(body), on_body, m_cancelled);
}

} // namespace kv::bridge
