#include "workspace/envelope.h"

#include "workspace/beneath.h"
#include "workspace/confine.h"
#include "workspace/machine_id.h"
#include "workspace/ops.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace kv::bridge::ws {

bool op_uses_github(const nlohmann::json& input) {
    if (!input.is_object() || !input.contains("op") || !input["op"].is_object())
        return false;
    const std::string name = text_member(input["op"], "op");
    return name == "checkout" || name == "publish" || name == "snapshot";
}

OpResult op_dispose(const OpContext& ctx, const nlohmann::json& op) {
    const std::string only = text_member(op, "only_machine");
    const std::string not_machine = text_member(op, "not_machine");
    if (!only.empty() || !not_machine.empty()) {
        const auto mine = read_machine_id(ctx.root);
        if ((!only.empty() && (!mine || *mine != only)) || (!not_machine.empty() && mine && *mine == not_machine)) {
            OpResult kept;
            kept.output = "Kept: this is not the copy that was to be removed.";
            kept.data = nlohmann::json{{"kept", true}};
            return kept;
        }
    }
    UniqueFd root = open_folder(ctx.root);
    if (root && !remove_tree_at(root.get(), ctx.id))
        throw OpFailure{"Could not remove the workspace folder."};
    OpResult r;
    r.ok = true;
    r.output = "Workspace removed.";
    return r;
}

namespace {

OpResult dispatch(OpContext& ctx, const std::string& name, const nlohmann::json& op) {
    if (name == "checkout")
        return op_checkout(ctx, op);
    if (name == "dispose")
        return op_dispose(ctx, op);
    struct stat st {};
    if (::stat((ctx.folder + "/.git").c_str(), &st) != 0)
        throw OpFailure{"This workspace has no checkout on this machine. Open it again."};
    char buffer[PATH_MAX];
    if (!::realpath(ctx.folder.c_str(), buffer))
        throw OpFailure{"This workspace has no checkout on this machine. Open it again."};
    ctx.checkout = buffer;
    if (name == "list")
        return op_list(ctx, op);
    if (name == "read")
        return op_read(ctx, op);
    if (name == "write")
        return op_write(ctx, op);
    if (name == "edit")
        return op_edit(ctx, op);
    if (name == "search")
        return op_search(ctx, op);
    if (name == "exec")
        return op_exec(ctx, op);
    if (name == "agent")
        return op_agent(ctx, op);
    if (name == "diff")
        return op_diff(ctx, op);
    if (name == "revert")
        return op_revert(ctx, op);
    if (name == "publish")
        return op_publish(ctx, op);
    if (name == "snapshot")
        return op_snapshot(ctx, op);
    throw OpFailure{"Unknown workspace op."};
}

} // namespace

OpResult run_workspace_op(const WorkspaceRequest& request) {
    OpContext ctx;
    try {
        ctx.root = request.root;
        while (ctx.root.size() > 1 && ctx.root.back() == '/')
            ctx.root.pop_back();
        ctx.env = request.env;
        ctx.env.erase("KESTRELVANE_TOKEN");
        ctx.stop = request.stop;
        ctx.log = request.log;
        ctx.agent = request.agent;
        ctx.github = github_settings(request.env);
        ctx.email = bot_email(request.env);
        if (request.lent_token && !request.lent_token->empty()) {
            ctx.lent_token = request.lent_token;
            ctx.token = *request.lent_token;
            // A borrowed token never reaches commands or the repository's code.
            ctx.env.erase("GITHUB_TOKEN");
            ctx.env.erase("GH_TOKEN");
        } else {
            ctx.token = env_value(request.env, "GITHUB_TOKEN").value_or("");
            if (ctx.token.empty())
                ctx.token = env_value(request.env, "GH_TOKEN").value_or("");
        }
        const nlohmann::json& input = request.input;
        if (!input.is_object() || !input.contains("op") || !input["op"].is_object())
            throw OpFailure{"The op is missing."};
        const std::string id = text_member(input, "workspace_id");
        if (!valid_workspace_id(id))
            throw OpFailure{"The workspace id is not valid."};
        ctx.id = id;
        ctx.folder = ctx.root + "/" + id;
        const nlohmann::json& op = input["op"];
        return dispatch(ctx, text_member(op, "op"), op);
    } catch (const OpFailure& f) {
        OpResult r;
        r.output = f.message;
        return r;
    } catch (const std::exception& e) {
        OpResult r;
        r.output = ctx.stopped() ? "Cancelled." : std::string("The op failed: ") + e.what();
        return r;
    }
}

} // namespace kv::bridge::ws
