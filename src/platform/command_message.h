#pragma once
// What the page posts to call a host command: the JSON text {"command": name, "args": {...}}.
// Read here, apart from the toolkit, so every bound applies before anything is copied.

#include "platform/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

// The largest message the page may post: an 8 MiB upload as base64 (11,184,812 characters) with
// room to spare. Longer text is refused before parsing.
inline constexpr std::size_t max_message_bytes = 16 * 1024 * 1024;
// Deeper than any real call; values are written and copied recursively, so this bounds the stack
// they use on any thread.
inline constexpr std::size_t max_message_depth = 512;

struct CommandCall {
    std::string name;
    Json args; // an empty object when the message had none
};

// The call in `text`, or nothing when the text is too long, nested too deep, not JSON, not an
// object, or has no text member "command".
std::optional<CommandCall> read_command_message(std::string_view text);

} // namespace kv::platform
