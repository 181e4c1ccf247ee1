#include <gtest/gtest.h>

#include "kv/updates/url.h"

using kv::updates::is_expected_location;

TEST(ExpectedLocation, OnlyTheOriginVersionAndFileName)
{
    const char* origin = "https://updates.example.test";
    struct Case {
        const char* url;
        const char* version;
        bool accepted;
    } cases[] = {
        {"https://updates.example.test/mac/1.2.3/Kestrelvane.app.tar.gz", "1.2.3", true},
        {"HTTPS://Updates.Example.Test/mac/1.2.3/Kestrelvane.app.tar.gz", "1.2.3", true},
        {"https://updates.example.test:443/mac/1.2.3/Kestrelvane.app.tar.gz", "1.2.3", true},
        {"https://updates.example.test/mac/x/../1.2.3/Kestrelvane.app.tar.gz", "1.2.3", true},
        {"https://updates.example.test/mac/1.2.3/Kestrelvane.app.tar.gz#part", "1.2.3", true},
        {"https://updates.example.test/mac/1.2.3-rc.1+b.7/Kestrelvane.app.tar.gz", "1.2.3-rc.1+b.7", true},
        {"https://updates.example.test/mac/v1.2.3/Kestrelvane.app.tar.gz", "1.2.3", false},
        {"https://updates.example.test/mac/1.2.4/Kestrelvane.app.tar.gz", "1.2.3", false},
        {"https://other.example.test/mac/1.2.3/Kestrelvane.app.tar.gz", "1.2.3", false},
        {"https://updates.example.test.evil.test/mac/1.2.3/Kestrelvane.app.tar.gz", "1.2.3", false},
        {"https://updates.example.test@evil.test/mac/1.2.3/Kestrelvane.app.tar.gz", "1.2.3", false},
        {"http://updates.example.test/mac/1.2.3/Kestrelvane.app.tar.gz", "1.2.3", false},
        {"https://updates.example.test:8443/mac/1.2.3/Kestrelvane.app.tar.gz", "1.2.3", false},
        {"https://updates.example.test/mac/1.2.3/Kestrelvane.app.tar.gz?x=1", "1.2.3", false},
        {"https://updates.example.test/mac/1.2.3/Other.tar.gz", "1.2.3", false},
        {"https://updates.example.test/win/1.2.3/Kestrelvane.app.tar.gz", "1.2.3", false},
        {"https://updates.example.test/mac/1.2.3/../../1.2.3/Kestrelvane.app.tar.gz", "1.2.3", false},
        {"/mac/1.2.3/Kestrelvane.app.tar.gz", "1.2.3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_expected_location(c.url, origin, c.version), c.accepted) << c.url;
}

TEST(ExpectedLocation, OriginWithPort)
{
    EXPECT_TRUE(is_expected_location("https://127.0.0.1:8443/mac/2.0.0/Kestrelvane.app.tar.gz", "https://127.0.0.1:8443",
                                      "2.0.0"));
    EXPECT_FALSE(is_expected_location("https://127.0.0.1:8444/mac/2.0.0/Kestrelvane.app.tar.gz",
                                       "https://127.0.0.1:8443", "2.0.0"));
}
