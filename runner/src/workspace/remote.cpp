/*
 * Runs git pushes and fetches in one of two ways, chosen by whether the context holds a lent
 * token. Without one, git works in the checkout and talks to "origin". With one, a
 * ScratchRepository is created for the call, its run() adds fixed options and environment, and
 * object variables connect it to the checkout's object store. Its destructor deletes the folder,
 * so results such as FETCH_HEAD have to be read while it still exists.
 */
#include "workspace/remote.h"

#include "workspace/beneath.h"
#include "workspace/git.h"
#include "workspace/text.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace kv::bridge::ws {

// Options given with "-c" win over configuration files, and they must precede the subcommand.
// Transports other than https are refused, hooks are looked up where there are none, and the empty
// credential.helper clears the list of helpers.
std::vector<std::string> scratch_options() {
    return {"-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false", "-c", "protocol.allow=never",
            "-c", "protocol.https.allow=always", "-c", "credential.helper=", "-c", "http.sslVerify=true"};
}

Slug require_slug(const OpContext&, const std::optional<Slug>& slug) {
    if (!slug)
        throw OpFailure{"Only GitHub repositories can be reached from here."};
    return *slug;
}

namespace {

// A relative TMPDIR is ignored, since it would name different folders depending on the working
// directory.
std::string temp_folder_root(const Env& env) {
    auto tmp = env_value(env, "TMPDIR").value_or("");
    if (tmp.empty() || tmp.front() != '/')
        tmp = "/tmp";
    return tmp;
}

// A fresh bare repository for one call, removed whatever happens.
class ScratchRepository {
public:
    explicit ScratchRepository(const OpContext& ctx) : m_ctx(ctx) {
        m_objects = ctx.checkout + "/.git/objects";
        // The alternates variable is a list: a separator in the path would name other folders.
        if (m_objects.find(':') != std::string::npos)
            throw OpFailure{"The workspace folder's path cannot be used with GitHub."};
        // mkdtemp replaces the X's in place, so the pattern holds the real folder name afterwards.
        std::string pattern = temp_folder_root(ctx.env) + "/kv-git-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw OpFailure{"Could not create a temporary folder."};
        m_path = pattern;
        // The destructor does not run when a constructor throws, so the folder has to be removed
        // here.
        try {
            // The empty template keeps git from copying template files, hooks among them, into the
            // new repository. This call does not go through run(), so it sets the configuration
            // variables itself.
            GitCall init{{"init", "-q", "--bare", "--template=", m_path}};
            init.cwd = m_path;
            init.extra = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
            git(ctx, init);
        } catch (...) {
            remove();
            throw;
        }
    }
    ~ScratchRepository() { remove(); }
    ScratchRepository(const ScratchRepository&) = delete;
    ScratchRepository& operator=(const ScratchRepository&) = delete;

    const std::string& path() const { return m_path; }
    const std::string& objects() const { return m_objects; }

    // A call in the scratch repository: safe options first, the token variables, GIT_DIR.
    ProcessResult run(std::vector<std::string> args, Env extra, bool reaches_github, bool live = false) const {
        GitCall call;
        call.args = scratch_options();
        call.args.insert(call.args.end(), args.begin(), args.end());
        call.github = reaches_github;
        // Local calls get the fixed configuration too, never what the user's files hold.
        extra.emplace("GIT_CONFIG_GLOBAL", "/dev/null");
        extra.emplace("GIT_CONFIG_NOSYSTEM", "1");
        call.live = live;
        call.cwd = m_path;
        // emplace above keeps a value the caller passed; this assignment overrides one, so the
        // call cannot end up in another repository.
        extra["GIT_DIR"] = m_path;
        call.extra = std::move(extra);
        return git(m_ctx, call);
    }

private:
    // Opens the parent folder and removes the tree by its name in there. If the parent cannot be
    // opened, the folder stays and nothing is reported.
    void remove() {
        const auto slash = m_path.rfind('/');
        UniqueFd parent = open_folder(m_path.substr(0, slash));
        if (parent)
            remove_tree_at(parent.get(), m_path.substr(slash + 1));
    }
    const OpContext& m_ctx;
    std::string m_path, m_objects;
};

std::string github_url(const OpContext& ctx, const Slug& slug) { return ctx.github.origin + "/" + slug.text() + ".git"; }

} // namespace

void push_refspecs(const OpContext& ctx, const std::optional<Slug>& slug, const std::vector<std::string>& refspecs) {
    if (!ctx.lent_token) {
        GitCall call;
        call.args = {"push", "origin"};
        call.args.insert(call.args.end(), refspecs.begin(), refspecs.end());
        call.github = true;
        call.live = true;
        git(ctx, call);
        return;
    }
    // Checked before the scratch folder is made. The slug is needed because the URL is built from
    // it and not read from the checkout's "origin".
    const Slug s = require_slug(ctx, slug);
    ScratchRepository scratch(ctx);
    std::vector<std::string> args{"push", github_url(ctx, s)};
    args.insert(args.end(), refspecs.begin(), refspecs.end());
    // As an alternate, the checkout's store is there for reading: git finds the commits to push
    // without copying them. The scratch repository has no branches, so the source of a refspec has
    // to be a commit id, as op_publish passes.
    scratch.run(args, {{"GIT_ALTERNATE_OBJECT_DIRECTORIES", scratch.objects()}}, true, true);
}

std::string fetch_ref(const OpContext& ctx, const std::optional<Slug>& slug, const std::string& ref,
                      const std::optional<std::string>& known) {
    if (!ctx.lent_token) {
        GitCall call{{"fetch", "-q", "origin", ref}};
        call.github = true;
        git(ctx, call);
        return git_text(ctx, {"rev-parse", "FETCH_HEAD"});
    }
    const Slug s = require_slug(ctx, slug);
    ScratchRepository scratch(ctx);
    // Unlike in a push, the checkout's store is the main object directory here. Fetched objects
    // are written straight into it and outlast the scratch repository.
    const Env objects{{"GIT_OBJECT_DIRECTORY", scratch.objects()}};
    // A fetch tells the server what it has by its refs, and a new repository has none. This ref
    // announces the known commit, so its history is not sent again. An id that is not 40
    // characters long is skipped, which costs a larger download at most.
    if (known && known->size() == 40)
        scratch.run({"update-ref", "refs/heads/have", *known}, objects, false);
    scratch.run({"fetch", "-q", github_url(ctx, s), ref}, objects, true);
    // FETCH_HEAD lies in the scratch GIT_DIR, not in the checkout, so it is read through the same
    // repository.
    return trim_text(scratch.run({"rev-parse", "FETCH_HEAD"}, objects, false).out);
}

} // namespace kv::bridge::ws
