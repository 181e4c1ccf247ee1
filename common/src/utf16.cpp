/*
 * Measures, cuts and repairs UTF-8 text by walking it one code point at a time. The public
 * functions rely on one check that returns the length of a well-formed sequence or 0, and on 0
 * they step over a single byte. A malformed byte therefore counts as one unit both before and
 * after it becomes U+FFFD.
 */
#include "kv/utf16.h"

namespace kv {
namespace {

// Length in bytes of the well-formed UTF-8 sequence at the start of `s`, or 0 when malformed.
std::size_t sequence_length(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return 1;
    std::size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < len)
        return 0;
    // The mask keeps the lead byte's payload: for E2 82 AC, len 3 gives mask 0x0F and value 2, and
    // the loop builds 0x20AC.
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 gives 0, below 0x80), values past the Unicode range and
    // surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    while (!utf8.empty()) {
        std::size_t len = sequence_length(utf8);
        if (len == 0) {
            units += 1;
            utf8.remove_prefix(1);
            continue;
        }
        units += len == 4 ? 2 : 1;
        utf8.remove_prefix(len);
    }
    return units;
}

std::string_view utf16_prefix(std::string_view utf8, std::size_t max_units) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        std::size_t len = sequence_length(utf8.substr(pos));
        std::size_t cost = len == 4 ? 2 : 1;
        if (len == 0)
            len = 1;
        // With one unit left, a four-byte character costing 2 is left out whole, so the result can
        // fall one unit short of the limit.
        if (units + cost > max_units)
            break;
        units += cost;
        pos += len;
    }
    return utf8.substr(0, pos);
}

std::string utf8_sanitize(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t len = sequence_length(bytes);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, len));
            bytes.remove_prefix(len);
        }
    }
    return out;
}

} // namespace kv
