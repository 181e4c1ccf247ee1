// "diff" and "revert", and the change collection the coding agent's result shares.
#include "workspace/beneath.h"
#include "workspace/confine.h"
#include "workspace/git.h"
#include "workspace/ops.h"
#include "workspace/text.h"

#include "kv/utf16.h"

#include <set>

namespace kv::bridge::ws {

namespace {

constexpr std::size_t kListingKeep = 64 * 1024 * 1024; // a status listing is kept whole

struct Change {
    std::string path, status, old_path;
};

std::vector<Change> parse_status(const std::string& z) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < z.size()) {
        auto end = z.find('\0', start);
        if (end == std::string::npos)
            end = z.size();
        fields.push_back(z.substr(start, end - start));
        start = end + 1;
    }
    std::vector<Change> changes;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (f.size() < 4)
            continue;
        const char x = f[0], y = f[1];
        Change c;
        c.path = f.substr(3);
        if (x == 'R' || x == 'C') {
            c.status = "renamed";
            if (i + 1 < fields.size())
                c.old_path = fields[++i];
        } else if (x == '?' || x == 'A') {
            c.status = "added";
        } else if (x == 'D' || y == 'D') {
            c.status = "deleted";
        } else {
            c.status = "modified";
        }
        changes.push_back(std::move(c));
    }
    return changes;
}

bool in_head(const OpContext& ctx, const std::string& path) {
    GitCall call{{"cat-file", "-e", "HEAD:" + path}};
    call.accepted = {0, 1, 128};
    return git(ctx, call).code == 0;
}

std::string diff_of(const OpContext& ctx, const Change& c) {
    GitCall call;
    call.keep = kFileDiff + 1;
    call.keep_head = true;
    if (c.status == "added" && in_head(ctx, c.path)) {
        call.args = {"diff", "HEAD", "--", c.path};
    } else if (c.status == "added") {
        call.args = {"diff", "--no-index", "--", "/dev/null", c.path};
        call.accepted = {0, 1};
    } else {
        call.args = {"diff", "-M", "HEAD", "--"};
        if (!c.old_path.empty())
            call.args.push_back(c.old_path);
        call.args.push_back(c.path);
    }
    std::string text = git(ctx, call).out;
    if (kv::utf16_length(text) > kFileDiff)
        text = cut_text(text, kFileDiff) + "\n[diff truncated]";
    return text;
}

} // namespace

nlohmann::json collect_changes(const OpContext& ctx, const std::vector<std::string>& filter) {
    GitCall status{{"status", "--porcelain=v1", "-z", "--untracked-files=all"}};
    status.keep = kListingKeep;
    std::vector<Change> changes = parse_status(git(ctx, status).out);
    if (!filter.empty()) {
        std::set<std::string> keep;
        for (const auto& p : filter)
            keep.insert(confined(ctx, p, true).rel);
        std::vector<Change> kept;
        for (auto& c : changes)
            if (keep.count(c.path))
                kept.push_back(std::move(c));
        changes = std::move(kept);
    }
    if (changes.size() > kDiffFiles)
        changes.resize(kDiffFiles);
    nlohmann::json out = nlohmann::json::array();
    std::size_t budget = kDiffBudget;
    for (const auto& c : changes) {
        nlohmann::json entry{{"path", c.path}, {"status", c.status}};
        if (c.status == "renamed")
            entry["old_path"] = c.old_path;
        if (budget > 0) {
            std::string d = diff_of(ctx, c);
            const std::size_t units = kv::utf16_length(d);
            budget = units >= budget ? 0 : budget - units;
            entry["diff"] = std::move(d);
        } else {
            entry["diff"] = "[diff omitted: the change set is too large]";
        }
        out.push_back(std::move(entry));
    }
    return out;
}

namespace {

std::vector<std::string> text_list(const nlohmann::json& op, const char* name) {
    std::vector<std::string> out;
    if (!op.is_object() || !op.contains(name) || !op[name].is_array())
        return out;
    for (const auto& v : op[name])
        out.push_back(v.is_string() ? v.get<std::string>() : std::string());
    return out;
}

} // namespace

OpResult op_diff(const OpContext& ctx, const nlohmann::json& op) {
    nlohmann::json changes = collect_changes(ctx, text_list(op, "paths"));
    std::string output;
    for (const auto& c : changes)
        output += (output.empty() ? "" : "\n") + c["status"].get<std::string>() + " " + c["path"].get<std::string>();
    OpResult r;
    r.ok = true;
    r.output = output.empty() ? "No changes." : output;
    r.data = nlohmann::json{{"changes", std::move(changes)}};
    return r;
}

OpResult op_revert(const OpContext& ctx, const nlohmann::json& op) {
    const std::vector<std::string> paths = text_list(op, "paths");
    if (paths.empty())
        throw OpFailure{"paths is required."};
    // Every path is checked before anything is touched.
    std::vector<Confined> targets;
    for (const auto& p : paths) {
        Confined c = confined(ctx, p, true);
        if (c.rel.empty())
            throw OpFailure{"Name files to revert, not the whole workspace."};
        targets.push_back(std::move(c));
    }
    nlohmann::json reverted = nlohmann::json::array();
    std::string joined;
    for (const auto& c : targets) {
        if (in_head(ctx, c.rel)) {
            git(ctx, GitCall{{"checkout", "HEAD", "--", c.rel}});
        } else {
            git(ctx, GitCall{{"rm", "--cached", "-q", "--ignore-unmatch", "--", c.rel}});
            UniqueFd root = open_folder(ctx.checkout);
            if (root) {
                if (auto parent = open_parent(root.get(), c.resolved, false))
                    if (!remove_tree_at(parent->parent.get(), parent->name))
                        throw OpFailure{"Could not remove " + c.rel + "."};
            }
        }
        reverted.push_back(c.rel);
        joined += (joined.empty() ? "" : ", ") + c.rel;
    }
    OpResult r;
    r.ok = true;
    r.output = "Reverted " + joined + ".";
    r.data = nlohmann::json{{"reverted", std::move(reverted)}};
    return r;
}

} // namespace kv::bridge::ws
