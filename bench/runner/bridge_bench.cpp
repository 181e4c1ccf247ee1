// Figures of the computer bridge against the development service, each beside a baseline taken
// in the same run:
// - idle memory (RSS) and CPU of the daemon over a window with its wake-up socket open, against
//   an idle script-runtime process (`node -e 'setInterval(()=>{},1000)'`);
// - time from a "turn.pending" frame to the claim request, against one plain service call;
// - chunk relay latency from the tool's output to the service's answer, against one plain call;
// - peak memory (RSS) of the daemon while a tool prints one line of 1 GiB (or the given size)
//   without a line break, against the same daemon idle.
#include "daemon/daemon.h"
#include "support/service_harness.h"

#include <algorithm>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <iostream>
#include <unistd.h>

using namespace kv::bridge;
using namespace kv::bridge::testing;
using Clock = std::chrono::steady_clock;

namespace {

struct ProcessSample {
    double cpu_seconds = 0;
    long rss_kib = 0;
    long peak_rss_kib = 0; // the most the process has held resident so far
};

ProcessSample sample(pid_t pid) {
    ProcessSample s;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field)
        fields.push_back(field);
    // After the name: state is field 3, utime 14 and stime 15 (1-based in proc(5)).
    if (fields.size() > 13)
        s.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            s.rss_kib = std::stol(line.substr(6));
        else if (line.rfind("VmHWM:", 0) == 0)
            s.peak_rss_kib = std::stol(line.substr(6));
    return s;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out) {
    std::vector<char*> argv, envp;
    std::vector<std::string> a(args), e(env);
    for (auto& x : a)
        argv.push_back(x.data());
    argv.push_back(nullptr);
    for (auto& x : e)
        envp.push_back(x.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, a[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double p95(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string session_token(const std::string& origin) {
    Client anon(origin, "");
    std::string token;
    anon.api().on_header = [&](const std::string& name, const std::string& value) {
        if (name == "set-auth-token" || name == "Set-Auth-Token")
            token = value;
    };
    anon.call("POST", "/api/auth/sign-up/email",
              json{{"email", "bench@example.test"}, {"password", "correct horse battery"}, {"name", "Bench"}}, Auth::None);
    return token;
}

std::string pair_token(const std::string& origin, Client& owner) {
    Client anon(origin, "");
    auto start = anon.call("POST", "/api/agent-bridge/pair/start", json{{"hostname", "bench"}}, Auth::None);
    owner.call("POST", "/api/agent-bridge/pair/approve", json{{"user_code", start["data"]["user_code"]}, {"decision", "approve"}});
    return anon.call("POST", "/api/agent-bridge/pair/poll", json{{"device_code", start["data"]["device_code"]}},
                     Auth::None)["data"]["token"];
}

} // namespace

int main(int argc, char** argv) {
    int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    int turns = argc > 2 ? std::atoi(argv[2]) : 20;
    const int line_mib = argc > 3 ? std::atoi(argv[3]) : 1024;
    const std::string data = temp_dir();
    const std::string home = temp_dir();
    Service service(KV_DEVSERVICE_BINARY, data);
    service.start();
    ::setenv("SSL_CERT_FILE", service.ca().c_str(), 1);
    Client owner(service.origin(), session_token(service.origin()));
    std::string team;
    const json teams = owner.call("GET", "/api/teams")["data"];
    for (const auto& t : teams)
        if (t.value("personal", false))
            team = t["id"];
    const std::string bot =
        owner.call("POST", "/api/agents", json{{"team_id", team}, {"name", "Bench"}, {"model", "claude-sonnet-4"}})["data"]["id"];
    const std::string token = pair_token(service.origin(), owner);

    // ---- idle: the daemon program and an idle script runtime, side by side ----
    std::vector<std::string> env{"PATH=" + std::string(KV_FIXTURES) + ":/usr/bin:/bin", "HOME=" + home,
                                 "KESTRELVANE_TOKEN=" + token, "KESTRELVANE_API_URL=" + service.origin(),
                                 "SSL_CERT_FILE=" + service.ca(), "ENDLESS_LINE_MIB=" + std::to_string(line_mib)};
    // BRIDGE_BENCH_BINARY measures another build of the daemon (an older one, say) the same way.
    const char* other = std::getenv("BRIDGE_BENCH_BINARY");
    const std::string binary = other && *other ? other : KV_BRIDGE_BINARY;
    pid_t daemon = spawn({binary, "run"}, env, home + "/daemon.log");
    pid_t node = spawn({"node", "-e", "setInterval(()=>{},1000)"}, {"PATH=/usr/local/bin:/usr/bin:/bin"}, home + "/node.log");
    bool connected = eventually([&] {
        std::ifstream in(home + "/daemon.log");
        std::string t((std::istreambuf_iterator<char>(in)), {});
        return t.find("Realtime wakeup socket connected.") != std::string::npos;
    });
    std::this_thread::sleep_for(2s); // start-up work (probes, first heartbeat) is not idle time
    ProcessSample d0 = sample(daemon), n0 = sample(node);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    ProcessSample d1 = sample(daemon), n1 = sample(node);

    // ---- one endless line: the same daemon while its tool prints it ----
    auto answered = [&](const std::string& turn) {
        const json messages = owner.call("GET", "/api/agents/" + bot + "/messages");
        for (const auto& m : messages["data"])
            if (m["id"] == turn)
                return true;
        return false;
    };
    const auto line_start = Clock::now();
    const std::string line_turn =
        owner.call("POST", "/api/agents/" + bot + "/turns", json{{"content", "endless-line"}})["data"]["turn_id"];
    const bool line_answered = eventually([&] { return answered(line_turn); }, 600s);
    const double line_seconds = ms(Clock::now() - line_start) / 1000;
    ProcessSample d2 = sample(daemon);
    ::kill(daemon, SIGTERM);
    ::kill(node, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    ::waitpid(node, nullptr, 0);

    // ---- latencies, with the daemon in this process so its hooks can be timed ----
    Capture log;
    Env denv{{"PATH", std::string(KV_FIXTURES) + ":/usr/bin:/bin"}, {"HOME", home}, {"KESTRELVANE_TOKEN", token},
             {"KESTRELVANE_API_URL", service.origin()}};
    Settings settings = load_settings(denv, json::object(), std::nullopt, home);
    DaemonTiming timing;
    asio::io_context io;
    Daemon d(io.get_executor(), settings, denv, log.logger(), timing);
    std::mutex mutex;
    std::optional<Clock::time_point> woke;
    std::vector<double> wake_to_claim;
    std::vector<Clock::time_point> outputs;
    std::vector<double> relay;
    d.on_wake = [&](const std::string&) {
        std::lock_guard lock(mutex);
        woke = Clock::now();
    };
    d.api().on_request = [&](const std::string& path) {
        std::lock_guard lock(mutex);
        if (path == "/api/agent-bridge/poll" && woke) {
            wake_to_claim.push_back(ms(Clock::now() - *woke));
            woke.reset();
        }
    };
    d.on_tool_output = [&] {
        std::lock_guard lock(mutex);
        outputs.push_back(Clock::now());
    };
    d.api().on_answer = [&](const std::string& path) {
        std::lock_guard lock(mutex);
        if (path.find("/chunk") != std::string::npos && !outputs.empty()) {
            relay.push_back(ms(Clock::now() - outputs.front()));
            outputs.erase(outputs.begin());
        }
    };
    asio::co_spawn(io, d.run(false), asio::detached);
    std::thread loop([&] { io.run(); });
    eventually([&] { return log.has("Realtime wakeup socket connected."); });
    for (int i = 0; i < turns; ++i) {
        {
            std::lock_guard lock(mutex);
            outputs.clear();
        }
        std::string turn = owner.call("POST", "/api/agents/" + bot + "/turns", json{{"content", "bench " + std::to_string(i)}})["data"]["turn_id"];
        eventually([&] {
            const json messages = owner.call("GET", "/api/agents/" + bot + "/messages");
            for (const auto& m : messages["data"])
                if (m["id"] == turn)
                    return true;
            return false;
        });
    }
    asio::post(io, [&] { d.request_stop(); });
    loop.join();

    // Baseline: one plain service call from a fresh connection, as the daemon makes them.
    Client bridge(service.origin(), token);
    std::vector<double> plain;
    for (int i = 0; i < turns; ++i) {
        auto t0 = Clock::now();
        bridge.call("POST", "/api/agent-bridge/jobs/poll", json{{"shell", false}});
        plain.push_back(ms(Clock::now() - t0));
    }
    service.stop();

    const double d_cpu = d1.cpu_seconds - d0.cpu_seconds, n_cpu = n1.cpu_seconds - n0.cpu_seconds;
    std::printf("socket connected during the idle window: %s\n", connected ? "yes" : "no");
    std::printf("idle window: %d s\n", idle_seconds);
    std::printf("idle RSS: bridge %ld KiB, node %ld KiB, ratio %.2f\n", d1.rss_kib, n1.rss_kib,
                n1.rss_kib ? static_cast<double>(d1.rss_kib) / n1.rss_kib : 0.0);
    std::printf("idle CPU: bridge %.3f s, node %.3f s, ratio %s\n", d_cpu, n_cpu,
                n_cpu > 0 ? std::to_string(d_cpu / n_cpu).c_str() : "n/a (node used no measurable CPU)");
    std::printf("endless line: %d MiB in one line, answered: %s, in %.1f s\n", line_mib, line_answered ? "yes" : "no",
                line_seconds);
    std::printf("peak RSS: bridge during the endless line %ld KiB, the same bridge idle %ld KiB (its peak until then %ld "
                "KiB), ratio %.2f\n",
                d2.peak_rss_kib, d1.rss_kib, d1.peak_rss_kib,
                d1.rss_kib ? static_cast<double>(d2.peak_rss_kib) / d1.rss_kib : 0.0);
    std::printf("plain service call: median %.2f ms, p95 %.2f ms (%zu calls)\n", median(plain), p95(plain), plain.size());
    std::printf("turn.pending to claim request: median %.3f ms, p95 %.3f ms (%zu turns), ratio to a plain call %.3f\n",
                median(wake_to_claim), p95(wake_to_claim), wake_to_claim.size(), median(wake_to_claim) / median(plain));
    std::printf("tool output to chunk stored: median %.2f ms, p95 %.2f ms (%zu chunks), ratio to a plain call %.2f\n",
                median(relay), p95(relay), relay.size(), median(relay) / median(plain));
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(home);
    return 0;
}
