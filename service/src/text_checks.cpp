#include "text_checks.h"

#include <algorithm>

namespace kv::service {

namespace {

// The characters std::regex's \s matched in the C locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

} // namespace

bool is_word_of(std::string_view text, size_t min, size_t max, std::string_view extra) {
    if (text.size() < min || text.size() > max)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return is_ascii_alnum(c) || extra.find(c) != std::string_view::npos; });
}

bool is_upload_file_name(std::string_view text) {
    if (text.size() < 40 || text.size() > 41)
        return false;
    for (size_t i = 0; i < 36; ++i) {
        char c = text[i];
        if (!is_digit(c) && !(c >= 'a' && c <= 'f') && c != '-')
            return false;
    }
    std::string_view ext = text.substr(36);
    return ext == ".jpg" || ext == ".png" || ext == ".gif" || ext == ".webp";
}

bool is_upload_path(std::string_view text) {
    constexpr std::string_view prefix = "/uploads/posts/";
    if (text.size() > 200 || text.substr(0, prefix.size()) != prefix)
        return false;
    std::string_view rest = text.substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return false;
    return is_word_of(rest.substr(0, slash), 1, 200, "_-") && is_upload_file_name(rest.substr(slash + 1));
}

bool is_email_shape(std::string_view text) {
    if (text.size() > 254)
        return false;
    size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || text.find('@', at + 1) != std::string_view::npos)
        return false;
    if (std::any_of(text.begin(), text.end(), is_space))
        return false;
    // The domain needs a "." with at least one character on each side.
    std::string_view domain = text.substr(at + 1);
    for (size_t i = 1; i + 1 < domain.size(); ++i)
        if (domain[i] == '.')
            return true;
    return false;
}

bool is_https_address(std::string_view text) {
    if (text.size() > 8192 || !starts_with_ignoring_case(text, "https://"))
        return false;
    std::string_view rest = text.substr(8);
    size_t host = 0;
    while (host < rest.size() && (is_ascii_alnum(rest[host]) || rest[host] == '.' || rest[host] == '-'))
        ++host;
    if (host == 0)
        return false;
    rest.remove_prefix(host);
    if (!rest.empty() && rest[0] == ':') {
        size_t digits = 1;
        while (digits < rest.size() && is_digit(rest[digits]))
            ++digits;
        if (digits == 1 || digits > 6)
            return false;
        rest.remove_prefix(digits);
    }
    if (rest.empty())
        return true;
    if (rest[0] != '/')
        return false;
    return std::none_of(rest.begin(), rest.end(), [](char c) { return is_space(c) || c == '@'; });
}

bool is_token_with_prefix(std::string_view text, std::string_view prefix, size_t max) {
    if (text.size() > max || text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix)
        return false;
    return std::none_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(), is_space);
}

} // namespace kv::service
