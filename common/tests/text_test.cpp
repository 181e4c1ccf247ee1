/*
 * Pins percent-coding and UTF-16 length helpers to literal inputs and outputs; the tests share no
 * state, so each can run alone.
 */
#include "kv/percent.h"
#include "kv/utf16.h"

#include <gtest/gtest.h>

TEST(Percent, EncodesOnePathComponent) {
    EXPECT_EQ(kv::percent_encode_component("abc-_.~XYZ09"), "abc-_.~XYZ09");
    EXPECT_EQ(kv::percent_encode_component("a/b?c#d e"), "a%2Fb%3Fc%23d%20e");
    EXPECT_EQ(kv::percent_encode_component("é"), "%C3%A9");
    EXPECT_EQ(kv::form_encode("a b&c=d"), "a+b%26c%3Dd");
}

TEST(Percent, Decodes) {
    EXPECT_EQ(kv::percent_decode("a%2Fb%20c").value_or("?"), "a/b c");
    // The second argument selects form decoding, where a plus means a space; without it the plus
    // stays literal.
    EXPECT_EQ(kv::percent_decode("a+b", true).value_or("?"), "a b");
    EXPECT_EQ(kv::percent_decode("a+b").value_or("?"), "a+b");
    for (const char* bad : {"%", "%2", "%zz", "ab%2"})
        EXPECT_FALSE(kv::percent_decode(bad)) << bad;
}

TEST(Utf16, CountsCodeUnits) {
    // Malformed bytes count one unit each, so the truncated sequence in the last case gives 2.
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0}, {"abc", 3}, {"é", 1}, {"€", 1}, {"😀", 2}, {"a😀b", 4}, {"\xff", 1}, {"\xe2\x82", 2},
    };
    for (auto [text, units] : cases)
        EXPECT_EQ(kv::utf16_length(text), units) << text;
}

TEST(Utf16, PrefixNeverSplitsAPair) {
    EXPECT_EQ(kv::utf16_prefix("a😀b", 1), "a");
    EXPECT_EQ(kv::utf16_prefix("a😀b", 2), "a");
    EXPECT_EQ(kv::utf16_prefix("a😀b", 3), "a😀");
    EXPECT_EQ(kv::utf16_prefix("a😀b", 10), "a😀b");
    EXPECT_EQ(kv::utf16_prefix("éé", 1), "é");

    std::vector<std::string> pieces;
    kv::utf16_split("ab😀😀c", 3, [&](std::string_view p) { pieces.emplace_back(p); });
    // With a limit of 3, "ab" uses 2 units and an emoji would make 4, so the piece ends early; the
    // second emoji and "c" fill exactly 3.
    EXPECT_EQ(pieces, (std::vector<std::string>{"ab", "😀", "😀c"}));
}

TEST(Utf16, SanitizeReplacesBadBytes) {
    EXPECT_EQ(kv::utf8_sanitize("ok"), "ok");
    EXPECT_EQ(kv::utf8_sanitize("a\xffz"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(kv::utf8_sanitize("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // encoded surrogate
}
