#pragma once
// Bounds on JSON text from outside, checked before a parser builds anything from it: copying,
// printing and comparing a parsed value recurse once per level, so deep nesting is refused from
// the text. One pass, no recursion, nothing allocated; whether the text is valid JSON is left to
// the parser that follows.
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

namespace kv {

// Hands `visit` every character of JSON text that stands outside string literals (the quotes
// themselves excluded), in order, until it returns false. False when `visit` stopped the walk.
template <typename Visit> bool visit_json_structure(std::string_view text, Visit&& visit) {
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (!visit(c)) {
            return false;
        }
    }
    return true;
}

// The deepest nesting of arrays and objects in JSON text (a scalar is 0, "[]" is 1), or nothing
// as soon as it passes `limit`. A stray closing bracket at the top level counts for nothing.
inline std::optional<std::size_t> json_text_depth(std::string_view text,
                                                  std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    std::size_t depth = 0, deepest = 0;
    const bool within = visit_json_structure(text, [&](char c) {
        if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
            if (depth > deepest)
                deepest = depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        return true;
    });
    if (!within)
        return std::nullopt;
    return deepest;
}

// Whether JSON text nests arrays and objects at most `max_depth` deep.
inline bool json_depth_within(std::string_view text, std::size_t max_depth) {
    return json_text_depth(text, max_depth).has_value();
}

} // namespace kv
