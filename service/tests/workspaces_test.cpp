// Coding workspaces against the real service, with the test playing the paired computers: each
// step becomes a workspace job for the computer holding the workspace, and the job's result
// moves the workspace, its runs and its changes along.
#include <chrono>
#include <future>
#include <thread>

#include "pairing_helpers.h"

namespace kv::service::test {

using nlohmann::json;

namespace {

// Fixture in which the test is both the signed-in owner and the paired computer. A request through
// the user API queues a job, answer() claims it with the computer's token and posts a result, and
// a fresh read of the workspace or run shows what that result changed. Jobs must be answered in
// the order the service queues them, since answer() checks the operation of whichever job comes
// next.
class WorkspacesTest : public ComputersTest {
  protected:
    // Extends the base fixture's settings. The token is a recognisable value that the credentials
    // test looks for in the answer.
    Config config() const override {
        Config c = ComputersTest::config();
        c.workspace_github_token = "ghs_lent_for_tests";
        c.workspace_wait_ms = 5000;
        return c;
    }
    void SetUp() override {
        ComputersTest::SetUp();
        m_alex = demo();
        const json inbox = call("GET", "/api/inbox", m_alex).json();
        // The inbox may list agents of several teams, so the bot is the orchestrator whose team is
        // the personal one.
        for (const auto& a : inbox["data"]["agents"])
            if (a["is_orchestrator"] == true && a["team_id"] == inbox["data"]["personal"]["id"])
                m_bot = a["id"];
        m_laptop = pair(m_alex, "alex-laptop");
        // Marks the laptop as present before any test asks for a workspace on it.
        heartbeat(m_laptop.token);
    }

