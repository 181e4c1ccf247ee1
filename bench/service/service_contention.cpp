// How much one user's heavy requests cost everyone else: another user's message send latency
// while the service is idle, during back-to-back maximal pins imports (one loop, then eight), and
// during a sign-in flood, reported as ratios against the idle figures of the same run.
//
//   service_contention [--seconds S] [--loops N] [--service-threads T] [--http] [--binary PATH]
//
// The sign-in flood signs in with correct passwords from its own loopback address per loop, so
// every attempt really hashes a password (failed attempts would soon be refused per address and
// account instead). The pins import sends the largest list the service accepts (1000 keys).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_client.h"
#include "dev_service.h"

using namespace kv::bench;

namespace {

Endpoint g_service;

// One keep-alive connection from a chosen loopback address; answers with the body parsed.
class Client {
  public:
    explicit Client(const std::string& source = "127.0.0.1") : m_connection(g_service, source) {}

    struct Answer {
        int status = 0;
        json body;
        std::string token;
    };

    Answer request(const std::string& method, const std::string& target, const std::string& token,
                   const std::string& body, const std::string& idempotency_key = {}) {
        auto a = m_connection.request(method, target, token, body, idempotency_key);
        return {a.status, json::parse(a.body, nullptr, false), std::move(a.token)};
    }

  private:
    Connection m_connection;
};

std::string sign_in_body(const std::string& email) {
    return json{{"email", email}, {"password", "contention-password"}}.dump();
}

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
    size_t count = 0;
    size_t errors = 0;
};

// The measured user: sends into their private chat, one after another, for `seconds`.
Figures measure_sends(const std::string& token, const std::string& chat, int seconds,
                      const std::string& phase) {
    Client client;
    std::vector<double> ms;
    size_t errors = 0;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; Clock::now() < end; ++i) {
        auto start = Clock::now();
        auto a = client.request("POST", "/api/conversations/" + chat + "/messages", token,
                                R"({"content":"measured send"})", phase + "-" + std::to_string(i));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (a.status != 201 && errors++ < 3)
            std::fprintf(stderr, "%s: a send answered %d: %s\n", phase.c_str(), a.status,
                         a.body.dump().c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), ms.size(), errors};
}

// Runs `load(i, stop)` on `loops` threads while the sends are measured.
template <typename Load>
Figures under_load(int loops, const Load& load, const std::string& token, const std::string& chat,
                   int seconds, const std::string& phase, std::atomic<uint64_t>& done) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < loops; ++i)
        threads.emplace_back([&, i] {
            try {
                load(i, stop, done);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s load %d: %s\n", phase.c_str(), i, e.what());
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let the load build up
    Figures f = measure_sends(token, chat, seconds, phase);
    stop = true;
    for (auto& t : threads)
        t.join();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 5, loops = 32, service_threads = 4;
    bool https = true;
    std::string binary = KV_DEVSERVICE_BINARY;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--http")
            https = false;
        else if (i + 1 >= argc)
            break;
        else if (a == "--seconds")
            seconds = std::atoi(argv[++i]);
        else if (a == "--loops")
            loops = std::atoi(argv[++i]);
        else if (a == "--service-threads")
            service_threads = std::atoi(argv[++i]);
        else if (a == "--binary")
            binary = argv[++i];
    }
    seconds = std::clamp(seconds, 1, 120);
    loops = std::clamp(loops, 1, 200);

    auto service = DevService::start(binary, service_threads, "contention-password", "kvcontention", https);
    if (!service)
        return 1;
    g_service = Endpoint::make(service->port(), service->ca());

    // The measured user (the demo account, in its private chat with Jordan) and the busy one (Sam).
    Client setup;
    std::string alex =
        setup.request("POST", "/api/auth/sign-in/email", "", sign_in_body("demo@kestrelvane.test")).token;
    std::string sam =
        setup.request("POST", "/api/auth/sign-in/email", "", sign_in_body("sam@kestrelvane.test")).token;
    std::string sam_id = setup.request("GET", "/api/auth/get-session", sam, "").body["user"]["id"];
    std::string chat;
    json inbox = setup.request("GET", "/api/inbox", alex, "").body;
    for (const auto& c : inbox["data"]["conversations"])
        if (c["type"] == "dm" && c["team_id"].get<std::string>().rfind("direct_", 0) == 0)
            chat = c["id"];
    if (alex.empty() || chat.empty()) {
        std::cerr << "could not sign in or find the private chat\n";
        return 1;
    }
    // Accounts of the sign-in flood, one per loop.
    for (int i = 0; i < loops; ++i)
        setup.request("POST", "/api/auth/sign-up/email", "",
                      json{{"email", "flood" + std::to_string(i) + "@example.com"},
                           {"password", "contention-password"},
                           {"name", "Flood " + std::to_string(i)}}
                          .dump());
    std::string import_body;
    {
        json keys = json::array();
        for (int i = 0; i < 1000; ++i)
            keys.push_back("room:r" + std::to_string(i));
        import_body =
            json{{"account", sam_id}, {"action", "import"}, {"keys", keys}, {"primary", "bot"}}.dump();
    }

    std::atomic<uint64_t> imports{0}, sign_ins{0};
    Figures idle = measure_sends(alex, chat, seconds, "idle");
    auto import_load = [&](int, std::atomic<bool>& stop, std::atomic<uint64_t>& done) {
        Client c;
        while (!stop)
            if (c.request("PUT", "/api/inbox/pins", sam, import_body).status == 200)
                ++done;
    };
    Figures pins_one = under_load(1, import_load, alex, chat, seconds, "pins-1", imports);
    uint64_t imports_one = imports.exchange(0);
    Figures pins = under_load(8, import_load, alex, chat, seconds, "pins-8", imports);
    auto flood_load = [&](int i, std::atomic<bool>& stop, std::atomic<uint64_t>& done) {
        Client c("127.0.2." + std::to_string(i + 1));
        std::string body = sign_in_body("flood" + std::to_string(i) + "@example.com");
        while (!stop)
            if (c.request("POST", "/api/auth/sign-in/email", "", body).status == 200)
                ++done;
    };
    Figures flood = under_load(loops, flood_load, alex, chat, seconds, "flood", sign_ins);

    auto row = [&](const char* name, const Figures& f) {
        std::printf(
            "%-28s p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  n=%zu errors=%zu  ratio p50 %6.2f  p99 %6.2f\n",
            name, f.p50, f.p99, f.max, f.count, f.errors, f.p50 / idle.p50, f.p99 / idle.p99);
    };
    std::printf(
        "service_contention: another user's send latency, %d s per phase, %d service threads, %u cores\n",
        seconds, service_threads, std::thread::hardware_concurrency());
    row("idle service", idle);
    row("1 loop of 1000-key imports", pins_one);
    std::printf("  (%llu imports)\n", static_cast<unsigned long long>(imports_one));
    row("8 loops of 1000-key imports", pins);
    std::printf("  (%llu imports)\n", static_cast<unsigned long long>(imports.load()));
    char flood_name[64];
    std::snprintf(flood_name, sizeof flood_name, "%d loops of sign-ins", loops);
    row(flood_name, flood);
    std::printf("  (%llu sign-ins)\n", static_cast<unsigned long long>(sign_ins.load()));

    return 0;
}
