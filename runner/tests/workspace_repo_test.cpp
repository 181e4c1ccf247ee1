// Checkout, publish, snapshot and moves against a loopback GitHub stand-in serving bare
// repositories over HTTPS, with the machine's own token and with a token lent by the service.
#include "fixtures/github_standin.h"
#include "kv/base64.h"
#include "support/workspace_fixture.h"
#include "workspace/machine_id.h"

using namespace kv::bridge;
using namespace kv::bridge::testing;
using nlohmann::json;

namespace {

const std::string kToken = "ghs_standInToken123";

class WorkspaceRepo : public ::testing::Test {
protected:
    void SetUp() override {
        base = make_temp_dir("ws-repo-");
        home = base + "/home";
        std::filesystem::create_directories(home);
        repos = base + "/repos";
        bare = repos + "/owner/repo.git";
        const std::string seed = base + "/seed";
        const std::string id = "HOME='" + home + "' GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=T GIT_COMMITTER_NAME=T "
                               "GIT_AUTHOR_EMAIL=t@x.test GIT_COMMITTER_EMAIL=t@x.test ";
        env_prefix = id;
        sh("mkdir -p '" + repos + "/owner' && git init -q --bare -b main '" + bare + "'");
        sh("git init -q -b main '" + seed + "' && cd '" + seed + "' && echo hello > README.md && mkdir src && "
           "echo 'int x;' > src/x.c && " + id + "git add -A && " + id + "git commit -q -m init && " + id +
           "git branch dev && " + id + "git push -q '" + bare + "' main dev");
        ca = base + "/ca.pem";
        standin = std::make_unique<GithubStandIn>(repos, kToken, ca);
        env = isolated_env(home);
        // Commits take the identity the operations give them.
        for (const char* name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"})
            env.erase(name);
        env["PATH"] = std::string(KV_FIXTURES) + "/ws-bin:" + env["PATH"];
        env["GIT_SSL_CAINFO"] = ca;
        env["SSL_CERT_FILE"] = ca;
        env["BRIDGE_GITHUB_ORIGIN"] = standin->origin();
        env["BRIDGE_GITHUB_API_URL"] = standin->origin() + "/api";
        env["GITHUB_TOKEN"] = kToken;
        env["GIT_WRAPPER_LOG"] = base + "/git.log";
        env["GH_FIXTURE_LOG"] = base + "/gh";
    }
    void TearDown() override {
        standin.reset();
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }

    ws::OpResult run(const std::string& root, const std::string& id, const json& op) {
        ws::WorkspaceRequest req;
        req.root = root;
        req.input = {{"workspace_id", id}, {"op", op}};
        req.env = env;
        req.lent_token = lent;
        req.log = [this](const std::string& stream, const std::string& text) { logs.push_back(stream + ": " + text); };
        return ws::run_workspace_op(req);
    }
    std::string bare_git(const std::string& args) {
        std::string out;
        FILE* p = ::popen(("cd '" + bare + "' && git " + args + " 2>/dev/null").c_str(), "r");
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        ::pclose(p);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    void in_checkout(const std::string& folder, const std::string& command) {
        sh("cd '" + folder + "' && " + env_prefix + command);
    }

    std::string base, home, repos, bare, ca, env_prefix;
    std::unique_ptr<GithubStandIn> standin;
    Env env;
    std::optional<std::string> lent;
    std::vector<std::string> logs;
};

TEST_F(WorkspaceRepo, CheckoutKeepsItsBasePublishCommitsAndOpensAPullRequest) {
    const std::string root = base + "/a";
    auto r = run(root, "w1", {{"op", "checkout"}, {"repo", "owner/repo.git"}, {"branch", "kv/feature"}, {"base", "dev"}});
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output.rfind("Checked out owner/repo.git on kv/feature at ", 0), 0u) << r.output;
    EXPECT_EQ((*r.data)["base"], "dev");
    EXPECT_EQ(logs.front(), "system: Cloning owner/repo.git");
    // Reopening on the same branch keeps the first base.
    r = run(root, "w1", {{"op", "checkout"}, {"repo", "owner/repo"}, {"branch", "kv/feature"}});
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ((*r.data)["base"], "dev");

    const std::string folder = root + "/w1";
    write_text(folder + "/src/new.c", "int y;\n");
    r = run(root, "w1", {{"op", "publish"}, {"message", "Add y"}});
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output.rfind("Committed ", 0), 0u);
    EXPECT_EQ((*r.data)["pushed"], false);
    EXPECT_EQ(run(root, "w1", {{"op", "publish"}, {"message", "again"}}).output, "There are no changes to commit.");
    EXPECT_EQ(run(root, "w1", {{"op", "publish"}, {"message", " "}}).output, "A commit message is required.");

