#include "server.h"
#include "kv/read_file.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>

#include <kv/atomic_file.h>
#include <kv/tls_cert.h>

#include "server_sessions.h"

namespace kv::service {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

std::string read_file(const std::filesystem::path& p) { return kv::read_file(p).value_or(std::string()); }

} // namespace

// ---- Server ----------------------------------------------------------------------------------

struct Server::Impl {
    Impl(App& a, const Router& r)
        : app(a), router(r), acceptor(net::make_strand(ioc)), ssl(net::ssl::context::tls_server) {}

    // The acceptor lives on its own strand, so accepting and closing it at stop never overlap.
    void accept() {
        acceptor.async_accept(net::make_strand(ioc),
                              [this](boost::system::error_code ec, tcp::socket socket) {
                                  if (ec) {
                                      if (ec == net::error::operation_aborted || !acceptor.is_open())
                                          return;
                                      return accept();
                                  }
                                  socket.set_option(tcp::no_delay(true), ec);
                                  if (app.config.http)
                                      serve_plain(std::move(socket), app, router, registry);
                                  else
                                      serve_tls(std::move(socket), ssl, app, router, registry);
                                  accept();
                              });
    }

    App& app;
    const Router& router;
    net::io_context ioc;
    tcp::acceptor acceptor;
    net::ssl::context ssl;
    ConnectionRegistry registry;
    std::vector<std::thread> threads;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
};

Server::Server(App& app, const Router& router) : m_impl(std::make_unique<Impl>(app, router)) {}

Server::~Server() {
    stop();
}

void Server::start() {
    Config& cfg = m_impl->app.config;
    if (!cfg.http) {
        ensure_certificates(cfg);
        auto& ssl = m_impl->ssl;
        ssl.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                        net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                        net::ssl::context::no_tlsv1_1);
        std::string chain = read_file(cfg.data_dir / "server.pem");
        std::string key = read_file(cfg.data_dir / "server-key.pem");
        ssl.use_certificate_chain(net::buffer(chain));
        ssl.use_private_key(net::buffer(key), net::ssl::context::pem);
    }
    auto& acc = m_impl->acceptor;
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), cfg.port);
    acc.open(ep.protocol());
    acc.set_option(net::socket_base::reuse_address(true));
    acc.bind(ep);
    acc.listen(net::socket_base::max_listen_connections);
    cfg.bound_port = acc.local_endpoint().port();
    std::string port = std::to_string(cfg.bound_port);
    if (cfg.http) {
        cfg.origin = "http://127.0.0.1:" + port;
        cfg.allowed_origins = {cfg.origin, "http://localhost:" + port};
    } else {
        cfg.origin = "https://localhost:" + port;
        cfg.allowed_origins = {cfg.origin, "https://127.0.0.1:" + port};
    }
    m_impl->work.emplace(net::make_work_guard(m_impl->ioc));
    m_impl->accept();
    for (int i = 0; i < std::max(1, cfg.threads); ++i)
        m_impl->threads.emplace_back([this] { m_impl->ioc.run(); });
}

void Server::stop() {
    if (!m_impl || m_impl->threads.empty())
        return;
    net::post(m_impl->acceptor.get_executor(), [this] {
        boost::system::error_code ec;
        m_impl->acceptor.close(ec);
    });
    m_impl->registry.close_all();
    m_impl->work.reset();
    // Give open connections a moment to close, then stop the loop outright.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline && !m_impl->ioc.stopped())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_impl->ioc.stop();
    for (auto& t : m_impl->threads)
        t.join();
    m_impl->threads.clear();
}

std::string ensure_certificates(const Config& config) {
    auto dir = config.data_dir;
    auto ca_file = dir / "ca.pem", ca_key = dir / "ca-key.pem";
    auto srv_file = dir / "server.pem", srv_key = dir / "server-key.pem";
    std::optional<PemPair> ca;
    if (std::filesystem::exists(ca_file) && std::filesystem::exists(ca_key)) {
        ca = PemPair{read_file(ca_file), read_file(ca_key)};
    } else {
        auto pki = make_local_pki("Kestrelvane development service CA");
        if (!pki)
            throw std::runtime_error("could not create the local certificate authority");
        if (!write_file_atomically(ca_key, pki->ca.private_key, 0600) ||
            !write_file_atomically(ca_file, pki->ca.certificate) ||
            !write_file_atomically(srv_key, pki->server.private_key, 0600) ||
            !write_file_atomically(srv_file, pki->server.certificate))
            throw std::runtime_error("could not write the certificates in " + dir.string());
        return ca_file.string();
    }
    if (!std::filesystem::exists(srv_file) || !std::filesystem::exists(srv_key)) {
        auto server = issue_server_certificate(*ca);
        if (!server || !write_file_atomically(srv_key, server->private_key, 0600) ||
            !write_file_atomically(srv_file, server->certificate))
            throw std::runtime_error("could not issue the server certificate");
    }
    return ca_file.string();
}

} // namespace kv::service
