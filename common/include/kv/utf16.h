#pragma once
// Text lengths in UTF-16 code units, the unit the web client and the service count in, for text
// held as UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// Number of UTF-16 code units of the UTF-8 text. Malformed bytes count as one unit each (they
// stand for U+FFFD when the text is decoded).
std::size_t utf16_length(std::string_view utf8);

// The longest prefix of `utf8` that is at most `max_units` UTF-16 code units long and ends on a
// whole code point (a surrogate pair is never cut in half).
std::string_view utf16_prefix(std::string_view utf8, std::size_t max_units);

// Splits into pieces of at most `max_units` units each, never ending a piece inside a code point.
// `max_units` must be at least 2.
template <typename F> void utf16_split(std::string_view utf8, std::size_t max_units, F&& piece) {
    while (!utf8.empty()) {
        std::string_view head = utf16_prefix(utf8, max_units);
        piece(head);
        utf8.remove_prefix(head.size());
    }
}

// Replaces malformed UTF-8 with U+FFFD so the text can be handed to a JSON writer.
std::string utf8_sanitize(std::string_view bytes);

} // namespace kv
