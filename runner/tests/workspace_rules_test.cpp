// Repository and branch rules, the GitHub settings, and what a git call's environment and
// arguments carry.
#include "workspace/git.h"
#include "workspace/repo_rules.h"

#include <gtest/gtest.h>

using namespace kv::bridge;
using namespace kv::bridge::ws;

namespace {

const std::string kOrigin = "https://github.com";

TEST(WorkspaceRules, RepositoryReferencesBecomeCloneUrlsOrRefusals) {
    struct Case {
        const char* repo;
        const char* url_or_message;
    } cases[] = {
        {"owner/name", "https://github.com/owner/name.git"},
        {"owner/name.git", "https://github.com/owner/name.git"},
        {"Owner-1/Na_me.x.GIT", "https://github.com/Owner-1/Na_me.x.git"},
        {"  o/n  ", "https://github.com/o/n.git"},
        {"https://git.example.test/team/repo.git", "https://git.example.test/team/repo.git"},
        {"owner/..", "Use owner/name or an https clone URL."},
        {"owner/.", "Use owner/name or an https clone URL."},
        {"-owner/name", "Use owner/name or an https clone URL."},
        {"owner/na me", "Use owner/name or an https clone URL."},
        {"a123456789012345678901234567890123456789/n", "Use owner/name or an https clone URL."},
        {"git@github.com:owner/name.git", "Use owner/name or an https clone URL."},
        {"http://github.com/owner/name.git", "Use an https clone URL without credentials in it."},
        {"ssh://git@github.com/owner/name.git", "Use an https clone URL without credentials in it."},
        {"https://user:pass@github.com/owner/name.git", "Use an https clone URL without credentials in it."},
        {"https://token@github.com/owner/name.git", "Use an https clone URL without credentials in it."},
        {"ext::sh -c touch% /tmp/x", "Use owner/name or an https clone URL."},
    };
    for (const auto& c : cases) {
        auto r = resolve_repo(c.repo, kOrigin);
        const std::string got = std::holds_alternative<CloneUrl>(r) ? std::get<CloneUrl>(r).url : std::get<std::string>(r);
        EXPECT_EQ(got, c.url_or_message) << c.repo;
    }
    EXPECT_EQ(std::get<CloneUrl>(resolve_repo("o/n", "https://127.0.0.1:8443")).url, "https://127.0.0.1:8443/o/n.git");
}

TEST(WorkspaceRules, BranchNames) {
    for (const char* ok : {"main", "kv/fix-1", "release_2.0", " feature/x "})
        EXPECT_TRUE(valid_branch(ok)) << ok;
    for (const char* bad : {"", "-x", "a..b", "topic.lock", "dir/", "end.", "sp ace", "a:b", "a~1", "ü"})
        EXPECT_FALSE(valid_branch(bad)) << bad;
    EXPECT_FALSE(valid_branch(std::string(201, 'b')));
    EXPECT_TRUE(valid_branch(std::string(200, 'b')));
}

TEST(WorkspaceRules, RemoteUrlsAndPullRequestLinks) {
    struct Case {
        const char* url;
        const char* slug;
    } cases[] = {
        {"https://github.com/o/n.git\n", "o/n"},
        {"https://github.com/o/n/", "o/n"},
        {"git@github.com:o/n.git", "o/n"},
        {"ssh://git@github.com/o/n", "o/n"},
        {"https://gitlab.com/o/n.git", ""},
        {"https://github.com/o", ""},
    };
    for (const auto& c : cases) {
        auto s = slug_from_remote(c.url, "github.com");
        EXPECT_EQ(s ? s->text() : "", c.slug) << c.url;
    }
    auto link = find_pull_request_url("Creating pull request...\nhttps://github.com/o/n/pull/42\n");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->url, "https://github.com/o/n/pull/42");
    EXPECT_EQ(link->number, 42);
    EXPECT_FALSE(find_pull_request_url("https://github.com/o/n/pull/new/branch"));
    EXPECT_FALSE(find_pull_request_url("no link"));
}

