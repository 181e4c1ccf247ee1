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

std::optional<std::string> optional_text(const Json& body, const char* name, size_t max_chars, bool trimmed) {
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
    if (!value || value->empty())
        throw HttpError(400, std::string("The field ") + name + " is required.");
    return *value;
}

} // namespace kv::service
