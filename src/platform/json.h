#pragma once
// The host's JSON value, and reading JSON text from outside (page messages, service answers)
// within bounds on size and nesting.
//
// Members keep their order (IndexedMap), so what the host passes on reads as it came. Parsing
// itself does not recurse, but writing, copying and comparing values do: a value nested deeper
// than `max_depth` is refused from its text, before anything is built from it.

#include "platform/indexed_map.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace kv::platform {

using Json = nlohmann::basic_json<IndexedMap>;

// The deepest nesting of arrays and objects in well-formed JSON text (a scalar is 0, "[]" is 1),
// or nothing as soon as it passes `limit`. Linear, allocates nothing. For text that is not JSON
// the answer means nothing; the parse that follows refuses such text anyway.
inline std::optional<std::size_t> json_depth(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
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
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return std::nullopt;
            if (depth > deepest)
                deepest = depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

struct JsonLimits {
    std::size_t max_bytes;
    std::size_t max_depth;
};

// The value of `text`, or nothing when it is longer than the limit, nested deeper, or not JSON.
inline std::optional<Json> parse_bounded(std::string_view text, JsonLimits limits)
{
    if (text.size() > limits.max_bytes || !json_depth(text, limits.max_depth))
        return std::nullopt;
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace kv::platform