TEST(WorkspaceRules, GithubAddressesAreHttpsOnly) {
    EXPECT_EQ(github_settings({}).origin, "https://github.com");
    EXPECT_EQ(github_settings({}).api_url, "https://api.github.com");
    auto s = github_settings({{"BRIDGE_GITHUB_ORIGIN", "https://127.0.0.1:9/"}, {"BRIDGE_GITHUB_API_URL", "https://127.0.0.1:9/api"}});
    EXPECT_EQ(s.origin, "https://127.0.0.1:9");
    EXPECT_EQ(s.api_url, "https://127.0.0.1:9/api");
    EXPECT_EQ(s.host(), "127.0.0.1:9");
    for (const char* bad : {"http://127.0.0.1:9", "https://user@host", "ftp://x", "https://", "https://a b"})
        EXPECT_EQ(github_settings({{"BRIDGE_GITHUB_ORIGIN", bad}}).origin, "https://github.com") << bad;
}

TEST(WorkspaceRules, TokenVariablesFollowTheMachinesOwnEntries) {
    auto vars = token_variables({{"GIT_CONFIG_COUNT", "2"}}, kOrigin, "tok123", false);
    EXPECT_EQ(vars["GIT_CONFIG_COUNT"], "3");
    EXPECT_EQ(vars["GIT_CONFIG_KEY_2"], "http.https://github.com/.extraheader");
    EXPECT_EQ(vars["GIT_CONFIG_VALUE_2"], "AUTHORIZATION: basic eC1hY2Nlc3MtdG9rZW46dG9rMTIz");
    EXPECT_EQ(vars.count("GIT_CONFIG_GLOBAL"), 0u);
    vars = token_variables({{"GIT_CONFIG_COUNT", "x"}}, kOrigin, "tok123", true);
    EXPECT_EQ(vars["GIT_CONFIG_COUNT"], "1");
    EXPECT_EQ(vars["GIT_CONFIG_GLOBAL"], "/dev/null");
    EXPECT_EQ(vars["GIT_CONFIG_NOSYSTEM"], "1");
    EXPECT_TRUE(token_variables({}, kOrigin, "", false).empty());
}

TEST(WorkspaceRules, GitCallsCarryNoRepositoryVariablesAndNeverPrompt) {
    OpContext ctx;
    ctx.env = {{"GIT_DIR", "/elsewhere"}, {"GIT_WORK_TREE", "/w"}, {"GIT_INDEX_FILE", "/i"},
               {"GIT_OBJECT_DIRECTORY", "/o"}, {"SSH_ASKPASS", "/usr/bin/ask"}, {"GIT_CONFIG_COUNT", "1"},
               {"GIT_CONFIG_KEY_0", "user.name"}, {"GIT_CONFIG_VALUE_0", "Me"}, {"PATH", "/usr/bin:/bin"}};
    ctx.token = "tok";
    Env env = git_environment(ctx, false);
    for (const char* gone : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "SSH_ASKPASS"})
        EXPECT_EQ(env.count(gone), 0u) << gone;
    EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0");
    EXPECT_EQ(env["GIT_ASKPASS"], "");
    EXPECT_EQ(env["SSH_ASKPASS_REQUIRE"], "never");
    EXPECT_EQ(env["GIT_LITERAL_PATHSPECS"], "1");
    EXPECT_EQ(env["GIT_CONFIG_COUNT"], "1") << "a local call carries no token";
    env = git_environment(ctx, true);
    EXPECT_EQ(env["GIT_CONFIG_COUNT"], "2");
    EXPECT_EQ(env["GIT_CONFIG_KEY_0"], "user.name");
    // A lent token meets none of the machine's extra settings.
    ctx.lent_token = "lent";
    ctx.token = "lent";
    env = git_environment(ctx, true);
    EXPECT_EQ(env["GIT_CONFIG_COUNT"], "1");
    EXPECT_EQ(env["GIT_CONFIG_KEY_0"], "http.https://github.com/.extraheader");
}

TEST(WorkspaceRules, GitFailureNamesTheSubcommand) {
    ProcessResult r;
    r.err = "  fatal: bad thing\n";
    EXPECT_EQ(git_failure({"-c", "core.hooksPath=/dev/null", "--no-pager", "push", "origin"}, r),
              "git push failed: fatal: bad thing");
    r.timed_out = true;
    r.err.clear();
    r.out = std::string(3000, 'o');
    EXPECT_EQ(git_failure({"clone"}, r), "git clone failed (timed out): " + std::string(2000, 'o'));
}

} // namespace
