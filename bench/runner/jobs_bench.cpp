// Figures of computer jobs, each beside a baseline taken in the same run:
// - a shell job printing 1 GiB (`head -c 1G /dev/zero`) through the job runner, against the same
//   command writing to /dev/null, and the peak memory growth of this process while it runs;
// - time from a "job.pending" frame to the daemon's job claim request, against the same for a
//   "turn.pending" frame and the turn claim.
#include "bench_daemon.h"
#include "computer_jobs/shell_job.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace kv::bridge;
using namespace kv::bridge::testing;
using Clock = std::chrono::steady_clock;

namespace {

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double shell_seconds(const std::string& command, std::string* output = nullptr) {
    asio::io_context io;
    ShellJobOptions options;
    options.env = environment_of_process();
    options.cwd = "/tmp";
    auto t0 = Clock::now();
    auto f = asio::co_spawn(io, run_shell_job(json{{"command", command}, {"timeout_seconds", 600}}, options),
                            asio::use_future);
    io.run();
    ShellResult r = f.get();
    if (output)
        *output = r.output;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;

    // ---- 1 GiB of output: kept head, drained rest ----
    shell_seconds("true"); // warm-up
    const long hwm_before = status_kib("VmHWM:");
    std::string output;
    const double job_s = shell_seconds("head -c 1G /dev/zero", &output);
    const long hwm_after = status_kib("VmHWM:");
    const double plain_s = shell_seconds("head -c 1G /dev/zero > /dev/null");
    std::printf("1 GiB shell job: %.2f s; the same to /dev/null: %.2f s; ratio %.2f\n", job_s, plain_s, job_s / plain_s);
    std::printf("peak RSS growth during the job: %ld KiB; kept output %zu bytes\n", hwm_after - hwm_before, output.size());

    // ---- wake-up to claim: jobs against turns ----
    const std::string data = temp_dir(), home = temp_dir();
    Service service(KV_DEVSERVICE_BINARY, data);
    service.start();
    ::setenv("SSL_CERT_FILE", service.ca().c_str(), 1);
    Client owner(service.origin(), sign_up(service.origin(), "jobs-bench@example.test"));
    const std::string bot = create_bot(owner, "Bench", "claude-sonnet-4");
    const std::string token = pair_computer(service.origin(), owner);

    LoopDaemon loop({{"PATH", std::string(KV_FIXTURES) + ":/usr/bin:/bin"}, {"HOME", home}, {"KESTRELVANE_TOKEN", token},
                     {"KESTRELVANE_API_URL", service.origin()}, {"BRIDGE_COMPUTER", "shell"}, {"BRIDGE_CWD", home}},
                    home);
    Daemon& d = loop.daemon();
    std::mutex mutex;
    std::optional<Clock::time_point> woke;
    std::string woke_by;
    std::vector<double> job_claims, turn_claims;
    d.on_wake = [&](const std::string& type) {
        std::lock_guard lock(mutex);
        woke = Clock::now();
        woke_by = type;
    };
    d.api().on_request = [&](const std::string& path) {
        std::lock_guard lock(mutex);
        if (!woke)
            return;
        if (woke_by == "job.pending" && path == "/api/agent-bridge/jobs/poll") {
            job_claims.push_back(ms(Clock::now() - *woke));
            woke.reset();
        } else if (woke_by == "turn.pending" && path == "/api/agent-bridge/poll") {
            turn_claims.push_back(ms(Clock::now() - *woke));
            woke.reset();
        }
    };
    loop.start();
    for (int i = 0; i < rounds; ++i) {
        const std::string job =
            owner.call("POST", "/api/computer-jobs", json{{"kind", "shell"}, {"input", {{"command", "true"}}}})["data"]["id"];
        eventually([&] { return !owner.call("GET", "/api/computer-jobs/" + job)["data"]["result"].is_null(); });
        const std::string turn = send_turn(owner, bot, "bench " + std::to_string(i));
        eventually([&] { return reply_of(owner, bot, turn).has_value(); });
    }
    loop.stop();
    service.stop();
    std::printf("job.pending to job claim: median %.3f ms (%zu jobs); turn.pending to turn claim: median %.3f ms (%zu "
                "turns); ratio %.2f\n",
                median(job_claims), job_claims.size(), median(turn_claims), turn_claims.size(),
                median(turn_claims) > 0 ? median(job_claims) / median(turn_claims) : 0.0);
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(home);
    return 0;
}
