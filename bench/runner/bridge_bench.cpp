// Figures of the computer bridge against the development service, each beside a baseline taken
// in the same run:
// - idle memory (RSS, PSS, private) and CPU of the daemon with its wake-up socket open, against
//   the floor (a minimal client holding the same socket, live_floor) and a script runtime holding
//   the same socket (node_socket.mjs), all three side by side over the same window;
// - time from a "turn.pending" frame to the claim request, against one plain service call;
// - chunk relay latency from the tool's output to the service's answer, against one plain call;
// - peak memory (RSS) of the daemon while a tool prints one line of 1 GiB (or the given size)
//   without a line break, against the same daemon idle.
// "bridge_bench SECONDS 0 0" measures the idle figures alone; BRIDGE_BENCH_WRAPPER runs the daemon
// under another program (bench/runner/idle_order.sh profiles it that way).
#include "bench_daemon.h"
#include "proc_sample.h"

#include <algorithm>
#include <cstdio>
#include <csignal>

using namespace kv::bridge;
using namespace kv::bridge::testing;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double p95(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double ratio(double a, double b) { return b > 0 ? a / b : 0; }

struct Idle {
    std::string name;
    pid_t pid = -1;
    std::string log;
    std::string ready;   // the line the process prints once its socket is open
    std::string program; // the executable file, to tell its own pages from the libraries'
    ProcessSample first, last;
    std::vector<MappingRss> mappings;
};

void print_idle(const std::vector<Idle*>& all, const Idle& bridge, int seconds) {
    std::printf("idle window: %d s, each process with its wake-up socket open\n", seconds);
    std::printf("%-22s %12s %12s %12s %12s %16s %16s\n", "", "RSS KiB", "PSS KiB", "private KiB", "anon KiB",
                "CPU ms (sched)", "CPU ms (ticks)");
    auto cpu = [](const Idle& p) { return (p.last.run_ns - p.first.run_ns) / 1e6; };
    auto ticks = [](const Idle& p) { return (p.last.tick_cpu_seconds - p.first.tick_cpu_seconds) * 1e3; };
    for (const Idle* p : all)
        std::printf("%-22s %12ld %12ld %12ld %12ld %16.2f %16.0f\n", p->name.c_str(), p->last.rss_kib,
                    p->last.pss_kib, p->last.uss_kib, p->last.anon_kib, cpu(*p), ticks(*p));
    // A baseline that used no CPU the window could see has no ratio ("-").
    auto cell = [](double a, double b) {
        char text[32];
        std::snprintf(text, sizeof text, b > 0 ? "%.2f" : "-", a / b);
        return std::string(text);
    };
    for (const Idle* base : all)
        if (base != &bridge)
            std::printf("ratio bridge/%-9s %12.2f %12.2f %12.2f %12.2f %16s %16s\n", base->name.c_str(),
                        ratio(bridge.last.rss_kib, base->last.rss_kib), ratio(bridge.last.pss_kib, base->last.pss_kib),
                        ratio(bridge.last.uss_kib, base->last.uss_kib),
                        ratio(bridge.last.anon_kib, base->last.anon_kib), cell(cpu(bridge), cpu(*base)).c_str(),
                        cell(ticks(bridge), ticks(*base)).c_str());
    // Where the resident pages are: the program's own file, the shared libraries, the rest.
    std::printf("resident KiB by mapping (file pages + anonymous)\n%-22s", "");
    const char* groups[] = {"program", "libstdc++", "libssl+libcrypto", "libc+libm+ld.so", "libgcc_s", "other files",
                            "heap+stacks"};
    for (const char* g : groups)
        std::printf(" %16s", g);
    std::printf("\n");
    for (const Idle* p : all) {
        long kib[std::size(groups)] = {};
        for (const auto& m : p->mappings) {
            const std::string& f = m.file;
            const std::size_t g = f.empty() || f[0] == '[' ? 6
                                  : f == p->program   ? 0
                                  : f.find("/libstdc++") != std::string::npos ? 1
                                  : f.find("/libssl") != std::string::npos || f.find("/libcrypto") != std::string::npos
                                      ? 2
                                  : f.find("/libc.so") != std::string::npos || f.find("/libm.so") != std::string::npos ||
                                          f.find("/ld-linux") != std::string::npos
                                      ? 3
                                  : f.find("/libgcc_s") != std::string::npos ? 4
                                                                             : 5;
            kib[g] += m.rss_kib;
        }
        std::printf("%-22s", p->name.c_str());
        for (long k : kib)
            std::printf(" %16ld", k);
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int turns = argc > 2 ? std::atoi(argv[2]) : 20;
    const int line_mib = argc > 3 ? std::atoi(argv[3]) : 1024;
    const std::string data = temp_dir();
    const std::string home = temp_dir();
    Service service(KV_DEVSERVICE_BINARY, data);
    service.start();
    ::setenv("SSL_CERT_FILE", service.ca().c_str(), 1);
    Client owner(service.origin(), sign_up(service.origin(), "bench@example.test"));
    const std::string bot = create_bot(owner, "Bench", "claude-sonnet-4");
    const std::string token = pair_computer(service.origin(), owner);

    // ---- idle: the daemon program, the floor and a script runtime, each holding the socket ----
    const std::vector<std::string> socket_env{"KESTRELVANE_TOKEN=" + token, "KESTRELVANE_API_URL=" + service.origin()};
    std::vector<std::string> env{"PATH=" + std::string(KV_FIXTURES) + ":/usr/bin:/bin", "HOME=" + home,
                                 "SSL_CERT_FILE=" + service.ca(), "ENDLESS_LINE_MIB=" + std::to_string(line_mib)};
    env.insert(env.end(), socket_env.begin(), socket_env.end());
    std::vector<std::string> floor_env{"SSL_CERT_FILE=" + service.ca()}, node_env{
        "PATH=/usr/local/bin:/usr/bin:/bin", "NODE_EXTRA_CA_CERTS=" + service.ca()};
    floor_env.insert(floor_env.end(), socket_env.begin(), socket_env.end());
    node_env.insert(node_env.end(), socket_env.begin(), socket_env.end());
    // BRIDGE_BENCH_BINARY: an earlier build of the daemon, measured beside this one ("before").
    const char* other = std::getenv("BRIDGE_BENCH_BINARY");
    Idle bridge{"bridge", -1, home + "/daemon.log", "Realtime wakeup socket connected."};
    Idle before{"before", -1, home + "/before.log", "Realtime wakeup socket connected."};
    Idle floor{"floor", -1, home + "/floor.log", "connected"};
    Idle node{"node", -1, home + "/node.log", "connected"};
    std::vector<Idle*> all{&bridge};
    if (other && *other)
        all.push_back(&before);
    all.insert(all.end(), {&floor, &node});
    // BRIDGE_BENCH_WRAPPER: words put before the daemon's command line (a profiler, say).
    std::vector<std::string> bridge_command;
    if (const char* wrapper = std::getenv("BRIDGE_BENCH_WRAPPER")) {
        std::istringstream words(wrapper);
        for (std::string w; words >> w;)
            bridge_command.push_back(w);
    }
    bridge_command.insert(bridge_command.end(), {KV_BRIDGE_BINARY, "run"});
    bridge.pid = spawn(bridge_command, env, bridge.log);
    if (other && *other)
        before.pid = spawn({other, "run"}, env, before.log);
    floor.pid = spawn({KV_LIVE_FLOOR_BINARY}, floor_env, floor.log);
    node.pid = spawn({"node", KV_NODE_SOCKET_SCRIPT}, node_env, node.log);
    bool connected = true;
    for (Idle* p : all)
        if (!eventually([&] { return file_has(p->log, p->ready); }, 20s)) {
            std::fprintf(stderr, "%s did not open its socket; its output is in %s\n", p->name.c_str(), p->log.c_str());
            connected = false;
        }
    std::this_thread::sleep_for(2s); // start-up work (probes, first heartbeat) is not idle time
    for (Idle* p : all)
        p->first = sample(p->pid);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    for (Idle* p : all) {
        p->last = sample(p->pid);
        p->mappings = resident_by_mapping(p->pid);
        p->program = executable_of(p->pid);
    }
    for (Idle* p : all)
        if (p != &bridge) {
            ::kill(p->pid, SIGTERM);
            ::waitpid(p->pid, nullptr, 0);
        }
    if (turns <= 0 && line_mib <= 0) { // the idle figures alone
        ::kill(bridge.pid, SIGTERM);
        ::waitpid(bridge.pid, nullptr, 0);
        service.stop();
        std::printf("sockets connected during the idle window: %s\n", connected ? "yes" : "no");
        print_idle(all, bridge, idle_seconds);
        std::filesystem::remove_all(data);
        std::filesystem::remove_all(home);
        return 0;
    }

    // ---- one endless line: the same daemon while its tool prints it ----
    const auto line_start = Clock::now();
    const std::string line_turn = send_turn(owner, bot, "endless-line");
    const bool line_answered = eventually([&] { return reply_of(owner, bot, line_turn).has_value(); }, 600s);
    const double line_seconds = ms(Clock::now() - line_start) / 1000;
    const ProcessSample after_line = sample(bridge.pid);
    ::kill(bridge.pid, SIGTERM);
    ::waitpid(bridge.pid, nullptr, 0);

    // ---- latencies, with the daemon in this process so its hooks can be timed ----
    LoopDaemon loop({{"PATH", std::string(KV_FIXTURES) + ":/usr/bin:/bin"}, {"HOME", home}, {"KESTRELVANE_TOKEN", token},
                     {"KESTRELVANE_API_URL", service.origin()}},
                    home, DaemonTiming{});
    Daemon& d = loop.daemon();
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
    loop.start();
    for (int i = 0; i < turns; ++i) {
        {
            std::lock_guard lock(mutex);
            outputs.clear();
        }
        const std::string turn = send_turn(owner, bot, "bench " + std::to_string(i));
        eventually([&] { return reply_of(owner, bot, turn).has_value(); });
    }
    loop.stop();

    // Baseline: one plain service call from a fresh connection, as the daemon makes them.
    Client computer(service.origin(), token);
    std::vector<double> plain;
    for (int i = 0; i < turns; ++i) {
        auto t0 = Clock::now();
        computer.call("POST", "/api/agent-bridge/jobs/poll", json{{"shell", false}});
        plain.push_back(ms(Clock::now() - t0));
    }
    service.stop();

    std::printf("sockets connected during the idle window: %s\n", connected ? "yes" : "no");
    print_idle(all, bridge, idle_seconds);
    std::printf("endless line: %d MiB in one line, answered: %s, in %.1f s\n", line_mib, line_answered ? "yes" : "no",
                line_seconds);
    std::printf("peak RSS: bridge during the endless line %ld KiB, the same bridge idle %ld KiB (its peak until then %ld "
                "KiB), ratio %.2f\n",
                after_line.peak_rss_kib, bridge.last.rss_kib, bridge.last.peak_rss_kib,
                ratio(after_line.peak_rss_kib, bridge.last.rss_kib));
    std::printf("plain service call: median %.2f ms, p95 %.2f ms (%zu calls)\n", median(plain), p95(plain), plain.size());
    std::printf("turn.pending to claim request: median %.3f ms, p95 %.3f ms (%zu turns), ratio to a plain call %.3f\n",
                median(wake_to_claim), p95(wake_to_claim), wake_to_claim.size(), ratio(median(wake_to_claim), median(plain)));
    std::printf("tool output to chunk stored: median %.2f ms, p95 %.2f ms (%zu chunks), ratio to a plain call %.2f\n",
                median(relay), p95(relay), relay.size(), ratio(median(relay), median(plain)));
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(home);
    return 0;
}
