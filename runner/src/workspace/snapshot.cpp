// "snapshot": push the branch and, when the checkout holds uncommitted work, a commit of it on
// the workspace's saved-work branch, so another computer can rebuild the workspace exactly.
#include "workspace/beneath.h"
#include "workspace/git.h"
#include "workspace/machine_id.h"
#include "workspace/ops.h"
#include "workspace/remote.h"
#include "workspace/repo_rules.h"
#include "workspace/text.h"

#include <cstdlib>
#include <set>

namespace kv::bridge::ws {

namespace {

constexpr std::size_t kListingKeep = 64 * 1024 * 1024;

// A temporary folder removed whatever happens.
class TempFolder {
public:
    TempFolder(const Env& env, const char* prefix) {
        // A relative TMPDIR is passed over like an empty one: the path goes to git, which may run
        // in another folder, and the destructor needs a slash to split at.
        std::string tmp = env_value(env, "TMPDIR").value_or("");
        if (tmp.empty() || tmp.front() != '/')
            tmp = "/tmp";
        std::string pattern = tmp + "/" + prefix + "XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw OpFailure{"Could not create a temporary folder."};
        m_path = pattern;
    }
    // Removal goes through the parent's descriptor: /tmp/kv-snap-Ab12Cd splits into /tmp and
    // kv-snap-Ab12Cd. If the parent cannot be opened, the folder is left behind.
    ~TempFolder() {
        const auto slash = m_path.rfind('/');
        UniqueFd parent = open_folder(m_path.substr(0, slash));
        if (parent)
            remove_tree_at(parent.get(), m_path.substr(slash + 1));
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Paths that are gitlinks in `after` but were none in `before`.
std::vector<std::string> new_gitlinks(const OpContext& ctx, const std::string& before, const std::string& after) {
    GitCall call{{"diff-tree", "-r", "-z", "--raw", "--no-renames", before, after}};
    call.keep = kListingKeep;
    const std::string out = git(ctx, call).out;
    std::vector<std::string> fields;
    for (std::size_t start = 0; start < out.size();) {
        auto end = out.find('\0', start);
        if (end == std::string::npos)
            end = out.size();
        fields.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> found;
    for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
        const std::string& meta = fields[i];
        if (meta.empty() || meta[0] != ':')
            continue;
        // Taking the path here keeps a file name that starts with ':' from being read as a record.
        // In ":000000 160000 …" the old mode starts at 1 and the new one at 8, so an added nested
        // repository is found; a submodule that moved to another commit has 160000 on both sides
        // and is not.
        const std::string path = fields[++i];
        // ":<old mode> <new mode> <old id> <new id> <status>"
        if (meta.size() >= 15 && meta.compare(8, 6, "160000") == 0 && meta.compare(1, 6, "160000") != 0)
            found.push_back(path);
    }
    return found;
}

} // namespace

OpResult op_snapshot(const OpContext& ctx, const nlohmann::json& op) {
    const std::string wanted = trim_text(text_member(op, "branch"));
    const std::string current = git_text(ctx, {"rev-parse", "--abbrev-ref", "HEAD"});
    if (!wanted.empty() && wanted != current)
        throw OpFailure{"The checkout is on " + current + ", not the workspace branch " + wanted + ". Switch back first."};
    // rev-parse prints plain HEAD when the checkout is detached. If another branch was asked for,
    // the check above has already refused that case.
    if (current == "HEAD")
        throw OpFailure{"The checkout is not on a branch."};
    if (!valid_branch(current))
        throw OpFailure{kBadBranch};
    // The id is read once: it becomes both the parent of the saved work and the pushed branch tip,
    // even if the branch moves meanwhile.
    const std::string head = git_text(ctx, {"rev-parse", "HEAD"});

    std::optional<std::string> wip;
    {
        TempFolder temp(ctx.env, "kv-snap-");
        // git works on an index of its own here, so what the user has staged stays as it is.
        const Env index{{"GIT_INDEX_FILE", temp.path() + "/index"}};
        auto in_temp = [&](std::vector<std::string> args) {
            GitCall call{std::move(args)};
            call.extra = index;
            return trim_text(git(ctx, call).out);
        };
        // Starting from HEAD keeps tracked files that an ignore rule matches; with an empty index,
        // `add -A` would leave them out.
        in_temp({"read-tree", "HEAD"});
        in_temp({"add", "-A", "--", "."});
        const std::string tree = in_temp({"write-tree"});
        const std::string head_tree = git_text(ctx, {"rev-parse", "HEAD^{tree}"});
        // A gitlink records a commit id but none of the nested files, so that work would be
        // missing on the other computer.
        const auto nested = new_gitlinks(ctx, head_tree, tree);
        if (!nested.empty()) {
            std::string names;
            for (std::size_t i = 0; i < nested.size() && i < 5; ++i)
                names += (i ? ", " : "") + nested[i];
            throw OpFailure{"Commit, remove or ignore these nested repositories before moving: " + names + "."};
        }
        // Tree ids depend on content alone, so equal ids mean there is nothing to save and `wip`
        // stays empty.
        if (tree != head_tree) {
            // commit-tree writes a commit without moving HEAD or the branch; the identity in the
            // environment spares it the user's git configuration.
            GitCall commit{{"commit-tree", tree, "-p", head, "-m", "Kestrelvane workspace snapshot"}};
            commit.extra = {{"GIT_AUTHOR_NAME", "Kestrelvane"},
                            {"GIT_AUTHOR_EMAIL", ctx.email},
                            {"GIT_COMMITTER_NAME", "Kestrelvane"},
                            {"GIT_COMMITTER_EMAIL", ctx.email}};
            wip = trim_text(git(ctx, commit).out);
        }
    }
    // No plus here: the branch may only move forward. The saved-work ref has one, because a new
    // snapshot replaces the last and need not descend from it.
    std::vector<std::string> refspecs{head + ":refs/heads/" + current};
    if (wip)
        refspecs.push_back("+" + *wip + ":refs/heads/kestrelvane-wip/" + ctx.id);
    push_refspecs(ctx, parse_slug(trim_text(text_member(op, "repo"))), refspecs);
    const auto machine = machine_id(ctx.root);
    OpResult r;
    r.ok = true;
    r.output = "Saved " + current + " at " + head.substr(0, 12) + (wip ? " with uncommitted work" : "") + ".";
    r.data = nlohmann::json{{"branch", current},
                            {"head", head},
                            {"wip", wip ? nlohmann::json(*wip) : nlohmann::json()},
                            {"machine", machine ? nlohmann::json(*machine) : nlohmann::json()}};
    return r;
}

} // namespace kv::bridge::ws
