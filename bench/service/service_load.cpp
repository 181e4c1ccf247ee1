// Mixed client load against the development service on loopback: many simulated users, each on
// one keep-alive connection, polling like the web client does (inbox every 15 s, the open thread
// every 4 s, the bot's activity every 480 ms) and sending now and then. Latency is measured from
// each request's scheduled time, so a slow server cannot hide queueing. The same run measures a
// baseline (the cheapest route, polled at the same total rate for as long) to report ratios
// against. Each thread poll refetches every loaded page, as the client does: the newest page and
// then, by cursor, the older ones (--pages, default 3).
//
//   service_load [--users N] [--seconds S] [--accounts K] [--pages P] [--service-threads T] [--http]
//                [--binary PATH]
//
// It talks HTTPS as the clients do (keep-alive TLS connections that trust the service's own CA),
// or plain HTTP with --http.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "bench_client.h"
#include "dev_service.h"

using namespace kv::bench;

namespace {

Endpoint g_service;
int g_pages = 3; // loaded pages of the open thread, all refetched on each poll

struct Account {
    std::string token;
    std::string bot;
};

enum Kind { Inbox, Thread, Activity, Send, Baseline, KindCount };
const char* kNames[] = {"inbox", "thread", "activity", "send", "baseline"};
const double kIntervals[] = {15.0, 4.0, 0.48, 20.0, 0.0};

// One mixed user's total request rate, as one interval.
double baseline_interval() {
    return 1.0 / (1 / 15.0 + g_pages / 4.0 + 1 / 0.48 + 1 / 20.0);
}

struct Stats {
    std::vector<double> latency_ms[KindCount];
    uint64_t errors = 0;
};

// One simulated user: a connection and a schedule per request kind. It connects first (`connect`,
// with the TLS handshake) and starts its schedule when every user is connected (`begin`), so the
// measured phase sees keep-alive connections only, as a client's polls do.
class User : public std::enable_shared_from_this<User> {
  public:
    User(net::io_context& ioc, const Account& a, std::string channel, bool baseline, Stats& stats)
        : m_tcp(std::in_place, ioc), m_timer(ioc), m_account(a), m_channel(std::move(channel)),
          m_baseline(baseline), m_stats(stats) {}

    void connect() {
        auto self = shared_from_this();
        m_tcp->async_connect(g_service.address(), [self](beast::error_code ec) {
            if (ec)
                return self->fail();
            beast::error_code ignored;
            self->m_tcp->socket().set_option(tcp::no_delay(true), ignored);
            if (!g_service.tls)
                return self->connected();
            self->m_tls.emplace(std::move(*self->m_tcp), *g_service.tls);
            self->m_tcp.reset();
            expect_loopback_certificate(*self->m_tls);
            self->m_tls->async_handshake(ssl::stream_base::client, [self](beast::error_code ec) {
                if (ec)
                    return self->fail();
                self->connected();
            });
        });
    }