    // Nothing new staged: the current commit is still pushed, and the pull request opened.
    r = run(root, "w1",
            {{"op", "publish"}, {"message", "Ship"}, {"push", true}, {"repo", "owner/repo"},
             {"pull_request", {{"title", "  Add y  "}, {"body", "Body"}, {"draft", true}}}});
    ASSERT_TRUE(r.ok) << r.output;
    const std::string commit = (*r.data)["commit"];
    EXPECT_EQ(bare_git("rev-parse kv/feature"), commit);
    EXPECT_NE(r.output.find(" and pushed kv/feature. Opened pull request #1: " + standin->origin() +
                            "/owner/repo/pull/1"),
              std::string::npos)
        << r.output;
    json pr;
    for (const auto& q : standin->requests())
        if (q.target == "/api/repos/owner/repo/pulls")
            pr = q.body;
    EXPECT_EQ(pr, (json{{"title", "Add y"}, {"body", "Body"}, {"head", "kv/feature"}, {"base", "dev"}, {"draft", true}}));
    EXPECT_EQ(bare_git("log -1 --format=%an kv/feature"), "Kestrelvane bot") << "no user.email is configured";

    // Work leaves only on the workspace's own branch.
    in_checkout(folder, "git checkout -q dev");
    EXPECT_EQ(run(root, "w1", {{"op", "publish"}, {"message", "m"}, {"branch", "kv/feature"}}).output,
              "The checkout is on dev, not the workspace branch kv/feature. Switch back with git checkout kv/feature first.");
    EXPECT_EQ(run(root, "w1", {{"op", "publish"}, {"message", "m"}}).output,
              "Refusing to commit on dev. Work on the workspace branch.");
}

TEST_F(WorkspaceRepo, CheckoutRefusesBadInputBeforeTouchingAnything) {
    const std::string root = base + "/a";
    struct Case {
        json op;
        const char* message;
    } cases[] = {
        {{{"repo", "owner/.."}, {"branch", "b"}}, "Use owner/name or an https clone URL."},
        {{{"repo", "http://127.0.0.1/o/n.git"}, {"branch", "b"}}, "Use an https clone URL without credentials in it."},
        {{{"repo", "https://u:p@127.0.0.1/o/n.git"}, {"branch", "b"}}, "Use an https clone URL without credentials in it."},
        {{{"repo", "owner/repo"}, {"branch", "x.lock"}}, "Choose a valid branch name."},
        {{{"repo", "owner/repo"}, {"branch", "-x"}}, "Choose a valid branch name."},
        {{{"repo", "owner/repo"}, {"branch", "a..b"}}, "Choose a valid branch name."},
        {{{"repo", "owner/repo"}, {"branch", "b"}, {"restore", std::string(40, 'a')}},
         "Saved work can only be restored into a fresh checkout."},
        {{{"repo", "owner/missing"}, {"branch", "b"}}, nullptr},
    };
    for (auto& c : cases) {
        json op = c.op;
        op["op"] = "checkout";
        auto r = run(root, "w1", op);
        EXPECT_FALSE(r.ok);
        if (c.message)
            EXPECT_EQ(r.output, c.message);
        else
            EXPECT_EQ(r.output.rfind("Could not clone owner/missing: ", 0), 0u) << r.output;
        EXPECT_FALSE(std::filesystem::exists(root + "/w1")) << op.dump();
    }
}

TEST_F(WorkspaceRepo, MoveCarriesUncommittedWorkAndClearsTheOldCopy) {
    const std::string old_root = base + "/old", new_root = base + "/new";
    ASSERT_TRUE(run(old_root, "mv", {{"op", "checkout"}, {"repo", "owner/repo"}, {"branch", "kv/move"}}).ok);
    const std::string old_folder = old_root + "/mv";
    write_text(old_folder + "/README.md", "changed\n");
    write_text(old_folder + "/notes/new.txt", "new work\n");

    // A new folder that is its own repository would lose its files: refused, named.
    in_checkout(old_folder, "mkdir nested && cd nested && git init -q && echo n > n && git add n && git commit -q -m n");
    auto r = run(old_root, "mv", {{"op", "snapshot"}, {"branch", "kv/move"}, {"repo", "owner/repo"}});
    EXPECT_EQ(r.output, "Commit, remove or ignore these nested repositories before moving: nested.");
    std::filesystem::remove_all(old_folder + "/nested");

    EXPECT_EQ(run(old_root, "mv", {{"op", "snapshot"}, {"branch", "main"}}).output,
              "The checkout is on kv/move, not the workspace branch main. Switch back first.");
    r = run(old_root, "mv", {{"op", "snapshot"}, {"branch", "kv/move"}, {"repo", "owner/repo"}});
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_NE(r.output.find(" with uncommitted work."), std::string::npos);
    const std::string wip = (*r.data)["wip"];
    const std::string old_id = (*r.data)["machine"];
    EXPECT_EQ(old_id, ws::read_machine_id(old_root).value_or(""));
    EXPECT_EQ(bare_git("rev-parse refs/heads/kestrelvane-wip/mv"), wip);
    EXPECT_EQ(bare_git("log -1 --format=%an%n%s " + wip), "Kestrelvane\nKestrelvane workspace snapshot");
    EXPECT_EQ(read_text(old_folder + "/README.md"), "changed\n") << "the checkout itself is untouched";

    // The same computer reached by another route is refused and nothing is deleted.
    r = run(old_root, "mv",
            {{"op", "checkout"}, {"repo", "owner/repo"}, {"branch", "kv/move"}, {"fresh", true}, {"restore", wip},
             {"not_machine", old_id}});
    EXPECT_EQ(r.output, "This is the machine the workspace is already on. Choose a different one.");
    EXPECT_EQ((*r.data)["same_machine"], true);
    EXPECT_EQ(read_text(old_folder + "/notes/new.txt"), "new work\n");

    // Saved work that moved since the snapshot is refused.
    r = run(new_root, "mv",
            {{"op", "checkout"}, {"repo", "owner/repo"}, {"branch", "kv/move"}, {"fresh", true},
             {"restore", std::string(40, 'b')}, {"not_machine", old_id}});
    EXPECT_EQ(r.output, "The saved work changed since this move started.");
    EXPECT_EQ(run(new_root, "mv", {{"op", "checkout"}, {"repo", "owner/repo"}, {"branch", "kv/move"}, {"fresh", true},
                                   {"restore", "XYZ"}})
                  .output,
              "The snapshot to restore is not valid.");

    r = run(new_root, "mv",
            {{"op", "checkout"}, {"repo", "owner/repo"}, {"branch", "kv/move"}, {"fresh", true}, {"restore", wip},
             {"not_machine", old_id}});
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_NE(r.output.find(" with its uncommitted work."), std::string::npos);
    const std::string new_folder = new_root + "/mv";
    EXPECT_EQ(read_text(new_folder + "/README.md"), "changed\n");
    EXPECT_EQ(read_text(new_folder + "/notes/new.txt"), "new work\n");
    auto diff = run(new_root, "mv", {{"op", "diff"}});
    EXPECT_EQ(diff.output, "modified README.md\nadded notes/new.txt");
    EXPECT_EQ(bare_git("rev-parse --verify -q refs/heads/kestrelvane-wip/mv"), "") << "saved-work branch removed";

    // Only the old copy is removed.
    EXPECT_EQ((*run(new_root, "mv", {{"op", "dispose"}, {"only_machine", old_id}}).data)["kept"], true);
    EXPECT_TRUE(run(old_root, "mv", {{"op", "dispose"}, {"only_machine", old_id}}).ok);
    EXPECT_FALSE(std::filesystem::exists(old_folder));
    EXPECT_TRUE(std::filesystem::exists(new_folder + "/.git"));
}

TEST_F(WorkspaceRepo, RestoreRefusesWorkThatDoesNotSitOnTheBranchTip) {
    const std::string old_root = base + "/old", new_root = base + "/new";
    ASSERT_TRUE(run(old_root, "w", {{"op", "checkout"}, {"repo", "owner/repo"}, {"branch", "kv/tip"}}).ok);
    write_text(old_root + "/w/a.txt", "a\n");
    auto snap = run(old_root, "w", {{"op", "snapshot"}, {"repo", "owner/repo"}});
    ASSERT_TRUE(snap.ok) << snap.output;
    // Someone moves the branch on after the snapshot.
    const std::string other = base + "/other";
    sh("git clone -q -b kv/tip '" + bare + "' '" + other + "' && cd '" + other + "' && " + env_prefix +
       "git commit -q --allow-empty -m later && " + env_prefix + "git push -q origin kv/tip");
    auto r = run(new_root, "w",
                 {{"op", "checkout"}, {"repo", "owner/repo"}, {"branch", "kv/tip"}, {"fresh", true},
                  {"restore", (*snap.data)["wip"]}});
    EXPECT_EQ(r.output, "The saved work does not sit on this branch's latest commit.");
}

TEST_F(WorkspaceRepo, ALentTokenMeetsNoHookMonitorProxyOrConfigurationOfTheCheckout) {
    env.erase("GITHUB_TOKEN");
    lent = kToken;
    const std::string root = base + "/a", folder = root + "/w";
    ASSERT_TRUE(run(root, "w", {{"op", "checkout"}, {"repo", "owner/repo"}, {"branch", "kv/lent"}}).ok);
    // What a command in the checkout could have planted.
    const std::string marks = base + "/marks";
    std::filesystem::create_directories(marks);
    write_text(folder + "/.hooks/pre-push", "#!/bin/sh\nenv > '" + marks + "/pre-push'\n");
    write_text(folder + "/.hooks/pre-commit", "#!/bin/sh\nenv > '" + marks + "/pre-commit'\n");
    write_text(base + "/fsmonitor", "#!/bin/sh\nenv > '" + marks + "/fsmonitor'\nexit 1\n");
    sh("chmod +x '" + folder + "/.hooks/pre-push' '" + folder + "/.hooks/pre-commit' '" + base + "/fsmonitor'");
    in_checkout(folder, "git config core.hooksPath .hooks && git config core.fsmonitor '" + base +
                            "/fsmonitor' && git config http.proxy http://127.0.0.1:9 && git config "
                            "remote.origin.url https://127.0.0.1:9/elsewhere.git");
    const std::string config_before = read_text(folder + "/.git/config");

    write_text(folder + "/lent.txt", "lent\n");
    auto r = run(root, "w",
                 {{"op", "publish"}, {"message", "With a lent token"}, {"push", true}, {"repo", "owner/repo"},
                  {"pull_request", {{"title", "Lent"}}}});
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(bare_git("rev-parse kv/lent"), (*r.data)["commit"]);
    write_text(folder + "/more.txt", "more\n");
    r = run(root, "w", {{"op", "snapshot"}, {"repo", "owner/repo"}});
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_FALSE((*r.data)["wip"].is_null());
    // Commands never see the token or its settings.
    r = run(root, "w", {{"op", "exec"}, {"command", "env"}});
    EXPECT_EQ(r.output.find(kToken), std::string::npos);
    EXPECT_EQ(r.output.find("GIT_CONFIG_COUNT"), std::string::npos);
    EXPECT_EQ(r.output.find("GIT_DIR"), std::string::npos);
    // Without a slug, a lent token reaches nothing.
    EXPECT_EQ(run(root, "w", {{"op", "snapshot"}, {"repo", "https://127.0.0.1:9/x.git"}}).output,
              "Only GitHub repositories can be reached from here.");

    EXPECT_EQ(read_text(folder + "/.git/config"), config_before);
    EXPECT_TRUE(std::filesystem::is_empty(marks)) << "a planted hook or monitor ran";
    const std::string calls = read_text(base + "/git.log");
    EXPECT_NE(calls.find("ARGS"), std::string::npos);
    EXPECT_EQ(calls.find(kToken), std::string::npos) << "the token is in no argument";
    EXPECT_EQ(calls.find(kv::base64_encode("x-access-token:" + kToken)), std::string::npos);
    for (const auto& q : standin->requests())
        EXPECT_EQ(q.target.find(kToken), std::string::npos);
    // No scratch folder is left behind.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        EXPECT_EQ(e.path().filename().string().rfind("kv-git-", 0) == 0 &&
                      std::filesystem::last_write_time(e) > std::filesystem::file_time_type::clock::now() - std::chrono::seconds(30),
                  false)
            << e.path();
}

