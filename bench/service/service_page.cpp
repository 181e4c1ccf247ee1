// What one unchanged message page costs the service: the thread poll's refetch of the newest page
// and of an older page (by cursor) when nothing was written since, one request at a time on one
// keep-alive connection, next to the cheapest authenticated route (GET /api/auth/get-session) in
// the same run. For each: the client's round trip and the service's CPU time per request (all of
// its threads, from /proc) with the times its threads were put on a CPU (wake-ups), and both as
// ratios against the baseline route.
//
//   service_page [--requests N] [--rounds R] [--service-threads T] [--http] [--binary PATH]
//                [--against OTHER_BINARY] [--service-cpus LIST]
//
// The routes take turns in rounds of N requests each (default 2000, 5 rounds), so a slow spell of
// the machine falls on all of them alike; the figures are the medians over the rounds. With
// --against, a second build (say, one from before a change) runs beside the first, each route
// alternating between the two, and the first's figures are also given as ratios against it.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench_client.h"
#include "dev_service.h"

using namespace kv::bench;

namespace {

struct Route {
    const char* name;
    std::string target;
    std::vector<double> p50_ms, p99_ms, cpu_us, wakes; // one per round
};

double median(std::vector<double> v) {
    return percentile(std::move(v), 0.5);
}

// One service build under test: the service, a connection to it, the demo user's session and the
// routes measured on it.
struct Subject {
    std::string binary;
    std::unique_ptr<DevService> service;
    std::unique_ptr<Connection> connection;
    std::string token;
    std::vector<Route> routes;
    size_t newest_bytes = 0, older_bytes = 0, errors = 0;
};

// Starts the service and fills the team channel with three pages of history; false on failure.
bool prepare(Subject& s, int service_threads, bool https, const std::string& cpus) {
    s.service = DevService::start(s.binary, service_threads, "page-test-password", "kvpage", https, cpus);
    if (!s.service)
        return false;
    s.connection = std::make_unique<Connection>(Endpoint::make(s.service->port(), s.service->ca()));
    Connection& c = *s.connection;
    s.token = c.request("POST", "/api/auth/sign-in/email", "",
                        json{{"email", "demo@kestrelvane.test"}, {"password", "page-test-password"}})
                  .token;
    std::string channel;
    const json inbox = c.request("GET", "/api/inbox", s.token).parsed();
    for (const auto& conv : inbox["data"]["conversations"])
        if (conv["name"] == "general")
            channel = conv["id"];
    if (s.token.empty() || channel.empty()) {
        std::cerr << s.binary << ": could not sign in or find the team channel\n";
        return false;
    }
    const std::string messages = "/api/conversations/" + channel + "/messages";
    for (int i = 0; i < 90; ++i)
        c.request("POST", messages, s.token,
                  json{{"content", "history message number " + std::to_string(i)}});
    const json newest = c.request("GET", messages, s.token).parsed();
    if (!newest["next_cursor"].is_string()) {
        std::cerr << s.binary << ": the newest page has no cursor: " << newest.dump() << "\n";
        return false;
    }
    const std::string older = messages + "?cursor=" + newest["next_cursor"].get<std::string>();
    s.newest_bytes = c.request("GET", messages, s.token).body.size();
    s.older_bytes = c.request("GET", older, s.token).body.size();
    s.routes = {{"baseline (get-session)", "/api/auth/get-session", {}, {}, {}, {}},
                {"newest page, unchanged", messages, {}, {}, {}, {}},
                {"older page, unchanged", older, {}, {}, {}, {}}};
    for (auto& r : s.routes) // warm: connection, statements and the page cache
        for (int i = 0; i < 50; ++i)
            c.request("GET", r.target, s.token);
    return true;
}

void measure(Subject& s, Route& r, int requests) {
    std::vector<double> ms;
    ms.reserve(requests);
    const auto before = s.service->scheduled();
    for (int i = 0; i < requests; ++i) {
        auto start = Clock::now();
        auto a = s.connection->request("GET", r.target, s.token);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (a.status != 200 && s.errors++ < 3)
            std::fprintf(stderr, "%s answered %d: %s\n", r.name, a.status, a.body.c_str());
    }
    const auto after = s.service->scheduled();
    r.p50_ms.push_back(percentile(ms, 0.5));
    r.p99_ms.push_back(percentile(ms, 0.99));
    r.cpu_us.push_back((after.cpu_ns - before.cpu_ns) / 1000.0 / requests);
    r.wakes.push_back(double(after.runs - before.runs) / requests);
}

} // namespace

int main(int argc, char** argv) {
    int requests = 2000, rounds = 5, service_threads = 4;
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
        else if (a == "--requests")
            requests = std::atoi(argv[++i]);
        else if (a == "--rounds")
            rounds = std::atoi(argv[++i]);
        else if (a == "--service-threads")
            service_threads = std::atoi(argv[++i]);
        else if (a == "--binary")
            subjects[0].binary = argv[++i];
        else if (a == "--service-cpus")
            cpus = argv[++i];
        else if (a == "--against" && subjects.size() == 1)
            subjects.emplace_back().binary = argv[++i];
    }
    requests = std::clamp(requests, 10, 100000);
    rounds = std::clamp(rounds, 1, 50);

    for (auto& s : subjects)
        if (!prepare(s, service_threads, https, cpus))
            return 1;
    // Round by round, each route on each build in turn.
    for (int round = 0; round < rounds; ++round)
        for (size_t r = 0; r < subjects[0].routes.size(); ++r)
            for (auto& s : subjects)
                measure(s, s.routes[r], requests);

    std::printf(
        "service_page: one request at a time over %s, %d service threads, %d x %d requests per route\n",
        https ? "HTTPS" : "HTTP", service_threads, rounds, requests);
    for (const auto& s : subjects) {
        std::printf("%s\n  pages: newest %zu bytes, older %zu bytes; errors %zu\n", s.binary.c_str(),
                    s.newest_bytes, s.older_bytes, s.errors);
        const double base_p50 = median(s.routes[0].p50_ms), base_p99 = median(s.routes[0].p99_ms),
                     base_cpu = median(s.routes[0].cpu_us);
        for (const auto& r : s.routes) {
            const double p50 = median(r.p50_ms), p99 = median(r.p99_ms), cpu = median(r.cpu_us);
            std::printf(
                "  %-24s p50 %6.3f ms  p99 %6.3f ms  service CPU %7.1f us/req  thread runs %5.2f/req  ratio "
                "p50 %5.2f  p99 %5.2f  CPU %5.2f\n",
                r.name, p50, p99, cpu, median(r.wakes), p50 / base_p50, p99 / base_p99, cpu / base_cpu);
        }
    }
    if (subjects.size() == 2) {
        std::printf("this build against %s:\n", subjects[1].binary.c_str());
        for (size_t r = 0; r < subjects[0].routes.size(); ++r) {
            const Route &mine = subjects[0].routes[r], &theirs = subjects[1].routes[r];
            std::printf(
                "  %-24s p50 %5.2f  p99 %5.2f  service CPU %5.2f  thread runs %5.2f\n", mine.name,
                median(mine.p50_ms) / median(theirs.p50_ms), median(mine.p99_ms) / median(theirs.p99_ms),
                median(mine.cpu_us) / median(theirs.cpu_us), median(mine.wakes) / median(theirs.wakes));
        }
    }
    return 0;
}
