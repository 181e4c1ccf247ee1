/*
 * Measures how deep and how wide JSON is, once on raw text and once on a parsed value. Both walks
 * keep their own stack on the heap, so hostile nesting cannot exhaust the call stack, and both
 * stop as soon as a limit is reached.
 */
#include "json_limits.h"

#include <kv/json_nesting.h>

#include <utility>
#include <vector>

namespace kv::service {

std::optional<std::string> json_limits_problem(std::string_view text, size_t max_depth, size_t max_members) {
    // One entry per open array or object: whether it is an object, and its members so far.
    std::vector<std::pair<bool, size_t>> open;
    std::optional<std::string> problem;
    kv::visit_json_structure(text, [&](char c) {
        switch (c) {
        case '[':
        case '{':
            // Tested before the push, so 64 open levels pass and the 65th opening bracket ends the
            // scan.
            if (open.size() >= max_depth) {
                problem = "The request body is nested too deeply (at most " + std::to_string(max_depth) + " levels).";
                return false;
            }
            open.emplace_back(c == '{', 0);
            break;
        case ']':
        case '}':
            // A closing bracket with no partner is ignored here; popping an empty vector would be
            // undefined.
            if (!open.empty())
                open.pop_back();
            break;
        case ':':
            // Every member of an object has exactly one colon outside strings at its level.
            if (!open.empty() && open.back().first && ++open.back().second > max_members) {
                problem = "An object in the request body has too many members (at most " +
                          std::to_string(max_members) + ").";
                return false;
            }
            break;
        default:
            break;
        }
        return true;
    });
    return problem;
}

size_t json_depth(const nlohmann::ordered_json& value, size_t stop_after) {
    size_t deepest = 0;
    // Holds pointers into `value` with the number of levels above each node, so the root starts at
    // 0.
    std::vector<std::pair<const nlohmann::ordered_json*, size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        // The result is therefore capped: a return of `stop_after` means "at least that deep".
        if (deepest >= stop_after)
            return deepest;
        for (const auto& child : *node)
            pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

} // namespace kv::service
