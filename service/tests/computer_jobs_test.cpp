// The computer job queue: claims by several computers, addressing, shell rights, the log and
// result calls, cancels, the sweep of lost jobs and bot messages answered by a job.
#include <chrono>
#include <set>
#include <thread>

#include "computer_jobs.h"
#include "service_fixture.h"

namespace kv::service::test {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Tests drive a real service over HTTP from both sides: the app queues, reads and cancels jobs
// with m_alex, while paired computers poll and post with their own bridge tokens.
class ComputerJobsTest : public ServiceTest {
  protected:
    // Does not call the base SetUp, so the directory, the service and the signed-in user that the
    // helpers rely on are all made here, in this order.
    void SetUp() override {
        m_dir = make_temp_dir();
        Config c = config();
        c.bridge_silence_ms = 400;
        // SweepFailsSilentJobsOnly is timed against this value: its loop of 12 posts, 100 ms
        // apart, lasts 1.2 s. Raising the interval means lengthening that loop too.
        c.job_silence_ms = 600;
        m_service = std::make_unique<Service>(c);
        m_service->start();
        m_alex = demo();
    }

    // Pairs a computer named `name` for `user` and heartbeats it with `version`; gives its token.
    std::string computer(const std::string& user, const std::string& version, const std::string& name = "box") {
        // Pairing start needs no token. Its answer carries two codes: user_code goes to the
        // approval made by the signed-in user, device_code to the computer's own poll.
        auto started = call("POST", "/api/agent-bridge/pair/start", {}, {{"hostname", name}, {"cwd", "/"}}).json()["data"];
        EXPECT_EQ(call("POST", "/api/agent-bridge/pair/approve", user,
                       {{"decision", "approve"}, {"user_code", started["user_code"]}})
                      .status,
                  200);
        // One poll is enough because the approval has already gone through.
        auto polled = call("POST", "/api/agent-bridge/pair/poll", {}, {{"device_code", started["device_code"]}}).json();
        std::string token = polled["data"]["token"];
        // The heartbeat is what tells the service the version, and the version decides shell
        // rights: "+computer-shell" gets shell jobs, plain "+computer" does not.
        EXPECT_EQ(call("POST", "/api/agent-bridge/heartbeat", token, {{"bridge_version", version}}).status, 200);
        return token;
    }
    // Finds a token by its label and gives the first match, or an empty string when none fits.
    // Computers that share the default name "box" cannot be told apart here, so tests that address
    // one give it its own name.
    std::string token_id(const std::string& user, const std::string& name) {
        // Held in a named variable because the loop below walks a reference into it; a temporary
        // could be gone before the first pass.
        const json tokens = call("GET", "/api/agent-bridge/tokens", user).json();
        for (const auto& t : tokens["data"])
            if (t["label"] == name)
                return t["id"];
        return {};
    }
    std::string queue(const json& body) {
        auto r = call("POST", "/api/computer-jobs", m_alex, body);
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json()["data"]["id"];
    }
    // One poll, which takes the job it returns: the next call gives a different job or null. An
    // empty queue is still a 200, with a null job. The default body describes a computer that
    // accepts shell work and is not dedicated.
    json claim(const std::string& token, json body = {{"shell", true}, {"workspace", false}, {"dedicated", false}}) {
        auto r = call("POST", "/api/agent-bridge/jobs/poll", token, body);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["data"]["job"];
    }
    // Reads the job as its owner. Only log lines with a seq above `after` come back, so 0 gives
    // the whole log and 1 leaves out the first line.
    json job(const std::string& id, int after = 0) {
        return call("GET", "/api/computer-jobs/" + id + "?after=" + std::to_string(after), m_alex).json()["data"];
    }
    // Hands back the whole answer unchecked, since several tests expect a refusal here.
    HttpResult post(const std::string& token, const std::string& id, const std::string& action, const json& body) {
        return call("POST", "/api/agent-bridge/jobs/" + id + "/" + action, token, body);
    }

    std::string m_alex;
    const std::string kShell = "2.7.0+computer-shell";
};

} // namespace

