#pragma once
// Reading request fields with clear 400 answers.
#include <optional>
#include <string>

#include "http.h"
#include "json_limits.h"

namespace kv::service {

std::string trim(std::string_view text);
// A text member, trimmed when `trimmed`; HttpError 400 when missing, not a text, empty (when
// `required`) or longer than `max_chars` code points.
std::string require_text(const Json& body, const char* name, size_t max_chars, bool trimmed = true);
// Absent or null → nothing; otherwise as require_text but may be empty.
std::optional<std::string> optional_text(const Json& body, const char* name, size_t max_chars,
                                         bool trimmed = true);
size_t utf8_length(std::string_view text);
// True for 1..128 ASCII letters, digits, "_" and "-".
bool is_safe_id(std::string_view text);

// A value kept as it came (a bot's tools, a computer's details), as JSON text; HttpError 400 naming
// `name` when it nests deeper than `max_depth` levels or its text is longer than `max_bytes`.
std::string checked_json_text(const Json& value, const char* name, size_t max_bytes,
                              size_t max_depth = kMaxJsonDepth);

// Longest "Idempotency-Key" accepted: the desktop host admits request ids up to this length.
inline constexpr size_t kMaxIdempotencyKey = 256;
// The request's "Idempotency-Key", if sent; HttpError 400 when empty or longer than the maximum.
std::optional<std::string> idempotency_key(const Request& req);

} // namespace kv::service
