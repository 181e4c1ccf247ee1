#include "workspace/git.h"

#include "kv/base64.h"
#include "workspace/text.h"

#include <cstdlib>

namespace kv::bridge::ws {

const std::vector<std::string>& git_repository_variables() {
    static const std::vector<std::string> names{
        "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
        "GIT_OBJECT_DIRECTORY", "GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE", "GIT_GRAFT_FILE",
        "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_PREFIX",
        "GIT_INTERNAL_SUPER_PREFIX", "GIT_SHALLOW_FILE", "GIT_COMMON_DIR"};
    return names;
}

namespace {

int config_count(const Env& env) {
    auto v = env_value(env, "GIT_CONFIG_COUNT");
    if (!v || v->empty() || v->size() > 4)
        return 0;
    for (char c : *v)
        if (c < '0' || c > '9')
            return 0;
    return std::atoi(v->c_str());
}

void drop_config_entries(Env& env) {
    for (auto it = env.begin(); it != env.end();) {
        const std::string& k = it->first;
        if (k.rfind("GIT_CONFIG_KEY_", 0) == 0 || k.rfind("GIT_CONFIG_VALUE_", 0) == 0)
            it = env.erase(it);
        else
            ++it;
    }
}

} // namespace

Env token_variables(const Env& env, const std::string& origin, const std::string& token, bool lent) {
    Env vars;
    if (token.empty())
        return vars;
    const int n = config_count(env);
    vars["GIT_CONFIG_COUNT"] = std::to_string(n + 1);
    vars["GIT_CONFIG_KEY_" + std::to_string(n)] = "http." + origin + "/.extraheader";
    vars["GIT_CONFIG_VALUE_" + std::to_string(n)] =
        "AUTHORIZATION: basic " + kv::base64_encode("x-access-token:" + token);
    if (lent) {
        vars["GIT_CONFIG_GLOBAL"] = "/dev/null";
        vars["GIT_CONFIG_NOSYSTEM"] = "1";
    }
    return vars;
}

Env git_environment(const OpContext& ctx, bool github) {
    Env env = ctx.env;
    const bool lent = ctx.lent_token.has_value();
    // The machine's own extra settings (GIT_CONFIG_COUNT entries) stay for calls without a lent
    // token; a lent token meets none of them.
    std::optional<std::string> count = env_value(env, "GIT_CONFIG_COUNT");
    std::optional<std::string> parameters = env_value(env, "GIT_CONFIG_PARAMETERS");
    for (const auto& name : git_repository_variables())
        env.erase(name);
    if (lent) {
        drop_config_entries(env);
    } else {
        if (count)
            env["GIT_CONFIG_COUNT"] = *count;
        if (parameters)
            env["GIT_CONFIG_PARAMETERS"] = *parameters;
    }
    env.erase("SSH_ASKPASS");
    env["GIT_TERMINAL_PROMPT"] = "0";
    env["GIT_ASKPASS"] = "";
    env["SSH_ASKPASS_REQUIRE"] = "never";
    env["GIT_LITERAL_PATHSPECS"] = "1";
    if (github && !ctx.token.empty())
        for (auto& [k, v] : token_variables(env, ctx.github.origin, ctx.token, lent))
            env[k] = v;
    return env;
}

std::vector<std::string> no_hooks_options(const OpContext& ctx) {
    if (!ctx.lent_token)
        return {};
    return {"-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false"};
}

std::string git_failure(const std::vector<std::string>& args, const ProcessResult& r) {
    std::string name;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-c") {
            ++i;
            continue;
        }
        if (!args[i].empty() && args[i][0] == '-')
            continue;
        name = args[i];
        break;
    }
    std::string message = "git " + name + " failed";
    if (r.timed_out)
        message += " (timed out)";
    std::string detail = trim_text(r.err);
    if (detail.empty())
        detail = trim_text(r.out);
    return message + ": " + tail_text(detail, 2000);
}

ProcessResult git(const OpContext& ctx, GitCall call) {
    // While a token is lent, no hook or monitor the repository planted runs in this operation.
    if (ctx.lent_token) {
        auto opts = no_hooks_options(ctx);
        call.args.insert(call.args.begin(), opts.begin(), opts.end());
    }
    ProcessRequest req;
    req.program = "git";
    req.args = call.args;
    req.env = git_environment(ctx, call.github);
    for (auto& [k, v] : call.extra)
        req.env[k] = v;
    req.cwd = call.cwd.empty() ? ctx.checkout : call.cwd;
    req.limit = call.limit;
    req.stop = ctx.stop;
    req.input = call.input;
    req.keep = call.keep;
    req.keep_head = call.keep_head;
    if (call.lines)
        req.log = call.lines;
    else if (call.live && ctx.log)
        req.log = ctx.log;
    ProcessResult r = run_process(req);
    if (r.cancelled)
        throw OpFailure{"Cancelled."};
    if (!call.check)
        return r;
    bool accepted = false;
    if (r.code && !r.timed_out)
        for (int code : call.accepted)
            accepted = accepted || code == *r.code;
    if (!accepted)
        throw OpFailure{git_failure(call.args, r)};
    return r;
}

std::string git_text(const OpContext& ctx, std::vector<std::string> args) {
    return trim_text(git(ctx, GitCall{std::move(args)}).out);
}

} // namespace kv::bridge::ws
