#pragma once
// Reading request fields with clear 400 answers.
#include <optional>
#include <string>

#include "http.h"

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

} // namespace kv::service
