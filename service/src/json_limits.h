#pragma once
// Bounds on JSON from outside. Request bodies are checked against these before they are parsed
// (Request::json does it for every route): nesting deeper than kMaxJsonDepth would later crash
// the recursive serialiser, and objects with very many members make the order-keeping parser
// quadratic.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv::service {

inline constexpr size_t kMaxJsonDepth = 64;      // levels of arrays and objects in a request body
inline constexpr size_t kMaxJsonMembers = 256;   // members of any one object in a request body

// Why `text` breaks those bounds ("… nested too deeply …"), or nothing. One pass, no recursion;
// it does not judge whether the text is valid JSON (the parser does).
std::optional<std::string> json_limits_problem(std::string_view text, size_t max_depth = kMaxJsonDepth,
                                               size_t max_members = kMaxJsonMembers);

// Levels of arrays and objects in `value` (a scalar is 0, "[]" is 1), counted without recursion
// and without looking further than `stop_after` levels down.
size_t json_depth(const nlohmann::ordered_json& value, size_t stop_after = kMaxJsonDepth + 1);

} // namespace kv::service
