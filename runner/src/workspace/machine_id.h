#pragma once
// This computer's machine id: a random UUID in ".kestrelvane-machine" in the workspace root.
// Two routes to the same folder read the same id, and concurrent first uses agree on one.
#include <optional>
#include <string>

namespace kv::bridge::ws {

bool valid_machine_id(const std::string& text); // 36 hexadecimal digits and hyphens, trimmed

// The id, created when missing or unreadable. Gives nothing only when the root cannot be written.
std::optional<std::string> machine_id(const std::string& root);

// The id when the file holds a valid one; never creates it.
std::optional<std::string> read_machine_id(const std::string& root);

} // namespace kv::bridge::ws
