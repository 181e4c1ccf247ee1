/*
 * Checks local_navigation, which decides from a URL string whether it points at the app's own
 * pages, against a table of URLs and expected answers. Two origins pass: the custom scheme with
 * host localhost and no port, and http on localhost with port 5173.
 */
#include "main/navigation.h"

#include <gtest/gtest.h>
#include <string>

using kv::host::local_navigation;

TEST(LocalNavigation, AllowsOnlyTheAssetOriginAndTheDevelopmentServer) {
    // The two schemes follow different URL rules, so LOCALHOST fails under the custom one while
    // LocalHost passes under http. For http the host is lower-cased and percent-decoded (%6c is l)
    // and the port is read as a number, so 05173 equals 5173. Rows such as localhost:5173.evil and
    // evil.example#@localhost:5173 contain the permitted text without having that host and port,
    // so matching a prefix or a substring would let them through.
    const std::pair<std::string, bool> cases[] = {
        {"kestrelvane://localhost/", true},
        {"kestrelvane://localhost/index.html", true},
        {"kestrelvane://localhost/settings?tab=1#x", true},
        {"kestrelvane://localhost", true},
        {"kestrelvane://localhost:/", true}, // an empty port is no port
        {"KESTRELVANE://localhost/", true},  // schemes are case-insensitive
        {"kestrelvane://LOCALHOST/", false}, // but this scheme's host is kept as written
        {"kestrelvane://localhost:80/", false},
        {"kestrelvane://localhost.evil/", false},
        {"kestrelvane://evil@localhost/", true}, // credentials do not change the host
        {"kestrelvane://localhost@evil/", false},
        {"kestrelvane:localhost/", false},
        {"kestrelvane:///index.html", false},
        {"http://localhost:5173/", true},
        {"http://localhost:5173", true},
        {"http://LocalHost:5173/", true},
        {"http://localhost:05173/", true},
        {"http:\\\\localhost:5173\\", true}, // backslashes are slashes in http URLs
        {"  http://localhost:5173/  ", true},
        {"http://loc\talhost:5173/", true},  // tabs and newlines are dropped
        {"http://%6cocalhost:5173/", true},
        {"http://localhost:5174/", false},
        {"http://localhost/", false},
        {"http://localhost:80/", false},
        {"http://localhost:5173.evil/", false},
        {"http://localhost.:5173/", false},
        {"http://127.0.0.1:5173/", false},
        {"http://[::1]:5173/", false},
        {"http://localhost%2e:5173/", false},
        {"http://localhost%00:5173/", false},
        {"http://evil.example#@localhost:5173/", false},
        {"http://localhost:99999/", false},
        {"https://localhost:5173/", false},
        {"https://localhost/", false},
        {"https://kestrelvane.app/", false},
        {"ws://localhost:5173/", false},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"blob:kestrelvane://localhost/1234", false},
        {"file:///etc/passwd", false},
        {"file://localhost/etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"localhost:5173", false},
        {"//localhost:5173/", false},
        {"http://ｌｏｃａｌｈｏｓｔ:5173/", false}, // needs domain mapping: refused rather than guessed
    };
    // EXPECT lets the remaining rows run after a failure, and the streamed URL tells which row it
    // was.
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(local_navigation(url), allowed) << url;
}