TEST_F(ComputerJobsTest, TwoComputersPollingOneQueueNeverShareAJob) {
    const std::string a = computer(m_alex, kShell), b = computer(m_alex, kShell);
    std::set<std::string> queued;
    // Odd numbers become shell jobs and even ones agent jobs, six of each. Both computers may run
    // both kinds, so they compete for every job.
    for (int i = 0; i < 12; ++i)
        queued.insert(queue({{"kind", i % 2 ? "shell" : "agent"}, {"input", {{"command", "true"}, {"task", "t"}}}}));
    std::vector<std::string> got_a, got_b;
    // Stops at the first null, which means "queue empty" only because all twelve jobs were queued
    // before either thread started.
    auto drain = [&](const std::string& token, std::vector<std::string>& got) {
        for (;;) {
            json j = claim(token);
            if (j.is_null())
                return;
            got.push_back(j["id"]);
        }
    };
    // Each thread fills its own vector, and both are read only after the joins, so no lock is
    // needed.
    std::thread ta([&] { drain(a, got_a); });
    std::thread tb([&] { drain(b, got_b); });
    ta.join();
    tb.join();
    std::set<std::string> all(got_a.begin(), got_a.end());
    for (const auto& id : got_b)
        EXPECT_TRUE(all.insert(id).second) << id << " was handed out twice";
    // The insert check above catches a job given to both computers; this one catches a job given
    // to neither.
    EXPECT_EQ(all, queued);
}

