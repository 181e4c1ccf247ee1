#pragma once
// Text from processes and files as the service counts it: malformed UTF-8 becomes U+FFFD, and
// lengths and cuts are in UTF-16 code units, always between whole characters.
#include <cstddef>
#include <string>
#include <string_view>

namespace kv::bridge::ws {

// Valid UTF-8 with every malformed byte replaced by U+FFFD.
std::string decode_text(std::string_view bytes);

// The first `max_units` units of valid UTF-8 text.
std::string cut_text(std::string_view text, std::size_t max_units);

// The last `max_units` units of valid UTF-8 text.
std::string tail_text(std::string_view text, std::size_t max_units);

// The text with leading and trailing white space (space, tab, CR, LF, VT, FF) removed.
std::string trim_text(std::string_view text);

} // namespace kv::bridge::ws
