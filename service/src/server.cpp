#include "server.h"
#include "kv/read_file.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <kv/atomic_file.h>
#include <kv/tls_cert.h>

#include "server_sessions.h"

namespace kv::service {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

std::string read_file(const std::filesystem::path& p) {
    return kv::read_file(p).value_or(std::string());
}

} // namespace

// ---- Server ----------------------------------------------------------------------------------

struct Server::Impl {
    Impl(App& a, const Router& r)
        : app(a), router(r), loops(make_loops(a.config.threads)), acceptor(loops.front()->context),
          retry_accept(acceptor.get_executor()), ssl(net::ssl::context::tls_server),
          work(a.config.work_threads, kMaxQueuedWork), context{a, r, registry, work} {}

    // One event loop per I/O thread, each run by its thread alone. A connection lives on one loop
    // for its whole life, so its handlers never hop between threads and no thread is woken to
    // take over another's work; several threads waiting on one shared loop would be woken in turn
    // for every read, write and timer of every connection.
    struct Loop {
        std::atomic<int> open{0}; // connections served here; before the context, whose queued
                                  // sessions count down here as it goes
        net::io_context context{1};
        std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
    };
    static std::vector<std::unique_ptr<Loop>> make_loops(int threads) {
        std::vector<std::unique_ptr<Loop>> made;
        for (int i = 0; i < std::max(1, threads); ++i)
            made.push_back(std::make_unique<Loop>());
        return made;
    }

    // A new connection goes to the loop serving the fewest; ties go round, so bursts spread.
    Loop& quietest_loop() {
        size_t best = next_loop++ % loops.size();
        for (size_t i = 0; i < loops.size(); ++i)
            if (loops[i]->open.load() < loops[best]->open.load())
                best = i;
        return *loops[best];
    }

    // The acceptor and its retry timer live on the first loop, so accepting and closing it at
    // stop never overlap; each socket is made on the loop that will serve it, and its session
    // starts there.
    void accept() {
        Loop& target = quietest_loop();
        acceptor.async_accept(
            target.context, [this, &target](boost::system::error_code ec, tcp::socket socket) {
                if (ec) {
                    if (ec == net::error::operation_aborted || !acceptor.is_open())
                        return;
                    if (out_of_resources(ec))
                        return back_off();
                    return accept();
                }
                backoff = std::chrono::milliseconds(0);
                socket.set_option(tcp::no_delay(true), ec);
                auto slot = registry.admit(target.open);
                int open = registry.open_connections();
                if (open > busy_cap) {
                    socket.close(ec); // far past the cap: not even an answer
                    return accept();
                }
                Admission admission = open > cap ? Admission::Busy : Admission::Serve;
                net::post(target.context,
                          [this, socket = std::move(socket), slot = std::move(slot), admission]() mutable {
                              if (app.config.http)
                                  serve_plain(std::move(socket), context, std::move(slot), admission);
                              else
                                  serve_tls(std::move(socket), ssl, context, std::move(slot), admission);
                          });
                accept();
            });
    }

    // Out of descriptors (or kernel memory): the pending connection stays in the backlog, so
    // accepting again at once would fail again at once. Wait, longer each time, up to a second.
    static bool out_of_resources(const boost::system::error_code& ec) {
        return ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
               ec == net::error::no_buffer_space || ec == net::error::no_memory;
    }
    void back_off() {
        backoff = std::clamp(backoff * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
        retry_accept.expires_after(backoff);
        retry_accept.async_wait([this](boost::system::error_code ec) {
            if (!ec && acceptor.is_open())
                accept();
        });
    }

    // The connection cap: the setting, but never more than the descriptor limit leaves room for
    // (the store, uploads and web files need descriptors too).
    void size_caps() {
        cap = std::max(1, app.config.max_connections);
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            auto soft = static_cast<int64_t>(limit.rlim_cur);
            int64_t reserve = std::min<int64_t>(256, soft / 4);
            cap = static_cast<int>(std::clamp<int64_t>(soft - reserve - kBusyMargin, 1, cap));
        }
        busy_cap = cap + kBusyMargin;
    }

    static constexpr size_t kMaxQueuedWork = 256;
    static constexpr int kBusyMargin = 16; // connections past the cap that still get their 503

    App& app;
    const Router& router;
    ConnectionRegistry registry; // before the loops: sessions destroyed with them still count down here
    std::vector<std::unique_ptr<Loop>> loops;
    size_t next_loop = 0; // only touched by the acceptor's loop
    tcp::acceptor acceptor;
    net::steady_timer retry_accept;
    std::chrono::milliseconds backoff{0};
    int cap = 0, busy_cap = 0;
    net::ssl::context ssl;
    WorkPool work; // after the loops: stopped (and its queued sessions dropped) while the loops exist
    SessionContext context;
    std::vector<std::thread> threads;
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
    m_impl->size_caps();
    for (auto& loop : m_impl->loops)
        loop->guard.emplace(net::make_work_guard(loop->context));
    m_impl->accept();
    for (auto& loop : m_impl->loops)
        m_impl->threads.emplace_back([&ioc = loop->context] { ioc.run(); });
}

void Server::stop() {
    if (!m_impl || m_impl->threads.empty())
        return;
    net::post(m_impl->acceptor.get_executor(), [this] {
        boost::system::error_code ec;
        m_impl->acceptor.close(ec);
        m_impl->retry_accept.cancel();
    });
    m_impl->registry.close_all();
    for (auto& loop : m_impl->loops)
        loop->guard.reset();
    // Give open connections a moment to close, then stop the loops outright.
    auto all_stopped = [&] {
        return std::all_of(m_impl->loops.begin(), m_impl->loops.end(),
                           [](const auto& loop) { return loop->context.stopped(); });
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline && !all_stopped())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (auto& loop : m_impl->loops)
        loop->context.stop();
    for (auto& t : m_impl->threads)
        t.join();
    m_impl->threads.clear();
    // Slow work still queued or running holds sessions: finish it while their loop still exists.
    m_impl->work.stop();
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
