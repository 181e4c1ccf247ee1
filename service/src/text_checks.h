#pragma once
// Shapes of request texts, checked by plain scanning: each check bounds the length first and then
// looks at every character once, so no input can make it slow or deep. Request paths use these
// instead of std::regex (whose matcher recurses per character and overflows the stack on long
// input).
#include <string_view>

namespace kv::service {

// "<uuid-like 36 characters of 0-9, a-f and ->.<jpg|png|webp|gif>": a stored upload's file name.
bool is_upload_file_name(std::string_view text);
// "/uploads/posts/<user id>/<upload file name>": an image this service stored (at most 200 bytes).
bool is_upload_path(std::string_view text);
// One "@" with something before it, and a "." inside what follows; no spaces. At most 254 bytes.
bool is_email_shape(std::string_view text);
// `min`..`max` characters, each an ASCII letter, a digit or one of `extra`.
bool is_word_of(std::string_view text, size_t min, size_t max, std::string_view extra);
// "https://" (any case), a host of letters, digits, "." and "-", an optional ":port" of 1 to 5
// digits, then nothing or "/" and a path without spaces or "@". At most 8 KiB.
bool is_https_address(std::string_view text);
// `prefix` followed by at least one character and no spaces, at most `max` bytes in all.
bool is_token_with_prefix(std::string_view text, std::string_view prefix, size_t max);

} // namespace kv::service
