#pragma once
// Plain scanning of text from outside the bridge (tool output, names): phrase search, the first
// e-mail address, fixed character classes. Each costs linear time and no recursion, so no input
// can make it slow or overflow the stack.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/json_nesting.h"

namespace kv::bridge {

// One word of a phrase: its alternatives (none a prefix of another), preceded by a run of at
// least `min_space_before` white-space characters (any run is allowed; 0 allows none).
struct PhraseWord {
    std::vector<std::string_view> alternatives;
    std::size_t min_space_before = 0;
};

// Whether `text` holds the phrase. Matching is exact, so fold `text` to lower case first for a
// match in any case.
bool has_phrase(std::string_view text, const std::vector<PhraseWord>& words);

// The first e-mail address: letters, digits and "._%+-", an "@", then a domain of letters, digits,
// "." and "-" that ends with "." and two or more letters.
std::optional<std::string> first_email(std::string_view text);

// "100." followed by three groups of one to three digits, separated by ".".
bool is_cgnat_ipv4(std::string_view text);

// Whether JSON text nests arrays and objects at most `max_depth` deep (brackets inside strings do
// not count). Deeper values are refused before parsing, because copying, converting or printing
// a parsed value recurses once per level.
using kv::json_depth_within;

// The nesting the bridge accepts in anything it parses: far beyond what any of its inputs needs.
inline constexpr std::size_t kMaxJsonDepth = 64;

} // namespace kv::bridge
