// "publish": commit on the workspace's own branch, push it and optionally open a pull request.
#include "workspace/confine.h"
#include "workspace/git.h"
#include "workspace/github_api.h"
#include "workspace/ops.h"
#include "workspace/remote.h"
#include "workspace/repo_rules.h"
#include "workspace/text.h"

namespace kv::bridge::ws {

namespace {

// The pull request fields after trimming and cutting; pull_request_ask does not return one with an
// empty title.
struct PullRequestAsk {
    std::string title, body;
    bool draft = false;
};

// Runs before op_publish touches git, so a missing title fails the operation with nothing staged,
// committed or pushed.
PullRequestAsk pull_request_ask(const nlohmann::json& pr) {
    PullRequestAsk ask;
    ask.title = cut_text(trim_text(text_member(pr, "title")), 250);
    ask.body = cut_text(text_member(pr, "body"), 60'000);
    ask.draft = true_member(pr, "draft");
    if (ask.title.empty())
        throw OpFailure{"A pull request needs a title."};
    return ask;
}

// Uses the REST API when there is a token and a slug, and the gh program otherwise. A refusal by
// the API throws and does not fall back to gh. The branch has to be on the remote already, as it
// is named as the head.
PullRequestLink open_pull_request(const OpContext& ctx, const std::optional<Slug>& slug, const PullRequestAsk& ask,
                                  const std::string& branch, const std::string& base) {
    if (!ctx.token.empty() && slug) {
        nlohmann::json body{
            {"title", ask.title}, {"body", ask.body}, {"head", branch}, {"base", base}, {"draft", ask.draft}};
        HttpAnswer a = github_post(ctx.github.api_url, "/repos/" + slug->text() + "/pulls", ctx.token, body, ctx.env,
                                   std::chrono::seconds(30));
        // Types are checked before get(), which throws a JSON exception on a mismatch instead of
        // an OpFailure with a readable message.
        if (a.status >= 200 && a.status < 300 && a.body.is_object() && a.body.contains("number") &&
            a.body["number"].is_number_integer() && a.body.contains("html_url") && a.body["html_url"].is_string())
            return PullRequestLink{a.body["html_url"].get<std::string>(), a.body["number"].get<long long>()};
        std::string message = "no response";
        if (a.body.is_object() && a.body.contains("message") && a.body["message"].is_string())
            message = cut_text(a.body["message"].get<std::string>(), 2000);
        throw OpFailure{"GitHub refused the pull request: " + message};
    }
    ProcessRequest req;
    req.program = "gh";
    // "--body-file -" makes gh read the body from standard input, which keeps a long text off the
    // command line.
    req.args = {"pr", "create", "--title", ask.title, "--body-file", "-", "--base", base, "--head", branch};
    if (ask.draft)
        req.args.push_back("--draft");
    req.input = ask.body;
    req.cwd = ctx.checkout;
    req.env = ctx.env;
    req.limit = std::chrono::seconds(60);
    req.stop = ctx.stop;
    ProcessResult p = run_process(req);
    // Comes first, as a cancelled run has usually printed no link and would otherwise be reported
    // as a sign-in problem.
    if (p.cancelled)
        throw OpFailure{"Cancelled."};
    // Success is judged by a pull request link in the output, not by the exit code.
    if (auto link = find_pull_request_url(p.out))
        return *link;
    throw OpFailure{"Could not open a pull request. Sign in with gh or set GITHUB_TOKEN for the bridge. " +
                    tail_text(trim_text(p.err), 800)};
}

} // namespace

// Checks come first, then staging, commit, push, tracking and the pull request. Steps are not
// undone: if the pull request fails, the commit and the push remain. Without "push" a
// "pull_request" member is ignored.
OpResult op_publish(const OpContext& ctx, const nlohmann::json& op) {
    const std::string message = trim_text(text_member(op, "message"));
    if (message.empty())
        throw OpFailure{"A commit message is required."};
    const bool push = true_member(op, "push");
    std::optional<PullRequestAsk> ask;
    if (push && op.contains("pull_request") && op["pull_request"].is_object())
        ask = pull_request_ask(op["pull_request"]);

    const std::string wanted = trim_text(text_member(op, "branch"));
    const std::string current = git_text(ctx, {"rev-parse", "--abbrev-ref", "HEAD"});
    GitCall saved_call{{"config", "--get", "kestrelvane.base"}};
    // git config --get exits with 1 when the key is not set. Accepting that gives an empty text,
    // meaning that no base branch was saved.
    saved_call.accepted = {0, 1};
    const std::string saved = trim_text(git(ctx, saved_call).out);
    if (!wanted.empty() && wanted != current)
        throw OpFailure{"The checkout is on " + current + ", not the workspace branch " + wanted +
                        ". Switch back with git checkout " + wanted + " first."};
    // rev-parse prints "HEAD" for a detached checkout, where a commit would belong to no branch.
    // With a saved base of "main", a checkout on "main" is refused as well.
    if (current == "HEAD" || (!saved.empty() && current == saved))
        throw OpFailure{"Refusing to commit on " + current + ". Work on the workspace branch."};

    // After "--" git takes the rest as paths, even a name that starts with a dash.
    std::vector<std::string> add{"add", "-A", "--"};
    std::vector<std::string> paths;
    if (op.contains("paths") && op["paths"].is_array())
        for (const auto& p : op["paths"])
            paths.push_back(p.is_string() ? p.get<std::string>() : std::string());
    if (paths.empty()) {
        add.push_back(".");
    } else {
        // The whole list goes through confined() before git add runs, so a path that makes it
        // throw leaves the index as it was.
        std::vector<std::string> rels;
        for (const auto& p : paths)
            rels.push_back(confined(ctx, p, true).rel);
        // git rejects an empty pathspec, so an empty relative path is passed as ".".
        for (auto& r : rels)
            add.push_back(r.empty() ? "." : r);
    }
    git(ctx, GitCall{add});
    // diff --quiet answers through its exit code: 1 for differences, 0 for none. It looks at the
    // whole index, so changes staged earlier count too, and the commit below takes them along.
    GitCall staged_call{{"diff", "--cached", "--quiet"}};
    staged_call.accepted = {0, 1};
    const bool staged = git(ctx, staged_call).code == 1;
    // With "push" set an unchanged index is fine: the commits the branch already has are pushed.
    if (!push && !staged)
        throw OpFailure{"There are no changes to commit."};

    if (staged) {
        // The bot identity is passed for this one commit when no user.email is configured, and is
        // not written to the configuration. The "-c" options have to stand before "commit", since
        // they belong to git itself.
        GitCall email{{"config", "--get", "user.email"}};
        email.accepted = {0, 1};
        std::vector<std::string> args;
        if (trim_text(git(ctx, email).out).empty())
            args.insert(args.end(), {"-c", "user.name=Kestrelvane bot", "-c", "user.email=" + ctx.email});
        args.insert(args.end(), {"commit", "-q", "-m", message});
        git(ctx, GitCall{args});
    }
    // Read after the commit step, so it is the new commit or, when nothing was staged, the
    // existing one. The push below sends exactly this id, even if the branch moves meanwhile.
    const std::string commit = git_text(ctx, {"rev-parse", "HEAD"});
    const std::string branch = git_text(ctx, {"rev-parse", "--abbrev-ref", "HEAD"});
    const std::string base = saved.empty() ? "main" : saved;
    OpResult r;
    r.ok = true;
    if (!push) {
        r.output = "Committed " + commit.substr(0, 12) + " on " + branch + ".";
        r.data = nlohmann::json{{"commit", commit}, {"branch", branch}, {"pushed", false}};
        return r;
    }
    ctx.log_system("Pushing " + branch);
    std::optional<Slug> slug = parse_slug(trim_text(text_member(op, "repo")));
    if (!slug) {
        GitCall remote{{"remote", "get-url", "origin"}};
        // Exit codes 2 and 128 cover a checkout without a usable origin. The slug may then stay
        // empty, which a push with the machine's own credentials does not need.
        remote.accepted = {0, 2, 128};
        slug = slug_from_remote(git(ctx, remote).out, ctx.github.host());
    }
    // The source is a commit id, from which git cannot tell whether a branch or a tag is meant, so
    // the target is spelled out in full.
    push_refspecs(ctx, slug, {commit + ":refs/heads/" + branch});
    // The push has already succeeded here, so a failure to record it is logged and the operation
    // still counts as done.
    try {
        // A push from the scratch repository does not move this checkout's remote-tracking ref, so
        // it is set by hand.
        git(ctx, GitCall{{"update-ref", "refs/remotes/origin/" + branch, commit}});
        // A push with a lent token went around the checkout's configuration, and leaves it as
        // it was, byte for byte.
        if (!ctx.lent_token) {
            git(ctx, GitCall{{"config", "branch." + branch + ".remote", "origin"}});
            git(ctx, GitCall{{"config", "branch." + branch + ".merge", "refs/heads/" + branch}});
        }
    } catch (const OpFailure& f) {
        // A cancel is recognised by its text alone, so this string must match the one thrown.
        if (f.message == "Cancelled.")
            throw;
        ctx.log_system("Pushed, but could not record upstream tracking.");
    }
    r.output = "Committed " + commit.substr(0, 12) + " and pushed " + branch + ".";
    r.data = nlohmann::json{{"commit", commit}, {"branch", branch}, {"pushed", true}};
    if (ask) {
        const PullRequestLink link = open_pull_request(ctx, slug, *ask, branch, base);
        (*r.data)["pull_request"] = {{"number", link.number}, {"url", link.url}};
        r.output += " Opened pull request #" + std::to_string(link.number) + ": " + link.url;
    }
    return r;
}

} // namespace kv::bridge::ws
