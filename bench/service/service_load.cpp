// Mixed client load against the development service on loopback: many simulated users, each on
// one keep-alive connection, polling like the web client does (inbox every 15 s, the open thread
// every 4 s, the bot's activity every 480 ms) and sending now and then. Latency is measured from
// each request's scheduled time, so a slow server cannot hide queueing. The same run measures a
// baseline (the cheapest route, polled at the same total rate for as long) to report ratios
// against. Each thread poll refetches every loaded page, as the client does: the newest page and
// then, by cursor, the older ones (--pages, default 3).
//
//   service_load [--users N] [--seconds S] [--accounts K] [--pages P] [--service-threads T] [--http]
//                [--binary PATH] [--against OTHER_BINARY] [--rounds R] [--client-threads C]
//                [--service-cpus LIST]
//
// It talks HTTPS as the clients do (keep-alive TLS connections that trust the service's own CA),
// or plain HTTP with --http. The simulated users are spread over --client-threads event loops
// (default 4), so the load generator is not what falls behind. With --against a second build runs
// beside the first (each started once, loaded in turn, round by round) and the first's figures are
// also given as ratios against the second's: a change's before and after in one run. Each phase
// also reports the service's CPU time per request (all its threads) and the client's CPU use.
// --service-cpus holds the services to some cores (a taskset list); run the bench itself under
// taskset on other cores to keep the two apart.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "bench_client.h"
#include "dev_service.h"

using namespace kv::bench;

namespace {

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
    User(net::io_context& ioc, const Endpoint& service, const Account& a, std::string channel, bool baseline,
         Stats& stats)
        : m_tcp(std::in_place, ioc), m_timer(ioc), m_service(service), m_account(a),
          m_channel(std::move(channel)), m_baseline(baseline), m_stats(stats) {}

