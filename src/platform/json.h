#pragma once
// The host's JSON value, and reading JSON text from outside (page messages, service answers)
// within bounds on size and nesting.
//
// Members keep their order (IndexedMap), so what the host passes on reads as it came. Parsing
// itself does not recurse, but writing, copying and comparing values do: a value nested deeper
// than `max_depth` is refused from its text, before anything is built from it.

#include "platform/indexed_map.h"

#include <kv/json_nesting.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace kv::platform {

using Json = nlohmann::basic_json<IndexedMap>;

struct JsonLimits {
    std::size_t max_bytes;
    std::size_t max_depth;
};

// The value of `text`, or nothing when it is longer than the limit, nested deeper, or not JSON.
inline std::optional<Json> parse_bounded(std::string_view text, JsonLimits limits)
{
    if (text.size() > limits.max_bytes || !kv::json_depth_within(text, limits.max_depth))
        return std::nullopt;
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace kv::platform
