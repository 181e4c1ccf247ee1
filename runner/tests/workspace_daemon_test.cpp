// Workspace jobs between the daemon and the real development service: four slots, one job per
// workspace in claim order, keep-alives while a job waits or runs quietly, and a job cancelled
// while it waited dropped without a result.
#include <gtest/gtest.h>
#include <map>

#include "support/local_service.h"

using namespace kv::bridge;
using namespace kv::bridge::testing;

namespace {

// Tests first make checkouts under m_root, then start the daemon, then post jobs as the owner.
// Marker and gate files in m_home let a test see when a command has begun and decide when it ends.
class WorkspaceDaemon : public LocalService {
protected:
    void SetUp() override {
        LocalService::SetUp();
        m_token = pair_token();
        m_root = m_home + "/workspaces";
    }
    // The daemon goes first, while the service it talks to has not yet been torn down by the base
    // class.
    void TearDown() override {
        m_daemon.reset();
        LocalService::TearDown();
    }

    void start_daemon() {
        Env extra{{"BRIDGE_CWD", m_home},
                  {"BRIDGE_COMPUTER", "shell"},
                  {"BRIDGE_WORKSPACES", "1"},
                  {"BRIDGE_WORKSPACE_ROOT", m_root}};
        // The hook is given only a path, so the count takes in each request on that path whatever
        // its method. The daemon makes its calls outside the test's own flow, hence the lock.
        auto count_posts = [this](Daemon& daemon) {
            daemon.api().on_request = [this](const std::string& path) {
                std::lock_guard lock(m_mutex);
                ++m_posts[path];
            };
        };
        // Starts from the default timing and shortens what the tests wait for. With a keep-alive
        // every 150 ms, the 500 ms pause in the slot test leaves room for about three.
        auto timing = [](DaemonTiming& t) {
            t = DaemonTiming{};
            t.wake_heartbeat_after = 0ms;
            t.live.first_delay = 100ms;
            t.live.max_delay = 400ms;
            t.workspace_flush = 50ms;
            t.workspace_keepalive = 150ms;
            t.workspace_cancel_retry = 50ms;
        };
        m_daemon = start_daemon_with(m_token, m_log, std::move(extra), {}, count_posts, timing);
        // Jobs are posted only after the wakeup socket is up. ASSERT macros need a function that
        // returns void, which is why this helper and make_checkout return nothing.
        ASSERT_TRUE(m_log.has("Realtime wakeup socket connected.")) << m_log.all();
    }

    // The empty commit gives the repository a HEAD without adding files. HOME and the -c options
    // keep the developer's own git configuration and identity out of it.
    void make_checkout(const std::string& id) {
        const std::string folder = m_root + "/" + id;
        std::filesystem::create_directories(folder);
        ASSERT_EQ(std::system(("cd '" + folder + "' && git init -q && HOME='" + m_home +
                               "' git -c user.name=T -c user.email=t@x.test commit -q --allow-empty -m init")
                                  .c_str()),
                  0);
    }
    // A job that marks its start, then waits for its gate file.
    std::string gated(const std::string& id, const std::string& name) {
        // The command prints nothing until its gate file exists, then "done" and its name, which
        // becomes the job's output.
        const std::string command = "touch '" + m_home + "/started-" + name + "'; while [ ! -e '" + m_home +
                                    "/gate-" + name + "' ]; do sleep 0.02; done; echo done " + name;
        json input{{"workspace_id", id}, {"op", {{"op", "exec"}, {"command", command}}}};
        return m_owner->call("POST", "/api/computer-jobs", json{{"kind", "workspace"}, {"input", input}})["data"]["id"];
    }
    // True once the command itself has run, which is more than the service's "running": that
    // status is already set for a job that was claimed but still waits for its workspace.
    bool started(const std::string& name) { return std::filesystem::exists(m_home + "/started-" + name); }
    // The temporary stream creates the file and closes it at the end of the statement; the polling
    // command looks only for its existence.
    void open_gate(const std::string& name) { std::ofstream(m_home + "/gate-" + name) << ""; }
    json job(const std::string& id) { return m_owner->call("GET", "/api/computer-jobs/" + id)["data"]; }
    int posts(const std::string& job_id, const std::string& action) {
        std::lock_guard lock(m_mutex);
        // A path that was never requested is inserted with a count of 0, so "no result was posted"
        // can be checked directly.
        return m_posts["/api/agent-bridge/jobs/" + job_id + "/" + action];
    }

