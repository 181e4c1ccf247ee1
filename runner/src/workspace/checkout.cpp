// "checkout": clone the repository when the folder has none, put the workspace on its branch
// and, for a move, restore the saved work pushed by the old computer.
#include "workspace/beneath.h"
#include "workspace/git.h"
#include "workspace/machine_id.h"
#include "workspace/ops.h"
#include "workspace/remote.h"
#include "workspace/repo_rules.h"
#include "workspace/text.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace kv::bridge::ws {

namespace {

bool hex40(const std::string& s, bool lower_only) {
    if (s.size() != 40)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lower_only && c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Deletes the workspace folder, never following a link inside it.
void delete_folder(const OpContext& ctx) {
    UniqueFd root = open_folder(ctx.root);
    if (root && !remove_tree_at(root.get(), ctx.id))
        throw OpFailure{"Could not remove the old workspace folder."};
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string real_path(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

std::string short_id(const std::string& commit) { return commit.substr(0, 12); }

void restore_saved_work(const OpContext& ctx, const std::optional<Slug>& slug, const std::string& restore) {
    if (!hex40(restore, true))
        throw OpFailure{"The snapshot to restore is not valid."};
    const std::string head = git_text(ctx, {"rev-parse", "HEAD"});
    const std::string ref = "refs/heads/kestrelvane-wip/" + ctx.id;
    const std::string fetched = fetch_ref(ctx, slug, ref, head);
    if (fetched != restore)
        throw OpFailure{"The saved work changed since this move started."};
    GitCall parent{{"rev-parse", restore + "^"}};
    parent.accepted = {0, 128};
    if (trim_text(git(ctx, parent).out) != head)
        throw OpFailure{"The saved work does not sit on this branch's latest commit."};
    git(ctx, GitCall{{"read-tree", "-u", "-m", "HEAD", restore}});
    git(ctx, GitCall{{"reset", "-q"}});
    try {
        push_refspecs(ctx, slug, {":" + ref});
    } catch (const OpFailure&) {
        ctx.log_system("Restored, but could not remove the saved-work branch.");
    }
}

} // namespace

OpResult op_checkout(OpContext& ctx, const nlohmann::json& op) {
    const std::string repo = trim_text(text_member(op, "repo"));
    auto resolved = resolve_repo(repo, ctx.github.origin);
    if (auto* refusal = std::get_if<std::string>(&resolved))
        throw OpFailure{*refusal};
    const CloneUrl clone = std::get<CloneUrl>(resolved);
    const std::string branch = trim_text(text_member(op, "branch"));
    if (!valid_branch(branch))
        throw OpFailure{kBadBranch};
    const std::string base = trim_text(text_member(op, "base"));
    if (!base.empty() && !valid_branch(base))
        throw OpFailure{kBadBranch};
    const bool fresh = true_member(op, "fresh");
    const std::string restore = text_member(op, "restore");
    if (!restore.empty() && !fresh)
        throw OpFailure{"Saved work can only be restored into a fresh checkout."};
    const std::string not_machine = text_member(op, "not_machine");
    if (!not_machine.empty()) {
        auto mine = machine_id(ctx.root);
        if (mine && *mine == not_machine) {
            OpResult r;
            r.output = "This is the machine the workspace is already on. Choose a different one.";
            r.data = nlohmann::json{{"same_machine", true}};
            return r;
        }
    }
    if (fresh)
        delete_folder(ctx);

    if (!exists(ctx.folder + "/.git")) {
        delete_folder(ctx);
        std::error_code ec;
        std::filesystem::create_directories(ctx.root, ec);
        ctx.log_system("Cloning " + repo);
        GitCall call;
        call.args = {"clone", "--no-recurse-submodules"};
        if (!base.empty()) {
            call.args.push_back("--branch");
            call.args.push_back(base);
        }
        call.args.insert(call.args.end(), {"--", clone.url, ctx.folder});
        call.github = true;
        call.live = true;
        call.limit = std::chrono::seconds(900);
        call.cwd = real_path(ctx.root);
        call.check = false;
        std::optional<ProcessResult> cloned;
        try {
            cloned = git(ctx, call);
        } catch (const OpFailure&) {
            // cancelled
        }
        if (!cloned || cloned->code != 0 || cloned->timed_out) {
            try {
                delete_folder(ctx); // a failed clone leaves no folder behind
            } catch (const OpFailure&) {
            }
            if (!cloned)
                throw OpFailure{"Cancelled."};
            throw OpFailure{"Could not clone " + repo + ": " + tail_text(trim_text(cloned->err), 1500)};
        }
    }
    ctx.checkout = real_path(ctx.folder);

    const std::string current = git_text(ctx, {"rev-parse", "--abbrev-ref", "HEAD"});
    GitCall saved_call{{"config", "--get", "kestrelvane.base"}};
    saved_call.accepted = {0, 1};
    const std::string saved = trim_text(git(ctx, saved_call).out);
    std::string start = base;
    if (start.empty() && current == branch && !saved.empty())
        start = saved;
    if (start.empty())
        start = current;
    git(ctx, GitCall{{"config", "kestrelvane.base", start}});

    if (current != branch) {
        GitCall local{{"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}};
        local.accepted = {0, 1};
        GitCall remote{{"rev-parse", "--verify", "--quiet", "refs/remotes/origin/" + branch}};
        remote.accepted = {0, 1};
        if (git(ctx, local).code == 0)
            git(ctx, GitCall{{"checkout", "-q", branch}});
        else if (git(ctx, remote).code == 0)
            git(ctx, GitCall{{"checkout", "-q", "-b", branch, "origin/" + branch}});
        else
            git(ctx, GitCall{{"checkout", "-q", "-b", branch}});
    }
    if (!restore.empty())
        restore_saved_work(ctx, clone.slug, restore);
    const std::string head = git_text(ctx, {"rev-parse", "HEAD"});
    OpResult r;
    r.ok = true;
    r.output = "Checked out " + repo + " on " + branch + " at " + short_id(head) +
               (restore.empty() ? "" : " with its uncommitted work") + ".";
    r.data = nlohmann::json{{"branch", branch}, {"base", start}, {"head", head}};
    return r;
}

} // namespace kv::bridge::ws
