#pragma once
// Standard base64 (RFC 4648 alphabet, padded). The decoder is strict: it accepts only the
// canonical encoding of some byte string, so one text never stands for two different payloads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

std::string base64_encode(std::string_view bytes);

// Returns nothing for a length that is not a multiple of four, a character outside the alphabet,
// padding anywhere but the last one or two places, or non-zero bits left over before padding.
std::optional<std::string> base64_decode(std::string_view text);

// Number of bytes that `text` decodes to when it is well formed; lets callers refuse oversize
// payloads before decoding them.
std::size_t base64_decoded_size(std::string_view text);

} // namespace kv