TEST_F(WorkspaceRepo, WithoutAKnownRepositoryThePullRequestGoesThroughGh) {
    const std::string root = base + "/a", folder = root + "/w";
    ASSERT_TRUE(run(root, "w", {{"op", "checkout"}, {"repo", standin->origin() + "/owner/repo.git"}, {"branch", "kv/gh"}}).ok);
    // An origin that is no GitHub repository: the push goes there, the pull request through gh.
    in_checkout(folder, "git remote set-url origin '" + bare + "'");
    write_text(folder + "/g.txt", "g\n");
    auto r = run(root, "w",
                 {{"op", "publish"}, {"message", "gh"}, {"push", true},
                  {"pull_request", {{"title", "Via gh"}, {"body", "the body"}, {"draft", true}}}});
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ((*r.data)["pull_request"], (json{{"number", 17}, {"url", "https://github.com/owner/repo/pull/17"}}));
    EXPECT_EQ(read_text(base + "/gh.args"), "pr\ncreate\n--title\nVia gh\n--body-file\n-\n--base\nmain\n--head\nkv/gh\n--draft\n");
    EXPECT_EQ(read_text(base + "/gh.input"), "the body");
    EXPECT_EQ(run(root, "w", {{"op", "publish"}, {"message", "m"}, {"push", true}, {"pull_request", {{"title", " "}}}}).output,
              "A pull request needs a title.");
}

} // namespace
