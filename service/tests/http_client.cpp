#include "http_client.h"

#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace kv::service::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The match is exact and stored names are lower-case, so pass "set-auth-token", not
// "Set-Auth-Token". For a repeated header this gives one value; the rest are in headers.
std::optional<std::string> HttpResult::header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

// Throws when the body is empty or not JSON, as after a 204.
nlohmann::json HttpResult::json() const {
    return nlohmann::json::parse(body);
}

namespace {

template <class Stream> HttpResult exchange(Stream& stream, const std::string& host, const Call& call) {
    http::request<http::string_body> req{http::string_to_verb(call.method), call.target, 11};
    req.set(http::field::host, host);
    // set replaces an earlier field of the same name, so a caller can override Host, and of a name
    // listed twice the last value is sent.
    for (const auto& [k, v] : call.headers)
        req.set(k, v);
    if (!call.body.empty() || call.method == "POST" || call.method == "PUT" || call.method == "PATCH") {
        req.body() = call.body;
        req.prepare_payload();
    }
    req.keep_alive(false);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(call.method == "HEAD"); // a HEAD answer has the GET's length but no body
    http::read(stream, buffer, parser);
    auto& res = parser.get();
    HttpResult out;
    out.status = static_cast<int>(res.result_int());
    // Lower-casing lets header() find a name however the server spelled it; the multimap keeps
    // repeated fields apart.
    for (const auto& f : res) {
        std::string name(f.name_string());
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        out.headers.emplace(name, std::string(f.value()));
    }
    out.chunked = parser.chunked();
    out.has_length = parser.content_length().has_value();
    out.body = res.body();
    return out;
}

} // namespace

HttpResult http_call(unsigned short port, const Call& call) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(30));
    if (!call.source_address.empty()) {
        // bind needs an open socket. Port 0 lets the system pick a free port.
        stream.socket().open(tcp::v4());
        stream.socket().bind(tcp::endpoint(net::ip::make_address(call.source_address), 0));
    }
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    auto out = exchange(stream, "127.0.0.1:" + std::to_string(port), call);
    beast::error_code ec;
    // The peer may have closed already; taking the error in ec keeps the answer just read from
    // being lost to an exception.
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    return out;
}

HttpResult raw_call(unsigned short port, const std::string& bytes) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(30));
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    beast::error_code ec;
    // The service may refuse a malformed request and close before taking all the bytes, so after a
    // write error the read below still looks for an answer.
    net::write(stream, net::buffer(bytes), ec);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser, ec);
    HttpResult out;
    // A failure after the header, such as a body cut short, still returns the status and what
    // arrived of the body.
    if (ec && !parser.is_header_done())
        return out;
    out.status = static_cast<int>(parser.get().result_int());
    out.body = parser.get().body();
    return out;
}

HttpResult http_call_expecting_continue(unsigned short port, const Call& call, bool& continued) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    std::string head = call.method + " " + call.target +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                       "Connection: close\r\nContent-Length: " +
                       std::to_string(call.body.size()) + "\r\n";
    for (const auto& [k, v] : call.headers)
        head += k + ": " + v + "\r\n";
    head += "\r\n";
    net::write(stream, net::buffer(head));
    // Both reads share this buffer, because the first may take in bytes that belong to the final
    // answer.
    beast::flat_buffer buffer;
    stream.expires_after(std::chrono::seconds(2));
    http::response<http::empty_body> interim;
    beast::error_code ec;
    http::read(stream, buffer, interim, ec);
    continued = !ec && interim.result() == http::status::continue_;
    stream.expires_after(std::chrono::seconds(30));
    net::write(stream, net::buffer(call.body));
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser);
    HttpResult out;
    out.status = static_cast<int>(parser.get().result_int());
    out.body = parser.get().body();
    return out;
}

HttpResult https_call(unsigned short port, const std::string& ca_pem, const Call& call) {
    net::io_context ioc;
    net::ssl::context ctx(net::ssl::context::tls_client);
    ctx.add_certificate_authority(net::buffer(ca_pem));
    ctx.set_verify_mode(net::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
    SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
    // verify_peer alone would accept a certificate for another host, as long as it chains to
    // ca_pem.
    stream.set_verify_callback(net::ssl::host_name_verification("localhost"));
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    stream.handshake(net::ssl::stream_base::client);
    return exchange(stream, "localhost:" + std::to_string(port), call);
}

} // namespace kv::service::test
