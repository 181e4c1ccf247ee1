/*
 * Measures and cuts UTF-8 text in UTF-16 units. decode_text turns raw bytes into valid UTF-8,
 * which tail_text relies on, since it judges a character's width from its first byte alone.
 * trim_text looks at single bytes and needs no such preparation.
 */
#include "workspace/text.h"

#include "kv/utf16.h"

namespace kv::bridge::ws {

namespace {

// Units of the code point that starts with `lead` in valid UTF-8.
std::size_t units_of(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

} // namespace

std::string decode_text(std::string_view bytes) { return kv::utf8_sanitize(bytes); }

std::string cut_text(std::string_view text, std::size_t max_units) {
    return std::string(kv::utf16_prefix(text, max_units));
}

std::string tail_text(std::string_view text, std::size_t max_units) {
    // A character has at least as many bytes as units, so text this short in bytes fits.
    if (text.size() <= max_units)
        return std::string(text);
    std::size_t units = 0;
    std::size_t start = text.size();
    while (start > 0) {
        std::size_t lead = start - 1;
        while (lead > 0 && continuation(static_cast<unsigned char>(text[lead])))
            --lead;
        const std::size_t u = units_of(static_cast<unsigned char>(text[lead]));
        // With 2 units allowed, "x", a surrogate pair and "b" give only "b": 1 + 2 is over the
        // limit.
        if (units + u > max_units)
            break;
        units += u;
        start = lead;
    }
    return std::string(text.substr(start));
}

std::string trim_text(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    std::size_t a = 0, b = text.size();
    while (a < b && space(text[a]))
        ++a;
    while (b > a && space(text[b - 1]))
        --b;
    return std::string(text.substr(a, b - a));
}

} // namespace kv::bridge::ws