    std::string m_token, m_root;
    Capture m_log;
    // Guards m_posts, which the daemon's request hook writes while the test reads it. The hook
    // uses both, so they have to outlive m_daemon.
    std::mutex m_mutex;
    std::map<std::string, int> m_posts;
    std::unique_ptr<RunningDaemon> m_daemon; // last: it stops first
};

TEST_F(WorkspaceDaemon, FourSlotsOneJobPerWorkspaceAndACancelledWaiterIsDropped) {
    for (const char* id : {"w1", "w2", "w3", "w4"})
        make_checkout(id);
    start_daemon();
    EXPECT_TRUE(m_log.has("+workspace")) << m_log.all();
    const std::string first = gated("w1", "w1a");
    // The first job must hold w1 before the second is posted, otherwise either of them could be
    // the one that waits.
    ASSERT_TRUE(eventually([&] { return started("w1a"); })) << m_log.all();
    const std::string second = gated("w1", "w1b");
    ASSERT_TRUE(eventually([&] { return job(second)["status"] == "running"; })) << m_log.all();
    const std::string third = gated("w2", "w2");
    const std::string fourth = gated("w3", "w3");
    // Now w1a, w1b, w2 and w3 fill the four slots, although only three commands run: a job that
    // waits for its workspace takes a slot too.
    ASSERT_TRUE(eventually([&] { return started("w2") && started("w3"); })) << m_log.all();
    const std::string fifth = gated("w4", "w4");

    // Four slots are taken (w1b waits behind w1a): w4 stays with the service.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(job(fifth)["status"], "queued");
    EXPECT_FALSE(started("w1b"));
    // The waiting job keeps its claim alive, and so does the quiet running one.
    EXPECT_GE(posts(second, "log"), 2);
    // The running command is silent until its gate opens, so its output cannot account for the
    // repeated posts.
    EXPECT_GE(posts(first, "log"), 2);

    // Cancelled while it waited: dropped without a result once its turn comes.
    m_owner->call("POST", "/api/computer-jobs/" + second + "/cancel");
    // The gate opens only after the cancel. The other way round, the second job could get its turn
    // and start before the cancel arrived.
    open_gate("w1a");
    ASSERT_TRUE(eventually([&] { return m_log.has("[bridge] Workspace job " + second + " was cancelled before it started"); }))
        << m_log.all();
    EXPECT_FALSE(started("w1b"));
    EXPECT_EQ(posts(second, "result"), 0);
    // Read without waiting: this relies on the first job's result having reached the service
    // before the second job's turn, which the log line above has shown.
    json done = job(first);
    EXPECT_EQ(done["result"]["ok"], true) << done.dump();
    EXPECT_EQ(done["result"]["output"], "done w1a");
    EXPECT_EQ(done["result"]["data"], (json{{"exit_code", 0}}));

    // The freed slots take the waiting job; everything finishes.
    ASSERT_TRUE(eventually([&] { return started("w4"); })) << m_log.all();
    for (const char* name : {"w2", "w3", "w4"})
        open_gate(name);
    for (const auto& id : {third, fourth, fifth})
        EXPECT_TRUE(eventually([&] { return job(id)["status"] == "done"; })) << job(id).dump();
    // Looks through the "logs" array first and then the whole job as text, so the line counts
    // wherever the job carries it.
    EXPECT_TRUE(eventually([&] {
        json j = job(first);
        for (const auto& line : j.value("logs", json::array()))
            if (line.dump().find("Exited with 0") != std::string::npos)
                return true;
        return j.dump().find("Exited with 0") != std::string::npos;
    })) << job(first).dump();
}

// No checkout is made, so the job is claimed and then fails inside the operation. The failure has
// to come back as an ordinary result.
TEST_F(WorkspaceDaemon, AWorkspaceJobFailsWithAFixedTextAndNeverEscapes) {
    start_daemon();
    json input{{"workspace_id", "nope"}, {"op", {{"op", "read"}, {"path", "x"}}}};
    const std::string id = m_owner->call("POST", "/api/computer-jobs", json{{"kind", "workspace"}, {"input", input}})["data"]["id"];
    ASSERT_TRUE(eventually([&] { return !job(id)["result"].is_null(); })) << m_log.all();
    // Compares the whole object, so any further field in the failed result, such as data, would
    // fail the test.
    EXPECT_EQ(job(id)["result"],
              (json{{"ok", false}, {"output", "This workspace has no checkout on this machine. Open it again."}}));
    EXPECT_TRUE(m_log.has("[bridge] Computer job " + id + " (workspace)")) << m_log.all();
}

} // namespace