    // The next workspace job for `computer`, or null.
    json claim(const PairedComputer& computer) {
        // Polling takes the job: a second poll gives the following one or null. The tests use this
        // both to hold a job unanswered and to prove that none was queued.
        auto r = call("POST", "/api/agent-bridge/jobs/poll", computer.token,
                      {{"shell", false}, {"workspace", true}, {"only_workspace", true}, {"dedicated", false}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["data"]["job"];
    }
    // Claims the next job, checks its operation and answers it with `result`; gives the job.
    json answer(const PairedComputer& computer, const std::string& op, const json& result,
                const json& lines = json::array()) {
        // A request made on another thread may not have queued its job yet: wait a little for it,
        // as a bridge waits for its wake-up.
        json job = claim(computer);
        // Up to 100 further polls 20 ms apart, about 2 seconds, before giving up.
        for (int i = 0; job.is_null() && i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            job = claim(computer);
        }
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded and
        // the null job handed back before its id is needed.
        EXPECT_FALSE(job.is_null()) << "no job for " << op;
        if (job.is_null())
            return job;
        EXPECT_EQ(job["input"]["op"]["op"], op) << job.dump();
        // Lines go in before the result, while the job is still running.
        if (!lines.empty())
            EXPECT_EQ(call("POST", "/api/agent-bridge/jobs/" + job["id"].get<std::string>() + "/log", computer.token,
                           {{"lines", lines}})
                          .status,
                      200);
        // By the time this answers, the tests expect the workspace and run to show the result, so
        // they read them straight afterwards without waiting.
        EXPECT_EQ(call("POST", "/api/agent-bridge/jobs/" + job["id"].get<std::string>() + "/result", computer.token, result)
                      .status,
                  200);
        return job;
    }
    // Gives the whole body, so callers pick out the workspace themselves.
    json create(const json& body, int expected = 201) {
        auto r = call("POST", "/api/workspaces", m_alex, body);
        EXPECT_EQ(r.status, expected) << r.body;
        return r.json();
    }
    // A workspace checked out on the laptop, on branch "feature".
    std::string open_workspace() {
        std::string id = create({{"agent_id", m_bot}, {"repo", "acme/app"}, {"branch", "feature"}, {"target", "device"}})
                             ["data"]["workspace"]["id"];
        // The reported base, main, differs from the branch, which is what lets the workspace
        // become idle and accept runs.
        answer(m_laptop, "checkout",
               {{"ok", true}, {"output", "Checked out"}, {"data", {{"branch", "feature"}, {"base", "main"}, {"head", kHead}}}});
        return id;
    }
    // Fetches anew on every call, so two calls around a step show the state before and after it.
    json workspace(const std::string& id) { return call("GET", "/api/workspaces/" + id, m_alex).json()["data"]["workspace"]; }
    json run(const std::string& id) { return call("GET", "/api/workspace-runs/" + id, m_alex).json()["data"]; }
    // A command run whose diff reports `changes`; gives the run id.
    std::string reviewed_run(const std::string& ws, const json& changes) {
        // A command run takes two jobs: exec, then a diff that collects what changed. The exec
        // here fails with exit code 1 on purpose, as a failed command still leaves changes to
        // review.
        auto started = call("POST", "/api/workspaces/" + ws + "/runs", m_alex, {{"command", "make fix"}});
        EXPECT_EQ(started.status, 201) << started.body;
        answer(m_laptop, "exec", {{"ok", false}, {"output", "tests failed"}, {"exit_code", 1}},
               json::array({{{"stream", "system"}, {"text", "$ make fix"}}, {{"stream", "stdout"}, {"text", "fixed"}}}));
        answer(m_laptop, "diff", {{"ok", true}, {"output", "2 changes"}, {"data", {{"changes", changes}}}});
        return started.json()["data"]["run"]["id"];
    }
    // Expects 204 unless told otherwise; the tests pass 404 for an unknown change and 409 once
    // decisions are closed.
    void decide(const std::string& run_id, const std::string& change, const std::string& decision, int status = 204) {
        EXPECT_EQ(call("POST", "/api/workspace-runs/" + run_id + "/changes/" + change, m_alex, {{"decision", decision}}).status,
                  status);
    }

    // Forty hex digits, the length of a SHA-1 commit id.
    const std::string kHead = std::string(40, 'a');
    std::string m_alex, m_bot;
    PairedComputer m_laptop;
};

// One modified and one added file. The order matters: the apply test accepts the first and rejects
// the second, and then expects each path in a different job.
json two_changes() {
    return json::array({{{"path", "src/a.ts"}, {"status", "modified"}, {"diff", "@@ -1 +1 @@\n-a\n+b\n"}},
                        {{"path", "notes.md"}, {"status", "added"}, {"diff", "@@ -0,0 +1 @@\n+hi\n"}}});
}

} // namespace

TEST_F(WorkspacesTest, CreateChecksItsFieldsAndAddressesTheCheckoutToTheComputer) {
    struct Case {
        json body;
        int status;
        const char* error;
    };
    // Each row has one thing wrong: the target, the scheme, credentials in the URL, a dot-dot
    // name, a branch that looks like an option, a .lock ending, a branch equal to its base, and a
    // bot that is not the user's.
    const Case cases[] = {
        {{{"agent_id", m_bot}, {"repo", "acme/app"}, {"target", "cloudflare"}}, 400,
         "Workspaces here run on your computer only. Choose “Your computer”."},
        {{{"agent_id", m_bot}, {"repo", "http://github.com/acme/app.git"}}, 400,
         "Use owner/name or an https clone URL without credentials in it."},
        {{{"agent_id", m_bot}, {"repo", "https://me:pw@github.com/acme/app.git"}}, 400,
         "Use owner/name or an https clone URL without credentials in it."},
        {{{"agent_id", m_bot}, {"repo", "acme/.."}}, 400, "Use owner/name or an https clone URL without credentials in it."},
        {{{"agent_id", m_bot}, {"repo", "acme/app"}, {"branch", "-rf"}}, 400, "Choose a valid branch name."},
        {{{"agent_id", m_bot}, {"repo", "acme/app"}, {"branch", "x.lock"}}, 400, "Choose a valid branch name."},
        {{{"agent_id", m_bot}, {"repo", "acme/app"}, {"branch", "main"}, {"base", "main"}}, 400,
         "The workspace branch must differ from its base branch."},
        {{{"agent_id", "agt_not_mine"}, {"repo", "acme/app"}}, 404, "Choose one of your own bots."},
    };
    for (const auto& c : cases) {
        auto r = call("POST", "/api/workspaces", m_alex, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        // Compared in full, because these messages are shown to the user as they are.
        EXPECT_EQ(r.json()["error"], c.error) << c.body.dump();
    }

    // Without a branch the service names one; the checkout goes to the laptop only.
    PairedComputer desktop = pair(m_alex, "alex-desktop");
    // Two computers are paired by now, so the choice of the laptop is made explicit.
    EXPECT_EQ(call("PUT", "/api/compute/primary", m_alex, {{"bridge_token_id", m_laptop.id}}).status, 200);
    json ws = create({{"agent_id", m_bot}, {"repo", "https://git.example.com/acme/app.git"}})["data"]["workspace"];
    EXPECT_EQ(ws["status"], "opening");
    // Taken from the last part of the URL without its .git ending: acme/app.git gives app.
    EXPECT_EQ(ws["name"], "app");
    EXPECT_EQ(ws["machine"], "alex-laptop");
    const std::string branch = ws["branch"];
    EXPECT_EQ(branch.rfind("kestrelvane/", 0), 0u) << branch;
    // Asked before the laptop takes the job; afterwards a null would prove nothing.
    EXPECT_TRUE(claim(desktop).is_null());
    // The request named no base, so the main read back below can only have come from this result.
    json job = answer(m_laptop, "checkout", {{"ok", true}, {"output", "ok"}, {"data", {{"branch", branch}, {"base", "main"}}}});
    EXPECT_EQ(job["input"]["workspace_id"], ws["id"]);
    // The generated name has to reach the computer unchanged, or the checkout would land on
    // another branch than the one shown.
    EXPECT_EQ(job["input"]["op"]["branch"], branch);
    EXPECT_EQ(workspace(ws["id"])["status"], "idle");
    EXPECT_EQ(workspace(ws["id"])["base"], "main");
}

TEST_F(WorkspacesTest, ACheckoutThatFailsOrLandsOnTheBaseBranchFailsTheWorkspace) {
    // Creation accepts this because no base was given to compare with. Only the checkout result
    // reveals that main is the base, and the workspace then fails although the computer reported
    // success.
    std::string a = create({{"agent_id", m_bot}, {"repo", "acme/app"}, {"branch", "main"}})["data"]["workspace"]["id"];
    answer(m_laptop, "checkout", {{"ok", true}, {"output", "ok"}, {"data", {{"branch", "main"}, {"base", "main"}}}});
    EXPECT_EQ(workspace(a)["status"], "failed");
    EXPECT_NE(workspace(a)["last_error"].get<std::string>().find("base branch main"), std::string::npos);

    std::string b = create({{"agent_id", m_bot}, {"repo", "acme/app"}})["data"]["workspace"]["id"];
    answer(m_laptop, "checkout", {{"ok", false}, {"output", "Could not clone acme/app: not found"}});
    EXPECT_EQ(workspace(b)["status"], "failed");
    // The computer's output becomes the workspace's error word for word.
    EXPECT_EQ(workspace(b)["last_error"], "Could not clone acme/app: not found");
    // A failed workspace has no checkout to run in, so a run conflicts with its state.
    EXPECT_EQ(call("POST", "/api/workspaces/" + b + "/runs", m_alex, {{"command", "ls"}}).status, 409);
}

TEST_F(WorkspacesTest, OnlyTheOwnerSeesAWorkspaceAndOnlyTheClaimingComputerGetsTheLentToken) {
    // Left unanswered on purpose: the checkout job stays queued, to be claimed further down.
    const std::string id = create({{"agent_id", m_bot}, {"repo", "acme/app"}, {"branch", "feature"}})["data"]["workspace"]["id"];
    // The local variable hides the method of the same name, hence this->.
    const std::string sam = this->sam();
    // A stranger gets 404 rather than 403, so the answer does not confirm that the workspace
    // exists.
    for (const std::string path : {"/api/workspaces/" + id, "/api/workspaces/" + id + "/runs", "/api/workspaces/" + id + "/tree"})
        EXPECT_EQ(call("GET", path, sam).status, 404) << path;
    EXPECT_EQ(call("POST", "/api/workspaces/" + id + "/move", sam, {{"bridge_token_id", m_laptop.id}}).status, 404);
    // The list itself is open to Sam; it is just empty for him.
    EXPECT_EQ(call("GET", "/api/workspaces", sam).json()["data"]["workspaces"].size(), 0u);
    EXPECT_EQ(call("GET", "/api/workspaces", {}).status, 401);

    // Belongs to the same user, so its refusal below turns on who claimed the job, not on who owns
    // the computer.
    PairedComputer other = pair(m_alex, "alex-desktop");
    // Claimed but not answered, because the token is lent only while the job is running.
    json job = claim(m_laptop);
    ASSERT_FALSE(job.is_null());
    const std::string credentials = "/api/agent-bridge/jobs/" + job["id"].get<std::string>() + "/credentials";
    EXPECT_EQ(call("POST", credentials, other.token, json::object()).status, 404);
    EXPECT_EQ(call("POST", credentials, m_alex, json::object()).status, 404); // a session is not the claimer
    auto lent = call("POST", credentials, m_laptop.token, json::object());
    EXPECT_EQ(lent.status, 200) << lent.body;
    EXPECT_EQ(lent.json()["data"]["github_token"], "ghs_lent_for_tests");
    // Posted directly, since answer() would try to claim another job. This ends the checkout and
    // also makes the workspace ready for the run below.
    call("POST", "/api/agent-bridge/jobs/" + job["id"].get<std::string>() + "/result", m_laptop.token,
         {{"ok", true}, {"output", "ok"}, {"data", {{"branch", "feature"}, {"base", "main"}}}});
    // Ended, it lends nothing more; and operations that stay on the computer never get it.
    EXPECT_EQ(call("POST", credentials, m_laptop.token, json::object()).status, 403);
    auto ran = call("POST", "/api/workspaces/" + id + "/runs", m_alex, {{"command", "ls"}});
    ASSERT_EQ(ran.status, 201) << ran.body;
    json exec = claim(m_laptop);
    // The right computer asks for a job it holds, so only the kind of operation can be the reason
    // for the refusal.
    EXPECT_EQ(call("POST", "/api/agent-bridge/jobs/" + exec["id"].get<std::string>() + "/credentials", m_laptop.token,
                   json::object())
                  .status,
              403);
}

TEST_F(WorkspacesTest, ARunLogsItsLinesCollectsItsChangesAndAppliesOnlyOnceTheCommitSucceeds) {
    const std::string ws = open_workspace();
    // A prompt run goes to the bot's own tool; one run at a time.
    auto prompt = call("POST", "/api/workspaces/" + ws + "/runs", m_alex, {{"prompt", "Add a README"}});
    ASSERT_EQ(prompt.status, 201) << prompt.body;
    // Set as soon as the run is accepted, before any computer has claimed its job.
    EXPECT_EQ(workspace(ws)["status"], "running");
    EXPECT_EQ(call("POST", "/api/workspaces/" + ws + "/runs", m_alex, {{"command", "ls"}}).status, 409);
    // An agent job brings its changes in its own result, so no diff job follows; the next job
    // answered below is already the exec of the second run.
    json agent = answer(m_laptop, "agent", {{"ok", true}, {"output", "Done"}, {"data", {{"changes", json::array()}}}},
                        json::array({{{"stream", "agent"}, {"text", "Coding agent started"}}}));
    EXPECT_EQ(agent["input"]["op"]["prompt"], "Add a README");
    EXPECT_EQ(agent["input"]["op"]["cli"], "codex"); // the demo bot's model is a GPT one
    // With an empty change list the run still ends in review, but it does not hold up the next
    // run.
    EXPECT_EQ(run(prompt.json()["data"]["run"]["id"])["run"]["status"], "awaiting_review");

    const std::string id = reviewed_run(ws, two_changes());
    json detail = run(id);
    // Both changes are indexed by position below, so the test stops here if one is missing.
    ASSERT_EQ(detail["changes"].size(), 2u);
    EXPECT_EQ(detail["run"]["status"], "awaiting_review");
    // The workspace is free of jobs, yet the open review still keeps new runs out, as shown
    // further down.
    EXPECT_EQ(workspace(ws)["status"], "idle");

    // The log: the computer's lines in order, paged by seq, done once the run ended.
    json log = call("GET", "/api/workspace-runs/" + id + "/log?after=0", m_alex).json()["data"];
    ASSERT_EQ(log["lines"].size(), 2u);
    EXPECT_EQ(log["lines"][0]["stream"], "system");
    EXPECT_EQ(log["lines"][1]["text"], "fixed");
    EXPECT_TRUE(log["done"]);
    const int64_t first = log["lines"][0]["seq"];
    // The cursor is exclusive: asking after the first line's seq leaves one of the two lines.
    json rest = call("GET", "/api/workspace-runs/" + id + "/log?after=" + std::to_string(first), m_alex).json()["data"];
    EXPECT_EQ(rest["lines"].size(), 1u);
    EXPECT_EQ(call("GET", "/api/workspace-runs/" + id + "/log?after=-1", m_alex).status, 400);

    const std::string a = detail["changes"][0]["id"], b = detail["changes"][1]["id"];
    decide(id, a, "accepted");
    EXPECT_EQ(call("POST", "/api/workspace-runs/" + id + "/apply", m_alex, json::object()).status, 409); // one left
    decide(id, b, "rejected");
    // An unknown change is refused and leaves the two real decisions as they were.
    decide(id, "chg_unknown", "accepted", 404);
    EXPECT_EQ(call("POST", "/api/workspaces/" + ws + "/runs", m_alex, {{"command", "ls"}}).status, 409); // review first

    // First attempt: the commit fails, so the run still awaits review and says why.
    auto applying = std::async(std::launch::async, [&] { return call("POST", "/api/workspace-runs/" + id + "/apply", m_alex, json::object()); });
    // Apply answers only after the computer has done its part, so it runs on another thread while
    // this one plays the laptop. Rejected files are reverted first, and only then are the accepted
    // ones committed.
    json revert = answer(m_laptop, "revert", {{"ok", true}, {"output", "Reverted notes.md."}});
    EXPECT_EQ(revert["input"]["op"]["paths"], json::array({"notes.md"}));
    json publish = answer(m_laptop, "publish", {{"ok", false}, {"output", "git commit failed: hook"}});
    EXPECT_EQ(publish["input"]["op"]["paths"], json::array({"src/a.ts"}));
    // Applying commits on the computer only; pushing is left to the pull request.
    EXPECT_EQ(publish["input"]["op"]["push"], false);
    // The run had no prompt, so the message is made from its command: "$ " followed by "make fix".
    EXPECT_EQ(publish["input"]["op"]["message"], "$ make fix");
    // Waits for the request thread. The commit's failure comes back as the error of the apply
    // request itself.
    auto failed = applying.get();
    EXPECT_EQ(failed.status, 409);
    EXPECT_EQ(failed.json()["error"], "git commit failed: hook");
    // Decisions survive the failure, which is why the second attempt needs no new ones.
    EXPECT_EQ(run(id)["run"]["status"], "awaiting_review");

    // Second attempt succeeds.
    applying = std::async(std::launch::async, [&] { return call("POST", "/api/workspace-runs/" + id + "/apply", m_alex, json::object()); });
    // The revert is sent again although it worked the first time, so a computer must be able to
    // repeat it without harm.
    answer(m_laptop, "revert", {{"ok", true}, {"output", "Reverted notes.md."}});
    answer(m_laptop, "publish", {{"ok", true}, {"output", "Committed"}, {"data", {{"commit", std::string(40, 'c')}}}});
    auto applied = applying.get();
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(applied.json()["data"]["run"]["status"], "applied");
    decide(id, a, "rejected", 409); // decisions are closed now

    // The pull request: a push with the request, answered as a job to follow.
    auto pr = call("POST", "/api/workspaces/" + ws + "/pull-request", m_alex, {{"title", "Fix"}, {"draft", true}});
    // Accepted but not finished: unlike apply, this request does not wait for the computer, so it
    // needs no second thread.
    ASSERT_EQ(pr.status, 202) << pr.body;
    EXPECT_TRUE(pr.json()["data"]["pending"]);
    const std::string job = pr.json()["data"]["job_id"];
    // The job is queued but nobody has claimed it yet.
    EXPECT_FALSE(call("GET", "/api/workspaces/" + ws + "/jobs/" + job, m_alex).json()["data"]["done"]);
    json pushed = answer(m_laptop, "publish",
                         {{"ok", true}, {"output", "Opened"}, {"data", {{"pull_request", {{"number", 7}, {"url", "https://x/pull/7"}}}}}});
    // The same operation as in apply, told apart by its push flag and the request that goes with
    // it.
    EXPECT_EQ(pushed["input"]["op"]["push"], true);
    EXPECT_EQ(pushed["input"]["op"]["pull_request"]["draft"], true);
    json followed = call("GET", "/api/workspaces/" + ws + "/jobs/" + job, m_alex).json()["data"];
    EXPECT_TRUE(followed["done"]);
    // The computer's result is passed through as it came, so the caller finds the number here.
    EXPECT_EQ(followed["result"]["data"]["pull_request"]["number"], 7);
    EXPECT_EQ(call("GET", "/api/workspaces/" + ws + "/jobs/" + job, sam()).status, 404);
}

TEST_F(WorkspacesTest, CancellingARunStopsItsJobAndFreesTheWorkspace) {
    const std::string ws = open_workspace();
    std::string id = call("POST", "/api/workspaces/" + ws + "/runs", m_alex, {{"command", "sleep 100"}}).json()["data"]["run"]["id"];
    // Claimed and left unanswered, so the cancel meets a job that is really running on the
    // computer.
    json job = claim(m_laptop);
    ASSERT_FALSE(job.is_null());
    EXPECT_EQ(call("POST", "/api/workspace-runs/" + id + "/cancel", m_alex, json::object()).status, 204);
    EXPECT_EQ(run(id)["run"]["status"], "cancelled");
    // The workspace is freed at once, without waiting for the computer to confirm.
    EXPECT_EQ(workspace(ws)["status"], "idle");
    // The computer hears of it on its next log post; a late result changes nothing.
    auto told = call("POST", "/api/agent-bridge/jobs/" + job["id"].get<std::string>() + "/log", m_laptop.token, {{"lines", json::array()}});
    // A post without lines is enough to learn of the cancel, so a silent command can be stopped
    // too.
    EXPECT_TRUE(told.json()["data"]["cancel"]);
    // Its status is not checked, because only the run's state afterwards matters here.
    call("POST", "/api/agent-bridge/jobs/" + job["id"].get<std::string>() + "/result", m_laptop.token,
         {{"ok", false}, {"output", "[cancelled]"}});
    EXPECT_EQ(run(id)["run"]["status"], "cancelled");
    // A finished exec is followed by a diff job, as in reviewed_run(); a cancelled one must not
    // be.
    EXPECT_TRUE(claim(m_laptop).is_null()); // no diff follows
}

TEST_F(WorkspacesTest, TreeAndFileWaitForTheComputerAndAnswerFromTheLastResultDuringARun) {
    const std::string ws = open_workspace();
    auto tree = std::async(std::launch::async, [&] { return call("GET", "/api/workspaces/" + ws + "/tree", m_alex); });
    json entries = json::array({{{"path", "a.txt"}, {"type", "file"}, {"size", 3}}});
    json listed_result = {{"ok", true}, {"output", "1 entries."}, {"data", {{"entries", entries}, {"truncated", false}}}};
    // The tree request is waiting on its own thread for this result. It also becomes the stored
    // listing that the second half of the test reads.
    json list = answer(m_laptop, "list", listed_result);
    // The request named no depth, so this is the default.
    EXPECT_EQ(list["input"]["op"]["depth"], 6);
    // Collected only after the job is answered; calling get() earlier would leave the request with
    // nobody to serve it.
    auto listed = tree.get();
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.json()["data"]["entries"][0]["path"], "a.txt");

    auto file = std::async(std::launch::async, [&] { return call("GET", "/api/workspaces/" + ws + "/file?path=missing.txt", m_alex); });
    answer(m_laptop, "read", {{"ok", false}, {"output", "That file does not exist."}});
    // The computer's refusal to read is turned into a 404 for the caller.
    EXPECT_EQ(file.get().status, 404);
    // Refused for its missing path, with no computer needed, so it can run on this thread.
    EXPECT_EQ(call("GET", "/api/workspaces/" + ws + "/file", m_alex).status, 400);

    // While a run holds the workspace, the tree comes from the last answer without a new job.
    ASSERT_EQ(call("POST", "/api/workspaces/" + ws + "/runs", m_alex, {{"command", "make"}}).status, 201);
    // Called without a second thread: nobody is answering jobs now, so a prompt answer has to come
    // from the stored listing.
    auto during = call("GET", "/api/workspaces/" + ws + "/tree", m_alex);
    ASSERT_EQ(during.status, 200) << during.body;
    EXPECT_EQ(during.json()["data"]["entries"][0]["path"], "a.txt");
    // Nothing is stored for this file, and the running command keeps a read from being queued, so
    // the answer is a conflict rather than a wait.
    EXPECT_EQ(call("GET", "/api/workspaces/" + ws + "/file?path=a.txt", m_alex).status, 409); // never read before
    // The exec is the first job and the next poll finds none, so neither of the two requests above
    // queued anything.
    EXPECT_EQ(claim(m_laptop)["input"]["op"]["op"], "exec");
    EXPECT_TRUE(claim(m_laptop).is_null());
}

TEST_F(WorkspacesTest, AMoveSavesOpensAndOnlyThenRemovesTheOldCopy) {
    const std::string ws = open_workspace();
    PairedComputer desktop = pair(m_alex, "alex-desktop");
    heartbeat(desktop.token);
    EXPECT_TRUE(workspace(ws)["primary"]); // no primary chosen yet
    // Changes only the preference: the workspace stays on the laptop, so its primary flag turns
    // false below.
    ASSERT_EQ(call("PUT", "/api/compute/primary", m_alex, {{"bridge_token_id", desktop.id}}).status, 200);
    json primary = call("GET", "/api/compute/primary", m_alex).json()["data"]["primary"];
    EXPECT_EQ(primary["label"], "alex-desktop");
    EXPECT_EQ(primary["bridge_token_id"], desktop.id);
    EXPECT_FALSE(workspace(ws)["primary"]);
    // Sam cannot choose a computer that belongs to Alex.
    EXPECT_EQ(call("PUT", "/api/compute/primary", sam(), {{"bridge_token_id", desktop.id}}).status, 404);

    // The saved work has another id than kHead, so the restore check below cannot pass by
    // mistaking one for the other.
    const std::string machine = "11111111-2222-3333-4444-555555555555", wip = std::string(40, 'b');
    // Only starts the move. The workspace is moving until the old computer's snapshot is in, and
    // opening until the new one has checked out.
    auto move = [&] {
        auto r = call("POST", "/api/workspaces/" + ws + "/move", m_alex, {{"target", "device"}, {"bridge_token_id", desktop.id}});
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["data"]["workspace"]["status"], "moving");
    };

