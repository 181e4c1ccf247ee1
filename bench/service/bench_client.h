#pragma once
// The client side of the service benchmarks: where the service listens (HTTPS with its own CA, as
// the clients use it, or plain HTTP), one blocking keep-alive connection for set-up and sequential
// measurements, and the percentile of a list of latencies. Shared by service_load,
// service_contention and service_page.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

namespace kv::bench {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The service under test: its port and, over HTTPS, a client context that trusts only its CA and
// checks the server's name (127.0.0.1) as a client would.
struct Endpoint {
    unsigned short port = 0;
    std::shared_ptr<ssl::context> tls; // null over plain HTTP

    static Endpoint make(unsigned short port, const std::string& ca_file) {
        Endpoint e{port, nullptr};
        if (!ca_file.empty()) {
            e.tls = std::make_shared<ssl::context>(ssl::context::tls_client);
            e.tls->set_verify_mode(ssl::verify_peer);
            e.tls->load_verify_file(ca_file);
        }
        return e;
    }
    tcp::endpoint address() const { return {net::ip::make_address("127.0.0.1"), port}; }
};

// A fresh TLS stream accepts only a certificate that names 127.0.0.1, the address it connects to.
inline void expect_loopback_certificate(beast::ssl_stream<beast::tcp_stream>& stream) {
    stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// One blocking keep-alive connection, optionally from a chosen loopback source address. A request
// that finds the connection closed by the service is sent once more on a new one.
class Connection {
  public:
    explicit Connection(const Endpoint& endpoint, std::string source = "127.0.0.1")
        : m_endpoint(endpoint), m_source(std::move(source)) {
        connect();
    }

    struct Answer {
        int status = 0;
        std::string body;
        std::string token; // the "set-auth-token" header, if any
        json parsed() const { return body.empty() ? json() : json::parse(body, nullptr, false); }
    };

    Answer request(const std::string& method, const std::string& target, const std::string& token = {},
                   const std::string& body = {}, const std::string& idempotency_key = {}) {
        http::request<http::string_body> req{http::string_to_verb(method), target, 11};
        req.set(http::field::host, "127.0.0.1");
        if (!token.empty())
            req.set(http::field::authorization, "Bearer " + token);
        if (!idempotency_key.empty())
            req.set("Idempotency-Key", idempotency_key);
        if (!body.empty()) {
            req.set(http::field::content_type, "application/json");
            req.body() = body;
        }
        req.keep_alive(true);
        req.prepare_payload();
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                http::response<http::string_body> res;
                if (m_tls) {
                    http::write(*m_tls, req);
                    http::read(*m_tls, m_buffer, res);
                } else {
                    http::write(*m_tcp, req);
                    http::read(*m_tcp, m_buffer, res);
                }
                Answer a{static_cast<int>(res.result_int()), std::move(res.body()),
                         std::string(res["set-auth-token"])};
                if (!res.keep_alive())
                    reconnect();
                return a;
            } catch (const std::exception&) {
                reconnect(); // the service closed an idle connection: once more on a new one
            }
        }
        return {};
    }
    Answer request(const std::string& method, const std::string& target, const std::string& token,
                   const json& body) {
        return request(method, target, token, body.dump());
    }

  private:
    void connect() {
        m_tcp.emplace(m_ioc);
        auto& socket = m_tcp->socket();
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(net::ip::make_address(m_source), 0));
        socket.connect(m_endpoint.address());
        socket.set_option(tcp::no_delay(true));
        if (m_endpoint.tls) {
            m_tls.emplace(std::move(*m_tcp), *m_endpoint.tls);
            m_tcp.reset();
            expect_loopback_certificate(*m_tls);
            m_tls->handshake(ssl::stream_base::client);
        }
    }
    void reconnect() {
        m_tls.reset();
        m_tcp.reset();
        m_buffer.clear();
        connect();
    }

    net::io_context m_ioc;
    Endpoint m_endpoint;
    std::string m_source;
    std::optional<beast::tcp_stream> m_tcp;
    std::optional<beast::ssl_stream<beast::tcp_stream>> m_tls;
    beast::flat_buffer m_buffer;
};

} // namespace kv::bench