    // Each kind's first request falls at a random point of its first interval after `start`.
    void begin(Clock::time_point start, Clock::time_point end, std::mt19937& rng) {
        if (!m_connected)
            return;
        m_end = end;
        std::uniform_real_distribution<double> phase(0.0, 1.0);
        for (int k = 0; k < KindCount; ++k)
            m_due[k] = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                   phase(rng) * (k == Baseline ? baseline_interval() : kIntervals[k])));
        next();
    }

  private:
    void next() {
        // The baseline user sends the cheapest request at the total rate of one mixed user.
        int kind = Inbox;
        if (m_baseline) {
            kind = Baseline;
        } else {
            for (int k = Inbox; k <= Send; ++k)
                if (m_due[k] < m_due[kind])
                    kind = k;
        }
        if (m_due[kind] >= m_end)
            return;
        m_kind = kind;
        if (kind == Thread && m_page == 0)
            m_poll_started = m_due[kind];
        auto self = shared_from_this();
        m_timer.expires_at(m_due[kind]);
        m_timer.async_wait([self](beast::error_code) { self->send(); });
    }

    void send() {
        m_req = {};
        m_req.version(11);
        m_req.set(http::field::host, "127.0.0.1");
        m_req.set(http::field::authorization, "Bearer " + m_account.token);
        switch (m_kind) {
        case Inbox:
            m_req.method(http::verb::get);
            m_req.target("/api/inbox");
            break;
        case Thread:
            m_req.method(http::verb::get);
            m_req.target("/api/conversations/" + m_channel + "/messages" +
                         (m_cursor.empty() ? "" : "?cursor=" + m_cursor));
            break;
        case Activity:
            m_req.method(http::verb::get);
            m_req.target("/api/agents/" + m_account.bot + "/activity");
            break;
        case Send:
            m_req.method(http::verb::post);
            m_req.target("/api/conversations/" + m_channel + "/messages");
            m_req.set(http::field::content_type, "application/json");
            m_req.set("Idempotency-Key",
                      std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" + std::to_string(++m_sent));
            m_req.body() = R"({"content":"load test message"})";
            break;
        default:
            m_req.method(http::verb::get);
            m_req.target("/api/auth/get-session");
            break;
        }
        m_req.keep_alive(true);
        m_req.prepare_payload();
        if (m_tls)
            exchange(*m_tls);
        else
            exchange(*m_tcp);
    }

    // Writes the request and reads the answer on `stream` (the TLS one or the plain one).
    template <typename Stream> void exchange(Stream& stream) {
        auto self = shared_from_this();
        http::async_write(stream, m_req, [self, &stream](beast::error_code ec, size_t) {
            if (ec)
                return self->fail();
            self->m_res = {};
            http::async_read(stream, self->m_buf, self->m_res, [self](beast::error_code ec, size_t) {
                if (ec)
                    return self->fail();
                self->answered();
            });
        });
    }

    void answered() {
        auto done = Clock::now();
        int status = m_res.result_int();
        if (status / 100 != 2 && m_stats.errors++ < 3)
            std::fprintf(stderr, "%s answered %d: %s\n", kNames[m_kind], status, m_res.body().c_str());
        m_stats.latency_ms[m_kind].push_back(
            std::chrono::duration<double, std::milli>(done - m_due[m_kind]).count());
        // The older loaded pages follow the newest one at once, each by its cursor.
        if (m_kind == Thread && !m_baseline && ++m_page < g_pages) {
            auto page = json::parse(m_res.body(), nullptr, false);
            auto cursor = page.is_object() ? page.find("next_cursor") : page.end();
            if (page.is_object() && cursor != page.end() && cursor->is_string()) {
                m_cursor = cursor->get<std::string>();
                m_due[Thread] = done;
                return next();
            }
        }
        if (m_kind == Thread) {
            m_page = 0;
            m_cursor.clear();
            m_due[Thread] = m_poll_started;
        }
        double interval = m_baseline ? baseline_interval() : kIntervals[m_kind];
        m_due[m_kind] += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
        next();
    }

    void fail() { ++m_stats.errors; }
    void connected() { m_connected = true; }

    std::optional<beast::tcp_stream> m_tcp;                    // until the TLS stream takes it over
    std::optional<beast::ssl_stream<beast::tcp_stream>> m_tls; // over HTTPS
    net::steady_timer m_timer;
    Account m_account;
    std::string m_channel;
    Clock::time_point m_end;
    bool m_baseline;
    Stats& m_stats;
    Clock::time_point m_due[KindCount];
    int m_kind = 0;
    uint64_t m_sent = 0;
    bool m_connected = false;
    int m_page = 0;       // of the thread poll under way
    std::string m_cursor; // of the next older page
    Clock::time_point m_poll_started;
    beast::flat_buffer m_buf;
    http::request<http::string_body> m_req;
    http::response<http::string_body> m_res;
};

struct Result {
    double rps, p50, p99, max;
    uint64_t count, errors;
};

Result run(const std::vector<Account>& accounts, const std::string& channel, int users, int seconds,
           bool baseline, Stats& stats) {
    net::io_context ioc;
    std::mt19937 rng(42);
    std::vector<std::shared_ptr<User>> all_users;
    for (int i = 0; i < users; ++i) {
        all_users.push_back(
            std::make_shared<User>(ioc, accounts[i % accounts.size()], channel, baseline, stats));
        all_users.back()->connect();
    }
    ioc.run(); // until every connection is up (or failed)
    ioc.restart();
    auto start = Clock::now();
    auto end = start + std::chrono::seconds(seconds);
    for (auto& u : all_users)
        u->begin(start, end, rng);
    all_users.clear(); // each user lives on in its own pending operations
    ioc.run();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& v : stats.latency_ms)
        all.insert(all.end(), v.begin(), v.end());
    return {all.size() / elapsed, percentile(all, 0.5), percentile(all, 0.99),
            percentile(all, 1.0), all.size(),           stats.errors};
}

} // namespace