    // A second route to the same computer: the checkout refuses, nothing is removed, the
    // workspace stays where it was and says why.
    move();
    // Refused because a run could change files after they were saved for the move.
    EXPECT_EQ(call("POST", "/api/workspaces/" + ws + "/runs", m_alex, {{"command", "ls"}}).status, 409);
    // The old computer goes first: it saves the unfinished work and names its machine, and both
    // values travel on to the new computer's checkout.
    answer(m_laptop, "snapshot", {{"ok", true}, {"output", "Saved"}, {"data", {{"branch", "feature"}, {"head", kHead}, {"wip", wip}, {"machine", machine}}}});
    EXPECT_EQ(workspace(ws)["status"], "opening");
    // Remembered during the move so that a failed checkout can put the workspace back.
    EXPECT_EQ(workspace(ws)["moving_from"], "alex-laptop");
    json refused = answer(desktop, "checkout",
                          {{"ok", false}, {"output", "This is the machine the workspace is already on. Choose a different one."},
                           {"data", {{"same_machine", true}}}});
    // The checkout starts from a fresh copy, restores the saved work, and carries the old
    // machine's id so that the new computer can see it is the same one. The base is the one
    // reported by the very first checkout.
    EXPECT_EQ(refused["input"]["op"]["fresh"], true);
    EXPECT_EQ(refused["input"]["op"]["restore"], wip);
    EXPECT_EQ(refused["input"]["op"]["not_machine"], machine);
    EXPECT_EQ(refused["input"]["op"]["base"], "main");
    // The failed move ends as idle, not failed, because the laptop's copy is still whole and
    // usable.
    json stayed = workspace(ws);
    EXPECT_EQ(stayed["status"], "idle");
    EXPECT_EQ(stayed["machine"], "alex-laptop");
    EXPECT_EQ(stayed["last_error"], "This is the machine the workspace is already on. Choose a different one.");
    EXPECT_TRUE(claim(m_laptop).is_null()); // no dispose
    EXPECT_TRUE(claim(desktop).is_null());

