#pragma once
// Percent-encoding for URL parts.
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Encodes everything but the unreserved characters (A–Z a–z 0–9 - . _ ~), so the result is safe
// as one path component.
std::string percent_encode_component(std::string_view text);

// application/x-www-form-urlencoded: like the above, with spaces as '+'.
std::string form_encode(std::string_view text);

// Decodes %XX sequences (and '+' as space when `plus_as_space`). Returns nothing for a
// malformed escape.
std::optional<std::string> percent_decode(std::string_view text, bool plus_as_space = false);

} // namespace kv
