/*
 * Checks the updater's URL rules on plain strings, without any network access.
 * is_expected_location decides whether a manifest's archive URL is the one place allowed for an
 * origin and version, and normalize_url reduces a URL to one spelling or refuses it. The accepted
 * location variants differ only in ways that normalising removes, such as letter case, the default
 * port, dot segments and a fragment.
 */
#include <gtest/gtest.h>

#include "kv/updates/url.h"

using kv::updates::is_expected_location;

// Dot segments are resolved before comparing. "/mac/x/../1.2.3/" becomes "/mac/1.2.3/" and is
// accepted, while "/mac/1.2.3/../../1.2.3/" climbs past "mac" to "/1.2.3/" and is refused. In the
// row with "@", the expected host is merely user information and the real host is the one after
// it. A query is refused although a fragment isn't.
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

// The port is part of the origin: 8443 matches itself, and 8444 on the same host is refused.
TEST(ExpectedLocation, OriginWithPort)
{
    EXPECT_TRUE(is_expected_location("https://127.0.0.1:8443/mac/2.0.0/Kestrelvane.app.tar.gz", "https://127.0.0.1:8443",
                                      "2.0.0"));
    EXPECT_FALSE(is_expected_location("https://127.0.0.1:8444/mac/2.0.0/Kestrelvane.app.tar.gz",
                                       "https://127.0.0.1:8443", "2.0.0"));
}

// Ports are compared as numbers. "0443" becomes 443, the https default, and disappears; "00"
// becomes 0 and stays. "%2e%2E" counts as ".." in the path, but the same dots in a query are left
// alone. An empty path segment, as in "//x", is kept.
TEST(NormalizeUrl, RefusesColonsInHostsAndIsAFixedPoint)
{
    using kv::updates::normalize_url;
    struct Case {
        const char* url;
        const char* normalized; // nullptr: refused
    } cases[] = {
        {"http://a:b:80/", nullptr},
        {"https://a:b/", nullptr},
        {"https://a:/x", "https://a/x"},
        {"https://:443/", nullptr},
        {"https://h:0443/x", "https://h/x"},
        {"https://h:00/x", "https://h:0/x"},
        {"HTTP://H.Example:80", "http://h.example/"},
        {"https://[::1]:8443/a/./b/../c", "https://[::1]:8443/a/c"},
        {"https://[::1]/", "https://[::1]/"},
        {"https://[fe80::1%25eth0]/", nullptr},
        {"https://[::1/", nullptr},
        {"https://a[b]/", nullptr},
        {"https://[]/", nullptr},
        {"https://[::1]x:80/", nullptr},
        {"https://h.example/%2e%2E/x?q=/../#f", "https://h.example/x?q=/../"},
        {"https://h.example/a/..", "https://h.example/"},
        {"https://h.example//x", "https://h.example//x"},
        {"https://h\xc3\xa9.example/", nullptr},
    };
    for (const auto& c : cases) {
        auto once = normalize_url(c.url);
        // Refused rows end here, because the checks below need a value to look into.
        if (!c.normalized) {
            EXPECT_FALSE(once) << c.url << " -> " << once.value_or("");
            continue;
        }
        // ASSERT stops the test before the empty optional would be dereferenced.
        ASSERT_TRUE(once) << c.url;
        EXPECT_EQ(*once, c.normalized) << c.url;
        // Normalising the result again changes nothing.
        EXPECT_EQ(normalize_url(*once), once) << c.url;
    }
}
