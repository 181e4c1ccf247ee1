// Streamed text into log lines: newlines, pieces that split lines, and long lines cut at the
// bound between characters.
#include "workspace/text_lines.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using kv::bridge::ws::TextLines;

namespace {

TEST(TextLines, PiecesBecomeBoundedLinesCutBetweenCharacters) {
    struct Case {
        const char* name;
        std::size_t max_units;
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    } cases[] = {
        {"lines across pieces", 10, {"He", "llo\r\nwor", "ld\n\nlast"}, {"Hello", "world", "", "last"}},
        {"a carriage return before a split newline", 10, {"one\r", "\ntwo"}, {"one", "two"}},
        {"a long line in pieces of four units", 4, {"abcdefghij"}, {"abcd", "efgh", "ij"}},
        // "é" is one unit in two bytes, the emoji two units in four bytes: never split.
        {"multibyte characters stay whole", 4, {"ééé", "é😀x"}, {"éééé", "😀x"}},
        {"a wide character that does not fit moves on", 4, {"abc😀"}, {"abc", "😀"}},
        {"nothing", 4, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        TextLines lines([&](const std::string& line) { got.push_back(line); }, c.max_units);
        for (const auto& piece : c.pieces)
            lines.feed(piece);
        lines.finish();
        EXPECT_EQ(got, c.lines) << c.name;
    }
}

} // namespace
