#include "kv/json_nesting.h"

#include <gtest/gtest.h>

#include <string>

TEST(JsonNesting, CountsBracketsOutsideStrings) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0},
        {"12", 0},
        {"[]", 1},
        {"[[[]]]", 3},
        {R"({"a":[1,{"b":"[[[["}]})", 3},
        {R"("\"[")", 0},                      // an escaped quote does not end the string
        {R"(["\\", [[]]])", 3},               // an escaped backslash does
        {R"(["[[[[", "\"[[[", {"a": "}}}{{{"}])", 2},
        {"]]][[]", 2},                         // stray closers at the top count for nothing
        {"[][][]", 1},
    };
    for (auto [text, depth] : cases)
        EXPECT_EQ(kv::json_text_depth(text), depth) << text;
}

TEST(JsonNesting, StopsAsSoonAsTheLimitIsPassed) {
    EXPECT_EQ(kv::json_text_depth("[[[]]]", 3), 3u);
    EXPECT_FALSE(kv::json_text_depth("[[[]]]", 2));
    EXPECT_TRUE(kv::json_depth_within("[[[]]]", 3));
    EXPECT_FALSE(kv::json_depth_within("[{\"a\":[]}]", 2));
    EXPECT_TRUE(kv::json_depth_within("0", 0));
    EXPECT_FALSE(kv::json_depth_within("[]", 0));
    EXPECT_FALSE(kv::json_depth_within(std::string(1'000'000, '{'), 64));

    // A visitor sees only what stands outside strings, and may stop the walk.
    std::string seen;
    EXPECT_TRUE(kv::visit_json_structure(R"({"k:":[1]})", [&](char c) { return seen += c, true; }));
    EXPECT_EQ(seen, "{:[1]}");
    seen.clear();
    EXPECT_FALSE(kv::visit_json_structure("[1,2]", [&](char c) { return seen += c, c != ','; }));
    EXPECT_EQ(seen, "[1,");
}