    // A real second computer: the work arrives, then the old copy alone is removed.
    move();
    // The whole sequence runs again from the snapshot, since nothing is carried over from the
    // refused attempt.
    answer(m_laptop, "snapshot", {{"ok", true}, {"output", "Saved"}, {"data", {{"branch", "feature"}, {"head", kHead}, {"wip", wip}, {"machine", machine}}}});
    answer(desktop, "checkout", {{"ok", true}, {"output", "Checked out"}, {"data", {{"branch", "feature"}, {"base", "main"}, {"head", kHead}}}});
    json moved = workspace(ws);
    EXPECT_EQ(moved["status"], "idle");
    EXPECT_EQ(moved["machine"], "alex-desktop");
    // The desktop was made primary earlier, so the flag becomes true simply because the workspace
    // now lives there.
    EXPECT_TRUE(moved["primary"]);
    // The message left by the refused move is cleared by the successful one.
    EXPECT_TRUE(moved["last_error"].is_null());
    // Queued only after the new copy is confirmed, so there is no moment without a complete copy.
    // It names the machine it may remove from, which protects the new copy if the job should reach
    // the wrong one.
    json dispose = answer(m_laptop, "dispose", {{"ok", true}, {"output", "Workspace removed."}});
    EXPECT_EQ(dispose["input"]["op"]["only_machine"], machine);
    // The workspace is already on this computer, so there is nothing to move.
    EXPECT_EQ(call("POST", "/api/workspaces/" + ws + "/move", m_alex, {{"bridge_token_id", desktop.id}}).status, 409);
}

namespace {

// Computers that fall silent: the sweep fails their unclaimed jobs, and the workspace hears of it.
class SilentComputerTest : public WorkspacesTest {
  protected:
    // Shortens the silence limit to 300 ms so that the sweep acts within the test's patience;
    // everything else stays as in the workspace fixture.
    Config config() const override {
        Config c = WorkspacesTest::config();
        c.bridge_silence_ms = 300;
        return c;
    }
};

} // namespace

TEST_F(SilentComputerTest, ACheckoutNoComputerTakesFailsTheWorkspace) {
    // Nothing here claims the checkout, so only the sweep can move the workspace out of opening.
    std::string id = create({{"agent_id", m_bot}, {"repo", "acme/app"}})["data"]["workspace"]["id"];
    json ws;
    // The sweep runs on its own time, so the state is polled for up to 100 × 50 ms = 5 s. If it
    // never fails, the last state read is what the expectations below report.
    for (int i = 0; i < 100; ++i) {
        ws = workspace(id);
        if (ws["status"] == "failed")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ws["status"], "failed");
    EXPECT_EQ(ws["last_error"], "The computer stopped answering before the job was started.");
}

} // namespace kv::service::test