namespace {

TEST_F(WorkspaceDaemon, TheCodingAgentEditsInTheCheckoutAndItsChangesComeBack) {
    make_checkout("w1");
    start_daemon();
    const std::string folder = m_root + "/w1";
    // The prompt names a file in the checkout. The checks below read the agent's environment from
    // that file and its arguments from the ".args" file beside it.
    json input{{"workspace_id", "w1"},
               {"op", {{"op", "agent"}, {"prompt", "dump-env:" + folder + "/agent-env.txt"}, {"cli", "claude"}}}};
    const std::string id = m_owner->call("POST", "/api/computer-jobs", json{{"kind", "workspace"}, {"input", input}})["data"]["id"];
    ASSERT_TRUE(eventually([&] { return !job(id)["result"].is_null(); }, 20s)) << m_log.all();
    const json result = job(id)["result"];
    ASSERT_EQ(result["ok"], true) << result.dump();
    std::vector<std::string> paths;
    for (const auto& c : result["data"]["changes"])
        paths.push_back(c["path"]);
    // Exactly the two files the agent wrote: the bridge itself must leave nothing else behind in
    // the checkout.
    EXPECT_EQ(paths, (std::vector<std::string>{"agent-env.txt", "agent-env.txt.args"}));
    std::ifstream args_file(folder + "/agent-env.txt.args");
    std::string args((std::istreambuf_iterator<char>(args_file)), {});
    // rfind with position 0 matches only at the start, so the first line has to be the checkout
    // folder.
    EXPECT_EQ(args.rfind(folder + "\n", 0), 0u) << args;
    // Arguments stand one per line, so matching across the line break also proves that the value
    // directly follows its flag.
    EXPECT_NE(args.find("--permission-mode\nacceptEdits\n"), std::string::npos) << args;
    std::ifstream env_file(folder + "/agent-env.txt");
    std::string env_text((std::istreambuf_iterator<char>(env_file)), {});
    // Neither the bridge's token nor git settings passed through the environment may reach the
    // agent.
    EXPECT_EQ(env_text.find("KESTRELVANE_TOKEN"), std::string::npos);
    EXPECT_EQ(env_text.find("GIT_CONFIG_COUNT"), std::string::npos);
    EXPECT_NE(job(id).dump().find("Coding agent finished with 2 changed files"), std::string::npos) << job(id).dump();
    // The agent's own text reached the run log as it streamed.
    std::vector<std::string> agent_lines;
    // Other streams share the job's log, so only the entries marked "agent" are compared.
    for (const auto& line : job(id).value("log", json::array()))
        if (line["stream"] == "agent")
            agent_lines.push_back(line["text"]);
    EXPECT_EQ(agent_lines, (std::vector<std::string>{"Hello from the fixture."})) << job(id).dump();
}

} // namespace