TEST_F(ComputerJobsTest, AddressingDedicatedComputersAndShellRights) {
    const std::string a = computer(m_alex, kShell, "a"), b = computer(m_alex, kShell, "b");
    const std::string agent_only = computer(m_alex, "2.7.0+computer");
    const std::string id_a = token_id(m_alex, "a");
    const std::string for_a = queue({{"kind", "agent"}, {"input", {{"task", "x"}}}, {"bridge_token_id", id_a}});
    const std::string anyone = queue({{"kind", "agent"}, {"input", {{"task", "y"}}}});
    const json dedicated{{"shell", true}, {"workspace", false}, {"dedicated", true}};
    // A dedicated computer never takes unaddressed work, nor another computer's.
    EXPECT_TRUE(claim(b, dedicated).is_null());
    EXPECT_EQ(claim(a, dedicated)["id"], for_a);
    EXPECT_TRUE(claim(a, dedicated).is_null());
    // The same job was just withheld from dedicated computers, so this shows that it was still
    // queued and free for an ordinary one.
    EXPECT_EQ(claim(b)["id"], anyone);

    // Shell work only for a computer that asks for it and announced it runs it.
    const std::string shell = queue({{"kind", "shell"}, {"input", {{"command", "uname -s"}}}});
    // This computer asks for shell work through the default body, but its version never announced
    // it. The next two polls are the reverse: the version allows it and the body rules it out.
    // None of the three may use up the job, which the plain claim then receives.
    EXPECT_TRUE(claim(agent_only).is_null());
    EXPECT_TRUE(claim(a, {{"shell", false}, {"workspace", false}, {"dedicated", false}}).is_null());
    EXPECT_TRUE(claim(a, {{"shell", true}, {"workspace", false}, {"only_workspace", true}}).is_null());
    json got = claim(a);
    EXPECT_EQ(got["id"], shell);
    EXPECT_EQ(got["kind"], "shell");
    EXPECT_EQ(got["input"]["command"], "uname -s");
    EXPECT_EQ(job(shell)["status"], "running");

    // Someone else's computer id cannot address a job.
    const std::string sam = sign_in("sam@kestrelvane.test");
    // Keeps the default name "box", so the lookup below finds a real id and the 404 is about
    // ownership, not about an id that does not exist.
    computer(sam, kShell);
    auto r = call("POST", "/api/computer-jobs", m_alex,
                  {{"kind", "agent"}, {"input", json::object()}, {"bridge_token_id", token_id(sam, "box")}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(call("POST", "/api/computer-jobs", m_alex, {{"kind", "reboot"}, {"input", json::object()}}).status, 400);
    EXPECT_EQ(call("GET", "/api/computer-jobs/" + shell, sam).status, 404);
}

TEST_F(ComputerJobsTest, LogLinesAndTheFirstResultWins) {
    const std::string a = computer(m_alex, kShell), b = computer(m_alex, kShell);
    const std::string id = queue({{"kind", "shell"}, {"input", {{"command", "make"}}}});
    ASSERT_EQ(claim(a)["id"], id);
    // Only the claiming computer may post.
    EXPECT_EQ(post(b, id, "log", {{"lines", json::array()}}).status, 404);
    EXPECT_EQ(post(b, id, "result", {{"ok", true}, {"output", "forged"}}).status, 404);
    // An oversized line or too many lines refuse the whole call. Nothing of it is stored, so the
    // first accepted line below still gets seq 1.
    EXPECT_EQ(post(a, id, "log", {{"lines", json::array({std::string(2001, 'x')})}}).status, 400);
    EXPECT_EQ(post(a, id, "log", {{"lines", json(std::vector<std::string>(201, "l"))}}).status, 400);
    // Three forms of line in one call: an object with a known stream, an object with an unknown
    // stream, which is stored as stdout, and a bare string.
    auto logged = post(a, id, "log", {{"lines", {{{"stream", "stderr"}, {"text", "warn"}}, {{"stream", "odd"}, {"text", "one"}}, "two"}}});
    ASSERT_EQ(logged.status, 200) << logged.body;
    EXPECT_EQ(logged.json()["data"]["cancel"], false);
    // "warn" has seq 1 and is skipped, leaving "one" (2) and "two" (3).
    json seen = job(id, 1)["log"];
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (json{{"seq", 2}, {"stream", "stdout"}, {"text", "one"}}));
    EXPECT_EQ(seen[1]["text"], "two");

    EXPECT_EQ(post(a, id, "result", {{"ok", true}, {"output", "built"}, {"exit_code", 0}}).status, 200);
    // A retry, or a different second result, is answered and changes nothing.
    EXPECT_EQ(post(a, id, "result", {{"ok", false}, {"output", "other"}}).status, 200);
    json done = job(id);
    EXPECT_EQ(done["status"], "done");
    EXPECT_EQ(done["result"], (json{{"ok", true}, {"output", "built"}, {"exit_code", 0}}));
}

TEST_F(ComputerJobsTest, CancelledJobs) {
    const std::string a = computer(m_alex, kShell);
    const std::string waiting = queue({{"kind", "agent"}, {"input", {{"task", "x"}}}});
    // A queued job has no computer to wait for, so it is cancelled at once.
    EXPECT_EQ(call("POST", "/api/computer-jobs/" + waiting + "/cancel", m_alex).json()["data"]["status"], "cancelled");
    EXPECT_TRUE(claim(a).is_null()); // never handed out

    const std::string running = queue({{"kind", "agent"}, {"input", {{"task", "y"}}}});
    ASSERT_EQ(claim(a)["id"], running);
    call("POST", "/api/computer-jobs/" + running + "/cancel", m_alex);
    // The service does not call the computer; a running job learns of its cancel from the answer
    // to its next log post, even one without lines.
    EXPECT_EQ(post(a, running, "log", {{"lines", json::array()}}).json()["data"]["cancel"], true);
    EXPECT_EQ(post(a, running, "result", {{"ok", true}, {"output", "ran on"}}).status, 200);
    json j = job(running);
    // A result that arrives after the cancel is kept for reading but does not turn the status back
    // to done.
    EXPECT_EQ(j["status"], "cancelled");
    EXPECT_EQ(j["result"]["output"], "ran on");
}

// Lost jobs are judged by the last contact: work that keeps posting outlives the interval.
TEST_F(ComputerJobsTest, SweepFailsSilentJobsOnly) {
    const std::string a = computer(m_alex, kShell);
    const std::string lost = queue({{"kind", "agent"}, {"input", {{"task", "x"}}}});
    const std::string alive = queue({{"kind", "agent"}, {"input", {{"task", "y"}}}});
    // Jobs are handed out oldest first, which ties each claim to its id.
    ASSERT_EQ(claim(a)["id"], lost);
    ASSERT_EQ(claim(a)["id"], alive);
    for (int i = 0; i < 12; ++i) { // 1.2 s: twice the silence interval
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(post(a, alive, "log", {{"lines", json::array()}}).status, 200);
    }
    // Both jobs belong to the same computer, which was in contact all along. Silence is therefore
    // counted per job, not per computer.
    json swept = job(lost);
    EXPECT_EQ(swept["status"], "failed");
    EXPECT_EQ(swept["result"]["output"], kJobLostError);
    EXPECT_EQ(job(alive)["status"], "running");
    // The late result is answered like any other, but the stored failure stays.
    EXPECT_EQ(post(a, lost, "result", {{"ok", true}, {"output", "late"}}).status, 200);
    EXPECT_EQ(job(lost)["result"]["output"], kJobLostError);

    // A queued job whose computers all went silent ends too.
    const std::string never = queue({{"kind", "agent"}, {"input", {{"task", "z"}}}});
    // Waits at most 40 x 50 ms = 2 s and leaves as soon as the status changes.
    for (int i = 0; i < 40 && job(never)["status"] == "queued"; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(job(never)["result"]["output"], kJobNeverClaimedError);
}

TEST_F(ComputerJobsTest, BotMessagesRunAsJobs) {
    auto inbox = call("GET", "/api/inbox", m_alex).json();
    std::string base;
    // Picks the orchestrator of the user's personal team, as other teams may have one of their
    // own.
    for (const auto& a : inbox["data"]["agents"])
        if (a["is_orchestrator"] == true && a["team_id"] == inbox["data"]["personal"]["id"])
            base = "/api/agents/" + a["id"].get<std::string>();
    ASSERT_FALSE(base.empty());
    // The newest bot message (the list may come in either order).
    auto last_reply = [&] {
        json newest;
        const json messages = call("GET", base + "/messages", m_alex).json();
        // With equal times the later entry in the list wins.
        for (const auto& m : messages["data"])
            if (m["role"] == "assistant" && (newest.is_null() || m["created_at"] >= newest["created_at"]))
                newest = m;
        return newest;
    };

    // A computer at the agent level refuses shell work at once.
    computer(m_alex, "2.7.0+computer");
    auto sent = call("POST", base + "/turns", m_alex, {{"content", "/shell uname -s"}});
    ASSERT_EQ(sent.status, 202) << sent.body;
    // Read without waiting: the refusal is already stored when the 202 arrives.
    EXPECT_EQ(last_reply()["content"], "Shell jobs are not enabled on this computer.");

    const std::string shell = computer(m_alex, kShell);
    sent = call("POST", base + "/turns", m_alex, {{"content", "/shell echo '```'"}});
    ASSERT_EQ(sent.status, 202);
    const std::string turn = sent.json()["data"]["turn_id"];
    json claimed = claim(shell);
    ASSERT_FALSE(claimed.is_null());
    EXPECT_EQ(claimed["input"]["command"], "echo '```'");
    EXPECT_EQ(post(shell, claimed["id"], "result", {{"ok", true}, {"output", "```\n"}, {"exit_code", 0}}).status, 200);
    json reply = last_reply();
    // The turn id given out when the message was sent is also the id of the reply, so the job's
    // result lands in that message.
    EXPECT_EQ(reply["id"], turn);
    // The output holds a run of three backquotes, so the fence has four.
    EXPECT_EQ(reply["content"], "````\n```\n````\n\nExit code: 0");

    // A stopped reply takes its queued job with it.
    sent = call("POST", base + "/turns", m_alex, {{"content", "/agent tidy up"}});
    const std::string stopped = sent.json()["data"]["turn_id"];
    // Cancels the turn, not the job; the empty claim shows that the job went with it.
    call("POST", base + "/turns/" + stopped + "/cancel", m_alex);
    EXPECT_TRUE(claim(shell).is_null());
}

TEST(ComputerJobReply, FenceIsLongerThanAnyBackquoteRun) {
    EXPECT_EQ(job_reply_text({{"ok", true}, {"output", "Linux\n"}, {"exit_code", 0}}), "```\nLinux\n```\n\nExit code: 0");
    // The longest run is five backquotes, so the fence has six. Without an exit_code the closing
    // line is left out.
    EXPECT_EQ(job_reply_text({{"ok", false}, {"output", "a ````` b"}}), "``````\na ````` b\n``````");
    EXPECT_EQ(job_reply_text({{"ok", true}, {"output", ""}, {"exit_code", 0}}), "```\n(no output)\n```\n\nExit code: 0");
}

} // namespace kv::service::test