int main(int argc, char** argv) {
    int users = 1000, seconds = 20, accounts_n = 40, service_threads = 4;
    bool https = true;
    std::string binary = KV_DEVSERVICE_BINARY;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--http")
            https = false;
        else if (i + 1 >= argc)
            break;
        else if (a == "--users")
            users = std::atoi(argv[++i]);
        else if (a == "--seconds")
            seconds = std::atoi(argv[++i]);
        else if (a == "--accounts")
            accounts_n = std::atoi(argv[++i]);
        else if (a == "--pages")
            g_pages = std::clamp(std::atoi(argv[++i]), 1, 100);
        else if (a == "--service-threads")
            service_threads = std::atoi(argv[++i]);
        else if (a == "--binary")
            binary = argv[++i];
    }
    seconds = std::clamp(seconds, 1, 300);
    users = std::clamp(users, 1, 20000);
    accounts_n = std::clamp(accounts_n, 1, 1000);

    // The service under test, in a fresh data folder.
    auto service = DevService::start(binary, service_threads, "load-test-password", "kvload", https);
    if (!service)
        return 1;
    g_service = Endpoint::make(service->port(), service->ca());

    // Accounts: each signs up, joins the demo team and polls its own bot and the team channel.
    Connection setup_connection(g_service);
    const std::string demo =
        setup_connection
            .request("POST", "/api/auth/sign-in/email", "",
                     json{{"email", "demo@kestrelvane.test"}, {"password", "load-test-password"}})
            .token;
    std::string code, channel;
    const json teams = setup_connection.request("GET", "/api/teams", demo).parsed();
    const json demo_inbox = setup_connection.request("GET", "/api/inbox", demo).parsed();
    for (const auto& t : teams["data"])
        if (t["invite_code"].is_string())
            code = t["invite_code"];
    for (const auto& c : demo_inbox["data"]["conversations"])
        if (c["name"] == "general")
            channel = c["id"];
    if (demo.empty() || code.empty() || channel.empty()) {
        std::cerr << "could not sign in or find the demo team and its channel\n";
        return 1;
    }
    std::vector<Account> accounts(accounts_n);
    std::vector<std::thread> setup;
    std::atomic<int> next{0};
    for (int t = 0; t < 8; ++t)
        setup.emplace_back([&] {
            Connection c(g_service);
            for (int i; (i = next++) < accounts_n;) {
                const std::string token =
                    c.request("POST", "/api/auth/sign-up/email", "",
                              json{{"email", "load" + std::to_string(i) + "@example.com"},
                                   {"password", "load-test-password"},
                                   {"name", "Load " + std::to_string(i)}})
                        .token;
                c.request("POST", "/api/teams/join", token, json{{"invite_code", code}});
                const json inbox = c.request("GET", "/api/inbox", token).parsed();
                for (const auto& a : inbox["data"]["agents"])
                    if (a["is_orchestrator"] == true && a["team_id"] == inbox["data"]["personal"]["id"])
                        accounts[i] = {token, a["id"]};
            }
        });
    for (auto& t : setup)
        t.join();
    // Enough history in the channel for every loaded page.
    for (int i = 0; i < g_pages * 30; ++i)
        setup_connection.request("POST", "/api/conversations/" + channel + "/messages", demo,
                                 json{{"content", "history " + std::to_string(i)}});

    Stats base_stats, mixed_stats;
    Result base = run(accounts, channel, users, seconds, true, base_stats);
    Result mixed = run(accounts, channel, users, seconds, false, mixed_stats);

    std::printf("service_load: %d users on %d accounts over %s, %d service threads, %d cores\n", users,
                accounts_n, https ? "HTTPS" : "HTTP", service_threads,
                static_cast<int>(std::thread::hardware_concurrency()));
    std::printf("baseline (get-session) : %8.0f req/s  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  n=%llu "
                "errors=%llu\n",
                base.rps, base.p50, base.p99, base.max, (unsigned long long)base.count,
                (unsigned long long)base.errors);
    std::printf("mixed client workload  : %8.0f req/s  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  n=%llu "
                "errors=%llu\n",
                mixed.rps, mixed.p50, mixed.p99, mixed.max, (unsigned long long)mixed.count,
                (unsigned long long)mixed.errors);
    for (int k = Inbox; k <= Send; ++k)
        std::printf("  %-9s p50 %7.2f ms  p99 %7.2f ms  n=%zu\n", kNames[k],
                    percentile(mixed_stats.latency_ms[k], 0.5), percentile(mixed_stats.latency_ms[k], 0.99),
                    mixed_stats.latency_ms[k].size());
    std::printf("ratio mixed/baseline   : throughput %.2f, p99 %.2f\n", mixed.rps / base.rps,
                mixed.p99 / base.p99);

    return 0;
}