    void connect() {
        auto self = shared_from_this();
        m_tcp->async_connect(m_service.address(), [self](beast::error_code ec) {
            if (ec)
                return self->fail();
            beast::error_code ignored;
            self->m_tcp->socket().set_option(tcp::no_delay(true), ignored);
            if (!self->m_service.tls)
                return self->connected();
            self->m_tls.emplace(std::move(*self->m_tcp), *self->m_service.tls);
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
    const Endpoint& m_service;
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
    double rps = 0, p50 = 0, p99 = 0, max = 0;
    double service_cpu_us = 0; // service CPU time per answered request
    double client_cpu = 0;     // the load generator's CPU seconds per second
    uint64_t count = 0, errors = 0;
    Stats stats;
};

// One service build under test, with its accounts and the channel they poll.
struct Subject {
    std::string binary;
    std::unique_ptr<DevService> service;
    Endpoint endpoint;
    std::vector<Account> accounts;
    std::string channel;
    std::vector<Result> baseline, mixed; // one per round
};

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One phase: `users` users on `client_threads` event loops, for `seconds`.
Result run(const Subject& s, int users, int seconds, bool baseline, int client_threads) {
    std::vector<std::unique_ptr<net::io_context>> loops;
    std::vector<Stats> stats(client_threads);
    for (int t = 0; t < client_threads; ++t)
        loops.push_back(std::make_unique<net::io_context>(1));
    auto run_all = [&] {
        std::vector<std::thread> threads;
        for (auto& l : loops)
            threads.emplace_back([&ioc = *l] { ioc.run(); });
        for (auto& t : threads)
            t.join();
        for (auto& l : loops)
            l->restart();
    };
    std::mt19937 rng(42);
    std::vector<std::shared_ptr<User>> all_users;
    for (int i = 0; i < users; ++i) {
        all_users.push_back(std::make_shared<User>(*loops[i % client_threads], s.endpoint,
                                                   s.accounts[i % s.accounts.size()], s.channel, baseline,
                                                   stats[i % client_threads]));
        all_users.back()->connect();
    }
    run_all(); // until every connection is up (or failed)
    auto start = Clock::now();
    auto end = start + std::chrono::seconds(seconds);
    for (auto& u : all_users)
        u->begin(start, end, rng);
    all_users.clear(); // each user lives on in its own pending operations
    const uint64_t service_before = s.service->cpu_ns();
    const double client_before = process_cpu_seconds();
    run_all();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Result r;
    r.client_cpu = (process_cpu_seconds() - client_before) / elapsed;
    const double service_us = (s.service->cpu_ns() - service_before) / 1000.0;
    for (auto& part : stats) {
        for (int k = 0; k < KindCount; ++k)
            r.stats.latency_ms[k].insert(r.stats.latency_ms[k].end(), part.latency_ms[k].begin(),
                                         part.latency_ms[k].end());
        r.stats.errors += part.errors;
    }
    std::vector<double> all;
    for (auto& v : r.stats.latency_ms)
        all.insert(all.end(), v.begin(), v.end());
    r.count = all.size();
    r.errors = r.stats.errors;
    r.rps = all.size() / elapsed;
    r.p50 = percentile(all, 0.5);
    r.p99 = percentile(all, 0.99);
    r.max = percentile(all, 1.0);
    r.service_cpu_us = all.empty() ? 0 : service_us / all.size();
    return r;
}

// Starts the service and signs up the accounts (each joins the demo team and polls its own bot and
// the team channel); false on failure.
bool prepare(Subject& s, int service_threads, int accounts_n, bool https, const std::string& cpus) {
    s.service = DevService::start(s.binary, service_threads, "load-test-password", "kvload", https, cpus);
    if (!s.service)
        return false;
    s.endpoint = Endpoint::make(s.service->port(), s.service->ca());
    Connection setup_connection(s.endpoint);
    const std::string demo =
        setup_connection
            .request("POST", "/api/auth/sign-in/email", "",
                     json{{"email", "demo@kestrelvane.test"}, {"password", "load-test-password"}})
            .token;
    std::string code;
    const json teams = setup_connection.request("GET", "/api/teams", demo).parsed();
    const json demo_inbox = setup_connection.request("GET", "/api/inbox", demo).parsed();
    for (const auto& t : teams["data"])
        if (t["invite_code"].is_string())
            code = t["invite_code"];
    for (const auto& c : demo_inbox["data"]["conversations"])
        if (c["name"] == "general")
            s.channel = c["id"];
    if (demo.empty() || code.empty() || s.channel.empty()) {
        std::cerr << s.binary << ": could not sign in or find the demo team and its channel\n";
        return false;
    }
    s.accounts.assign(accounts_n, {});
    std::vector<std::thread> setup;
    std::atomic<int> next{0};
    for (int t = 0; t < 8; ++t)
        setup.emplace_back([&] {
            Connection c(s.endpoint);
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
                        s.accounts[i] = {token, a["id"]};
            }
        });
    for (auto& t : setup)
        t.join();
    // Enough history in the channel for every loaded page.
    for (int i = 0; i < g_pages * 30; ++i)
        setup_connection.request("POST", "/api/conversations/" + s.channel + "/messages", demo,
                                 json{{"content", "history " + std::to_string(i)}});
    return true;
}

// The median over the rounds (the mean of the middle two for an even count).
double median_of(const std::vector<Result>& rs, double Result::*field) {
    std::vector<double> v;
    for (const auto& r : rs)
        v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0;
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

void print_phase(const char* name, const Result& r) {
    std::printf("  %-9s %7.0f req/s  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  service CPU %6.1f us/req  "
                "client CPU %4.2f  n=%llu errors=%llu\n",
                name, r.rps, r.p50, r.p99, r.max, r.service_cpu_us, r.client_cpu, (unsigned long long)r.count,
                (unsigned long long)r.errors);
}

} // namespace

int main(int argc, char** argv) {
    int users = 1000, seconds = 20, accounts_n = 40, service_threads = 4, rounds = 1, client_threads = 4;
    bool https = true;
    std::string cpus;
    std::vector<Subject> subjects(1);
    subjects[0].binary = KV_DEVSERVICE_BINARY;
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
            subjects[0].binary = argv[++i];
        else if (a == "--against" && subjects.size() == 1)
            subjects.emplace_back().binary = argv[++i];
        else if (a == "--rounds")
            rounds = std::atoi(argv[++i]);
        else if (a == "--client-threads")
            client_threads = std::atoi(argv[++i]);
        else if (a == "--service-cpus")
            cpus = argv[++i];
    }
    seconds = std::clamp(seconds, 1, 300);
    users = std::clamp(users, 1, 20000);
    accounts_n = std::clamp(accounts_n, 1, 1000);
    rounds = std::clamp(rounds, 1, 20);
    client_threads = std::clamp(client_threads, 1, 64);

    for (auto& s : subjects)
        if (!prepare(s, service_threads, accounts_n, https, cpus))
            return 1;
    // Round by round, each build in turn: its baseline phase, then its mixed phase.
    for (int round = 0; round < rounds; ++round)
        for (auto& s : subjects) {
            s.baseline.push_back(run(s, users, seconds, true, client_threads));
            s.mixed.push_back(run(s, users, seconds, false, client_threads));
            std::fprintf(stderr,
                         "round %d %s: baseline %.0f req/s p99 %.2f ms, mixed %.0f req/s p99 %.2f ms\n",
                         round + 1, s.binary.c_str(), s.baseline.back().rps, s.baseline.back().p99,
                         s.mixed.back().rps, s.mixed.back().p99);
        }

    const double offered = users / baseline_interval();
    std::printf("service_load: %d users on %d accounts over %s, %d service threads, %d client threads, %d "
                "cores, %d x %d s per phase, %.0f req/s offered\n",
                users, accounts_n, https ? "HTTPS" : "HTTP", service_threads, client_threads,
                static_cast<int>(std::thread::hardware_concurrency()), rounds, seconds, offered);
    for (const auto& s : subjects) {
        std::printf("%s\n", s.binary.c_str());
        for (int round = 0; round < rounds; ++round) {
            std::printf(" round %d\n", round + 1);
            print_phase("baseline", s.baseline[round]);
            print_phase("mixed", s.mixed[round]);
        }
        const Result& last = s.mixed.back();
        for (int k = Inbox; k <= Send; ++k)
            std::printf("  %-9s p50 %7.2f ms  p99 %7.2f ms  n=%zu (last round)\n", kNames[k],
                        percentile(last.stats.latency_ms[k], 0.5), percentile(last.stats.latency_ms[k], 0.99),
                        last.stats.latency_ms[k].size());
        std::printf(
            "  medians: mixed %.0f req/s (%.3f of offered), p50 %.2f ms, p99 %.2f ms, service CPU %.1f "
            "us/req; ratio mixed/baseline: throughput %.2f, p99 %.2f, service CPU %.2f\n",
            median_of(s.mixed, &Result::rps), median_of(s.mixed, &Result::rps) / offered,
            median_of(s.mixed, &Result::p50), median_of(s.mixed, &Result::p99),
            median_of(s.mixed, &Result::service_cpu_us),
            median_of(s.mixed, &Result::rps) / median_of(s.baseline, &Result::rps),
            median_of(s.mixed, &Result::p99) / median_of(s.baseline, &Result::p99),
            median_of(s.mixed, &Result::service_cpu_us) / median_of(s.baseline, &Result::service_cpu_us));
    }
    if (subjects.size() == 2) {
        const Subject &mine = subjects[0], &theirs = subjects[1];
        std::printf("this build against %s (medians over the rounds):\n", theirs.binary.c_str());
        for (auto [name, phase] :
             {std::pair{"baseline", &Subject::baseline}, std::pair{"mixed", &Subject::mixed}})
            std::printf("  %-9s throughput %5.3f  p50 %5.2f  p99 %5.2f  service CPU %5.2f\n", name,
                        median_of(mine.*phase, &Result::rps) / median_of(theirs.*phase, &Result::rps),
                        median_of(mine.*phase, &Result::p50) / median_of(theirs.*phase, &Result::p50),
                        median_of(mine.*phase, &Result::p99) / median_of(theirs.*phase, &Result::p99),
                        median_of(mine.*phase, &Result::service_cpu_us) /
                            median_of(theirs.*phase, &Result::service_cpu_us));
    }
    return 0;
}
