/*
 * Checks version parsing, ordering and the stripping of leading v's. Parsing refuses "v1.2.3", so
 * text that may carry a v has to go through `strip_v` first.
 */
#include <gtest/gtest.h>

#include "kv/updates/semver.h"

using kv::updates::parse_version;

TEST(Semver, ParsesAndRefusesForms)
{
    // Leading zeros are refused in the numbers and in numeric pre-release parts ("1.2.3-01"), but
    // allowed in build metadata ("+build.007").
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"1.2.3", true}, {"0.0.0", true}, {"1.2.3-rc.1", true}, {"1.2.3+build.007", true},
        {"1.2.3-alpha-1.x+sha.5114f85", true}, {"1.2", false}, {"1.2.3.4", false}, {"01.2.3", false},
        {"1.2.3-01", false}, {"1.2.3-", false}, {"1.2.3+", false}, {"1.2.3-a..b", false}, {"1.2.x", false},
        {"v1.2.3", false}, {" 1.2.3", false}, {"1.2.3-rc_1", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_version(c.text).has_value(), c.valid) << c.text;
    EXPECT_EQ(parse_version("1.02.3"), std::nullopt);
    EXPECT_EQ(parse_version("1.2.3-rc.1+b.2")->text(), "1.2.3-rc.1+b.2");
}

TEST(Semver, OrdersByPrecedenceThenBuildMetadata)
{
    // Each is strictly greater than the one before it.
    const char* ascending[] = {
        "0.9.9",       "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.0+build.1",
        "1.0.0+build.2", "1.0.0+build.10", "1.0.0+build.a", "1.0.1",         "1.10.0",
        "2.0.0",
    };
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        auto lower = *parse_version(ascending[i - 1]);
        auto higher = *parse_version(ascending[i]);
        EXPECT_LT(lower, higher) << ascending[i - 1] << " < " << ascending[i];
        EXPECT_GT(higher, lower);
    }
    EXPECT_EQ(*parse_version("1.0.0+5"), *parse_version("1.0.0+5"));
}

TEST(Semver, StripsAnyNumberOfLeadingV)
{
    EXPECT_EQ(kv::updates::strip_v("v1.2.3"), "1.2.3");
    EXPECT_EQ(kv::updates::strip_v("vvv1.2.3"), "1.2.3");
    EXPECT_EQ(kv::updates::strip_v("1.2.3"), "1.2.3");
    // Only the lower-case letter is stripped.
    EXPECT_EQ(kv::updates::strip_v("V1.2.3"), "V1.2.3");
}
