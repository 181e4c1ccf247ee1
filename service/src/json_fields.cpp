/*
 * Turns members of a parsed JSON body, and one request header, into checked values; bad input ends
 * in an HttpError 400. A required text passes through optional_text, which trims before it
 * measures, so surrounding blanks never count towards the limit. checked_json_text keeps a whole
 * JSON value as text instead, and bounds its depth before writing it out.
 */
#include "json_fields.h"

#include <cctype>

namespace kv::service {

std::string trim(std::string_view t) {
    size_t a = 0, b = t.size();
    while (a < b && std::isspace(static_cast<unsigned char>(t[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(t[b - 1])))
        --b;
    return std::string(t.substr(a, b - a));
}

size_t utf8_length(std::string_view text) {
    size_t n = 0;
    // UTF-8 continuation bytes look like 10xxxxxx; skipping them counts code points, so "é" (C3
    // A9) counts as 1.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

bool is_safe_id(std::string_view text) {
    if (text.empty() || text.size() > 128)
        return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) && c != '_' && c != '-')
            return false;
    return true;
}

std::string checked_json_text(const Json& value, const char* name, size_t max_bytes, size_t max_depth) {
    // Must come before dump, which recurses per level. Looking one level past the limit is enough:
    // with 64, the count stops at 65.
    if (json_depth(value, max_depth + 1) > max_depth)
        throw HttpError(400, std::string("The field ") + name + " is nested too deeply (at most " +
                                 std::to_string(max_depth) + " levels).");
    // Invalid UTF-8 is replaced rather than thrown on, and the size check below measures the
    // replaced text.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > max_bytes)
        throw HttpError(400, std::string("The field ") + name + " is too large (at most " +
                                 std::to_string(max_bytes / 1024) + " KB).");
    return text;
}

std::optional<std::string> idempotency_key(const Request& req) {
    auto key = req.headers.get("idempotency-key");
    if (key && (key->empty() || key->size() > kMaxIdempotencyKey))
        throw HttpError(400, "The Idempotency-Key header must be 1 to " + std::to_string(kMaxIdempotencyKey) +
                                 " characters.");
    return key;
}

std::optional<std::string> optional_text(const Json& body, const char* name, size_t max_chars, bool trimmed) {
    // On a body that is not an object, find gives end(), so the field counts as absent.
    auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw HttpError(400, std::string("The field ") + name + " must be a text.");
    std::string value = it->get<std::string>();
    if (trimmed)
        value = trim(value);
    if (utf8_length(value) > max_chars)
        throw HttpError(400, std::string("The field ") + name + " is too long (at most " +
                                 std::to_string(max_chars) + " characters).");
    return value;
}

std::string require_text(const Json& body, const char* name, size_t max_chars, bool trimmed) {
    auto value = optional_text(body, name, max_chars, trimmed);
    // With trimming on, a text of blanks only is empty by now and is refused too.
    if (!value || value->empty())
        throw HttpError(400, std::string("The field ") + name + " is required.");
    return *value;
}

} // namespace kv::service
