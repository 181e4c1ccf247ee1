// Computer jobs end to end between the daemon and the real development service: shell jobs here
// and over the ssh stand-in, agent jobs with the autonomy flags, the level checked again when a
// job runs, results that survive a service restart, and jobs ended by stopping the daemon.
#include "daemon/daemon.h"
#include "daemon/settings.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "support/local_service.h"

using namespace kv::bridge;
using namespace kv::bridge::testing;

namespace {

class BridgeJobs : public LocalService {
protected:
    void SetUp() override {
        LocalService::SetUp();
        m_token = pair_token();
    }

    Env env(Env extra) {
        extra.emplace("PATH", std::string(KV_FIXTURES) + ":" + KV_FIXTURES + "/ssh-bin:/usr/bin:/bin");
        extra.emplace("BRIDGE_CWD", m_home);
        return daemon_env(m_token, std::move(extra));
    }
    std::unique_ptr<RunningDaemon> start(Capture& log, Env extra, std::function<void(DaemonTiming&)> adjust = {}) {
        Env e = env(std::move(extra));
        Settings s = load_settings(e, json::object(), std::nullopt, m_home);
        DaemonTiming timing;
        timing.job_result_retry = 300ms;
        timing.wake_heartbeat_after = 0ms;
        // A wake-up that comes while the loop is between its claims and its wait is dropped; the
        // fallback poll then finds the job. These tests are about what jobs do, so it comes soon.
        timing.socket_poll_floor = 1s;
        timing.live.first_delay = 100ms;
        timing.live.max_delay = 400ms;
        if (adjust)
            adjust(timing);
        auto d = std::make_unique<RunningDaemon>(s, e, log.logger(), timing);
        EXPECT_TRUE(eventually([&] { return log.has("Realtime wakeup socket connected."); })) << log.all();
        return d;
    }
    std::string queue(const std::string& kind, const json& input) {
        return m_owner->call("POST", "/api/computer-jobs", json{{"kind", kind}, {"input", input}})["data"]["id"];
    }
    // The job once it has a result.
    json finished(const std::string& id, Capture& log, std::chrono::milliseconds limit = 15s) {
        json job;
        EXPECT_TRUE(eventually(
            [&] {
                job = m_owner->call("GET", "/api/computer-jobs/" + id)["data"];
                return !job["result"].is_null();
            },
            limit))
            << log.all();
        return job;
    }
    // The arguments the claude or codex stand-in was started with (one per line, after its folder).
    std::vector<std::string> agent_args(const std::string& file) {
        std::istringstream in(read_text(file + ".args"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        if (!lines.empty())
            lines.erase(lines.begin());
        return lines;
    }

    std::string m_token;
};

bool contains(const std::vector<std::string>& args, const std::vector<std::string>& seq) {
    return std::search(args.begin(), args.end(), seq.begin(), seq.end()) != args.end();
}

TEST_F(BridgeJobs, ShellJobsHereAndOverSsh) {
    Capture log;
    auto d = start(log, {{"BRIDGE_COMPUTER", "shell"},
                         {"BRIDGE_SSH_HOSTS", "box1, -oProxyCommand=x"},
                         {"SSH_FIXTURE_RECORD", m_home + "/ssh-args"}});
    json job = finished(queue("shell", {{"command", "uname -s; echo \"$KESTRELVANE_TOKEN\""}}), log);
    EXPECT_EQ(job["status"], "done");
    EXPECT_EQ(job["result"], (json{{"ok", true}, {"output", "Linux\n\n"}, {"exit_code", 0}}));
    EXPECT_TRUE(log.has(": \"uname -s; echo \\\"$KESTRELVANE_TOKEN\\\"\"")) << log.all();
    EXPECT_TRUE(eventually([&] { return log.has(" finished (exit 0)"); })) << log.all();

    // Over ssh: the command reaches the stand-in as one argument, unchanged, whatever it holds.
    std::string want;
    for (const char* a : {"-o", "BatchMode=yes", "-o", "ConnectTimeout=15", "-o", "StrictHostKeyChecking=accept-new", "-T",
                          "--", "box1"})
        want += std::string(a) + '\0';
    const std::string command = "printf '%s ' 'quoted' \"$(echo sub)\"\nprintf 'two'";
    job = finished(queue("shell", {{"command", command}, {"host", " box1 "}}), log);
    EXPECT_EQ(job["result"]["output"], "quoted sub two") << job.dump();
    EXPECT_TRUE(log.has("(shell) on box1: ")) << log.all();
    EXPECT_EQ(read_text(m_home + "/ssh-args"), want + command + '\0');
    const std::string dash = "-oProxyCommand=touch pwned";
    finished(queue("shell", {{"command", dash}, {"host", "box1"}}), log);
    EXPECT_EQ(read_text(m_home + "/ssh-args"), want + dash + '\0');
    job = finished(queue("shell", {{"command", "true"}, {"host", "-oProxyCommand=x"}}), log);
    EXPECT_EQ(job["result"], (json{{"ok", false}, {"output", "-oProxyCommand=x is not in this computer's allowed SSH hosts."}}));
    EXPECT_EQ(job["status"], "failed");
}

TEST_F(BridgeJobs, AgentJobsCarryTheAutonomyAndALowerTierAppliesToTheNextJob) {
    Capture log;
    auto d = start(log, {{"BRIDGE_COMPUTER", "shell"}, {"BRIDGE_AUTONOMY", "full"}, {"BRIDGE_MAX_ACCESS", "full"}});
    const std::string first = m_home + "/first";
    json job = finished(queue("agent", {{"task", "dump-env:" + first}, {"cli", "claude"}}), log);
    EXPECT_EQ(job["result"]["ok"], true) << job.dump();
    auto args = agent_args(first);
    ASSERT_FALSE(args.empty()) << read_text(first + ".args");
    EXPECT_EQ(args.front(), "--dangerously-skip-permissions");
    // The prompt named the owner's bot and carried the task.
    EXPECT_EQ(read_text(first).find("KESTRELVANE_TOKEN"), std::string::npos);

    // The owner lowers this computer to "edit" in the app: the next job runs with edit flags.
    const json tokens = m_owner->call("GET", "/api/agent-bridge/tokens");
    m_owner->call("PATCH", "/api/agent-bridge/computers/" + tokens["data"][0]["id"].get<std::string>(),
                  json{{"access", "edit"}});
    // The change arrives with the next heartbeat, which probes the tools first: slow on a loaded machine.
    ASSERT_TRUE(eventually([&] { return log.has("[bridge] Access changed in Kestrelvane:"); }, 30s)) << log.all();
    const std::string second = m_home + "/second";
    finished(queue("agent", {{"task", "dump-env:" + second}, {"cli", "claude"}}), log);
    args = agent_args(second);
    EXPECT_TRUE(contains(args, {"--permission-mode", "acceptEdits"})) << read_text(second + ".args");
    EXPECT_FALSE(contains(args, {"--dangerously-skip-permissions"}));
    const std::string third = m_home + "/third";
    finished(queue("agent", {{"task", "dump-env:" + third}, {"cli", "codex"}}), log);
    args = agent_args(third);
    ASSERT_GE(args.size(), 2u) << read_text(third + ".args");
    EXPECT_EQ(args[0], "exec");
    EXPECT_EQ(args[1], "--full-auto");
}

TEST_F(BridgeJobs, AskAddsNoFlagAndBadInputFails) {
    Capture log;
    auto d = start(log, {{"BRIDGE_COMPUTER", "agent"}});
    const std::string file = m_home + "/ask";
    finished(queue("agent", {{"task", "dump-env:" + file}, {"cli", "claude"}}), log);
    auto args = agent_args(file);
    ASSERT_FALSE(args.empty()) << read_text(file + ".args");
    EXPECT_FALSE(contains(args, {"--permission-mode"}));
    EXPECT_FALSE(contains(args, {"--dangerously-skip-permissions"}));
    EXPECT_EQ(args.front(), "-p");
    json job = finished(queue("agent", {{"task", " "}}), log);
    EXPECT_EQ(job["result"], (json{{"ok", false}, {"output", "The job has no task."}}));
    job = finished(queue("agent", {{"task", "x"}, {"cli", "vim"}}), log);
    EXPECT_EQ(job["result"]["output"], "The job names an unsupported CLI.");
}

TEST_F(BridgeJobs, AShellJobAtEditIsRefusedWhenItRuns) {
    Capture log;
    Env e = env({{"BRIDGE_COMPUTER", "agent"}});
    Settings s = load_settings(e, json::object(), std::nullopt, m_home);
    asio::io_context io;
    Daemon daemon(io.get_executor(), s, e, log.logger());
    auto f = asio::co_spawn(io, daemon.run_job("shell", {{"command", "touch ran"}}), asio::use_future);
    io.run();
    JobOutcome r = f.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "Shell jobs are not enabled on this computer.");
    EXPECT_FALSE(std::filesystem::exists(m_home + "/ran"));
    asio::io_context io2;
    auto g = asio::co_spawn(io2, daemon.run_job("reboot", json::object()), asio::use_future);
    io2.run();
    EXPECT_EQ(g.get().output, "Unknown job kind.");
}

TEST_F(BridgeJobs, AResultPostedWhileTheServiceIsAwayArrivesLater) {
    Capture log;
    // Retries 1, 3 and 7 s after the first post: the restart below may take seconds on a busy
    // machine, and the service must be back before the last one.
    auto d = start(log, {{"BRIDGE_COMPUTER", "shell"}}, [](DaemonTiming& t) { t.job_result_retry = 1000ms; });
    const std::string id = queue("shell", {{"command", "sleep 1; echo survived"}});
    ASSERT_TRUE(eventually([&] { return log.has("[bridge] Computer job " + id); })) << log.all();
    // Down while the job finishes, so its first posts fail; back up on the same port.
    s_service->stop();
    std::this_thread::sleep_for(1500ms);
    s_service->restart();
    json job = finished(id, log, 20s);
    EXPECT_EQ(job["result"]["output"], "survived\n");
    EXPECT_FALSE(log.has("Could not report computer job")) << log.all();
}

TEST_F(BridgeJobs, StoppingTheDaemonEndsJobsAndReportsThem) {
    Capture log;
    auto d = start(log, {{"BRIDGE_COMPUTER", "shell"}});
    const std::string id = queue("shell", {{"command", "echo begun; sleep 30"}});
    ASSERT_TRUE(eventually([&] { return log.has("[bridge] Computer job " + id); })) << log.all();
    std::this_thread::sleep_for(200ms);
    const auto t0 = std::chrono::steady_clock::now();
    d.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    json job = finished(id, log, 2s);
    EXPECT_EQ(job["status"], "failed");
    EXPECT_EQ(job["result"]["output"], "begun\n\n[stopped because the bridge shut down]");
}

} // namespace
