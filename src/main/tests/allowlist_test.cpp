/*
 * Tests the request allowlist in two ways. The first three tests walk a shared table of example
 * routes and derive accepted and refused variants from its rows, so a new row is covered without
 * new test code. The rest pin the validators at their limits and run a handwritten list of method,
 * path and expected answer, mainly for query strings. The derived variants rely on example paths
 * that start with "/api/" and on example ids that contain a digit.
 */
#include "main/allowlist.h"
#include "route_examples.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using kv::host::permitted;

namespace {

using Route = kv::host::test::Route;
const auto& k_routes = kv::host::test::k_route_examples;

// The methods tried against each route in the first test; other spellings and verbs are tried
// among the mangled forms.
const char* const k_methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};

// Without a '?', find gives npos and substr returns the whole path. "/api/teams?closed=1" gives
// "/api/teams".
std::string route_part(const std::string& path) { return path.substr(0, path.find('?')); }
// Keeps the '?', so joining both parts gives back the original path and a variant can change the
// route while its query stays valid.
std::string query_part(const std::string& path) {
    auto q = path.find('?');
    return q == std::string::npos ? "" : path.substr(q);
}

} // namespace

TEST(Allowlist, EveryRouteIsPermittedWithWellFormedIdsAndOnlyWithItsMethods) {
    // Adding or removing a row means changing this number too. As an ASSERT it stops the test at
    // once, so an empty table cannot pass by giving the loops nothing to check.
    ASSERT_EQ(k_routes.size(), 98u);
    for (const auto& route : k_routes) {
        EXPECT_TRUE(permitted(route.method, route.path)) << route.method << " " << route.path;
        for (const char* other : k_methods) {
            bool listed = false;
            // Searches the whole table, because one path may have rows for several methods. Paths
            // are compared with their queries, so rows that share a route but differ in query
            // count as different paths.
            for (const auto& r : k_routes)
                listed = listed || (r.method == std::string(other) && r.path == route.path);
            // "join" is also a well-formed id, so the team id rows take it too.
            listed = listed || (route.path == "/api/teams/join" &&
                                (other == std::string("PATCH") || other == std::string("DELETE")));
            // A method with no row for this exact path must be refused, which also catches a rule
            // that accepts more methods than the table lists.
            if (!listed)
                EXPECT_FALSE(permitted(other, route.path)) << other << " " << route.path;
        }
    }
}

// Changes to a permitted path that must each make it match nothing.
TEST(Allowlist, EveryRouteRefusesMangledForms) {
    for (const auto& route : k_routes) {
        const std::string r = route_part(route.path), q = query_part(route.path);
        // Dropping the first five characters removes "/api/": "/api/inbox" leaves "inbox", from
        // which "/API/inbox" and "/apis/inbox" are built. The valid query is put back at the end,
        // so that a refusal comes from the damaged route and not from a missing query.
        const std::vector<std::string> mangled = {
            r + "/" + q,                                    // trailing slash
            "/" + r + q,                                    // doubled leading slash
            "/api/" + r.substr(5) + "/." + q,               // dot segment
            "/api/../api/" + r.substr(5) + q,               // dot-dot segment
            "/API/" + r.substr(5) + q,                      // case of the prefix
            r + "#x" + q,                                   // fragment marker in the route
            r + "%2F" + q,                                  // encoded slash
            r + "/zz/zz" + q,                               // more segments than the route has
            std::string("/apis/") + r.substr(5) + q,        // another prefix
            r + std::string(1, '\0') + q,                   // NUL byte
            "https://evil.example" + route.path,            // absolute URL
        };
        for (const auto& path : mangled)
            EXPECT_FALSE(permitted(route.method, path)) << route.method << " " << path;
        // Methods must match exactly, letter case included, so "get" fails where "GET" passes, and
        // an empty method matches nothing.
        for (const char* method : {"get", "Post", "HEAD", "OPTIONS", "TRACE", "CONNECT", ""})
            EXPECT_FALSE(permitted(method, route.path)) << method << " " << route.path;
        // A doubled slash inside the route, wherever a segment boundary is.
        for (std::size_t i = 5; i < r.size(); ++i)
            if (r[i] == '/')
                EXPECT_FALSE(permitted(route.method, r.substr(0, i) + "/" + r.substr(i) + q)) << r;
    }
}

// Swaps one id at a time and leaves the rest of the path intact, so a refusal points at that
// segment. Each position gets values that must fail and one of the greatest length that must pass.
TEST(Allowlist, IdSegmentsMustBeWellFormed) {
    for (const auto& route : k_routes) {
        const std::string r = route_part(route.path), q = query_part(route.path);
        // Replace each id-like example segment (the table's ids all contain a digit) in turn.
        std::size_t start = 5;
        // Walks the segments after "/api/". In "/api/teams/t1/projects" start is 5 for "teams", 11
        // for "t1" and 14 for "projects".
        while (start < r.size()) {
            std::size_t end = r.find('/', start);
            // The last segment has no slash after it. Its end becomes the length of the route, and
            // the step past it then ends the loop.
            if (end == std::string::npos)
                end = r.size();
            const std::string segment = r.substr(start, end - start);
            // The digit is how an id is told from a fixed word, so an example id without one would
            // be skipped here without any failure.
            if (segment.find_first_of("0123456789") != std::string::npos && segment != "primary") {
                // Covers an empty segment, characters outside the id alphabet, an escape that must
                // not be decoded into something acceptable, one character too many, a two-byte
                // UTF-8 letter and a parent-folder segment.
                for (const std::string bad : {std::string(), std::string("a.b"), std::string("a b"), std::string("a%20b"),
                                              std::string(257, 'x'), std::string("\xc3\xa9"), std::string("..")}) {
                    const std::string path = r.substr(0, start) + bad + r.substr(end) + q;
                    EXPECT_FALSE(permitted(route.method, path)) << route.method << " " << path;
                }
                // Shows that the refusal of 257 characters above is a matter of length, since 256
                // letters pass in the same position.
                const std::string longest = r.substr(0, start) + std::string(256, 'Z') + r.substr(end) + q;
                EXPECT_TRUE(permitted(route.method, longest)) << route.method << " " << longest;
            }
            start = end + 1;
        }
    }
}

TEST(Allowlist, ValidatorsAtTheirLimits) {
    using namespace kv::host;
    EXPECT_TRUE(valid_id("A-z_09"));
    EXPECT_TRUE(valid_id(std::string(256, 'a')));
    EXPECT_FALSE(valid_id(std::string(257, 'a')));
    EXPECT_FALSE(valid_id(""));
    // The explicit length keeps the NUL and the "b" in the view. Built from the bare literal, it
    // would stop at the NUL and test the valid id "a".
    EXPECT_FALSE(valid_id(std::string_view("a\0b", 3)));

    // Empty text counts as encoded, so a rule that needs a value must check for that itself. The
    // cases below show both kinds: the mentions rule takes "query=", the workspace rule refuses
    // "path=".
    EXPECT_TRUE(encoded(""));
    // These punctuation marks may stand unescaped, but "~" may not, as the refused list below
    // shows.
    EXPECT_TRUE(encoded("a%2Fb*+-._"));
    EXPECT_TRUE(encoded(std::string(4096, 'p')));
    EXPECT_FALSE(encoded(std::string(4097, 'p')));
    for (const char* bad : {"a/b", "a=b", "a&b", "a b", "~", "\xe2\x82\xac"})
        EXPECT_FALSE(encoded(bad)) << bad;

    EXPECT_TRUE(valid_cursor("cursor=x"));
    // The 4096-character limit of encoded does not apply to cursors.
    EXPECT_TRUE(valid_cursor("cursor=" + std::string(10000, 'a')));
    EXPECT_FALSE(valid_cursor("cursor="));
    // A cursor must be the whole query, so a second field makes it invalid.
    EXPECT_FALSE(valid_cursor("cursor=a&b=c"));
    EXPECT_FALSE(valid_cursor("Cursor=a"));

    EXPECT_TRUE(project_query("room=r1"));
    EXPECT_TRUE(project_query("room=r1&thread=t1"));
    // The order of the fields is part of the rule: the same two fields pass the other way round.
    EXPECT_FALSE(project_query("thread=t1&room=r1"));
    EXPECT_FALSE(project_query("room=r1&thread="));
    EXPECT_FALSE(project_query("room=r1&thread=t1&x=1"));
    EXPECT_FALSE(project_query("room="));

    // An empty query yields one empty field, not an empty list.
    EXPECT_EQ(fields(""), (std::vector<QueryField>{{"", ""}}));
    // Fields split at "&", then at the first "=" only, so "c=x=y" keeps "x=y" as its value. A
    // piece without "=" loses its name as well: "b" becomes an empty pair and cannot pass for a
    // field called "b".
    EXPECT_EQ(fields("a=1&b&c=x=y"), (std::vector<QueryField>{{"a", "1"}, {"", ""}, {"c", "x=y"}}));
    EXPECT_EQ(fields("a=&"), (std::vector<QueryField>{{"a", ""}, {"", ""}}));

    EXPECT_TRUE(workspace_query("GET", "team=t&file=f"));
    // The query accepted for GET's file form is shortened here, and neither writing method accepts
    // a team alone.
    EXPECT_FALSE(workspace_query("PUT", "team=t"));
    EXPECT_FALSE(workspace_query("POST", "team=t"));
}

// One row of the decision table. The path is a std::string because some rows build theirs at run
// time, such as the one with a 4096-character value.
struct Case {
    const char* method;
    std::string path;
    bool allowed;
};

class AllowlistQueries : public testing::TestWithParam<Case> {};

TEST_P(AllowlistQueries, Decides) {
    const Case& c = GetParam();
    // Comparing with the expected answer lets one test body serve accepted and refused rows. The
    // method and path are printed because they identify the row that failed.
    EXPECT_EQ(permitted(c.method, c.path), c.allowed) << c.method << " " << c.path;
}

// Rows are grouped by query rule, and many sit on both sides of a limit. For "base", nine digits
// pass and ten fail, and "007" shows that leading zeros are allowed; for "after", twelve digits
// pass and thirteen fail. Other rows change only the order of fields, repeat one or add one, since
// a query must match its rule exactly. A bare "?" is not the same as no query: "/api/inbox?" is
// refused. When a rule changes, update its rows on both sides of the limit.
INSTANTIATE_TEST_SUITE_P(
    Rules, AllowlistQueries,
    testing::Values(
        // none: even a bare '?' fails
        Case{"GET", "/api/inbox?", false}, Case{"GET", "/api/inbox?x=1", false},
        // closed
        Case{"GET", "/api/teams?closed=1", true}, Case{"GET", "/api/teams?closed=0", false},
        Case{"GET", "/api/teams?closed=1&x=1", false}, Case{"GET", "/api/teams?", false},
        Case{"GET", "/api/teams?closed=1&closed=1", false},
        // teamId
        Case{"GET", "/api/agents", false}, Case{"GET", "/api/agents?teamId=", false},
        Case{"GET", "/api/agents?teamId=a.b", false}, Case{"GET", "/api/agents?teamid=t1", false},
        Case{"GET", "/api/agents?teamId=t1&x=1", false}, Case{"POST", "/api/agents?teamId=t1", false},
        Case{"POST", "/api/agents?", false},
        // literal that is also an id
        Case{"POST", "/api/teams/join", true}, Case{"POST", "/api/teams/other", false},
        Case{"PATCH", "/api/teams/join", true}, Case{"DELETE", "/api/teams/join", true},
        // mentions
        Case{"GET", "/api/mentions?team_id=t1&query=&include_without_username=1", true},
        Case{"GET", "/api/mentions?team_id=t1&query=a&include_without_username=1&feed=1", true},
        Case{"GET", "/api/mentions?team_id=t1&query=a&include_without_username=1&feed=0", false},
        Case{"GET", "/api/mentions?team_id=t1&query=a&include_without_username=0", false},
        Case{"GET", "/api/mentions?query=a&team_id=t1&include_without_username=1", false},
        Case{"GET", "/api/mentions?team_id=t1&query=a/b&include_without_username=1", false},
        Case{"GET", "/api/mentions?team_id=t1&query=a&include_without_username=1&feed=1&feed=1", false},
        Case{"GET", "/api/mentions?team_id=t1&include_without_username=1", false},
        Case{"GET", "/api/mentions", false},
        // provider
        Case{"DELETE", "/api/ai-settings?provider=anthropic", true},
        Case{"DELETE", "/api/ai-settings?provider=openai", true},
        Case{"DELETE", "/api/ai-settings?provider=google", true},
        Case{"DELETE", "/api/ai-settings?provider=other", false}, Case{"DELETE", "/api/ai-settings", false},
        Case{"DELETE", "/api/ai-settings?provider=Google", false},
        // workspace read
        Case{"GET", "/api/workspace?team=t1&path=a%2Fb.md", true},
        Case{"GET", "/api/workspace?team=t1&file=f1", true},
        Case{"GET", "/api/workspace?team=t1&path=a&file=f1", false},
        Case{"GET", "/api/workspace?team=t1&path=", false}, Case{"GET", "/api/workspace?team=t1&file=a.b", false},
        Case{"GET", "/api/workspace?path=a&team=t1", false}, Case{"GET", "/api/workspace", false},
        Case{"GET", "/api/workspace?team=t1&path=a/b", false},
        Case{"GET", "/api/workspace?team=t1&path=" + std::string(4096, 'a'), true},
        Case{"GET", "/api/workspace?team=t1&path=" + std::string(4097, 'a'), false},
        // workspace write
        Case{"POST", "/api/workspace?team=t1&path=a&base=123456789&kind=artifact", true},
        Case{"POST", "/api/workspace?team=t1&path=a&base=007&kind=image", true},
        Case{"POST", "/api/workspace?team=t1&path=a&base=1234567890&kind=text", false},
        Case{"POST", "/api/workspace?team=t1&path=a&base=&kind=text", false},
        Case{"POST", "/api/workspace?team=t1&path=a&base=-1&kind=text", false},
        Case{"POST", "/api/workspace?team=t1&path=a&base=0&kind=video", false},
        Case{"POST", "/api/workspace?team=t1&path=a&kind=text&base=0", false},
        Case{"POST", "/api/workspace?team=t1&path=&base=0&kind=text", false},
        Case{"POST", "/api/workspace?team=t1&path=a&base=0", false},
        Case{"POST", "/api/workspace?team=t1&file=f1", false},
        Case{"PUT", "/api/workspace?team=t1&path=a&base=0&kind=text", false},
        // room
        Case{"GET", "/api/teams/t1/projects?room=r1", true},
        Case{"GET", "/api/teams/t1/projects?room=r1&thread=h1", true},
        Case{"GET", "/api/teams/t1/projects?", false}, Case{"GET", "/api/teams/t1/projects?thread=h1", false},
        // cursor
        Case{"GET", "/api/conversations/c1/messages?cursor=2026-01-01T00%3A00%3A00.000Z", true},
        Case{"GET", "/api/conversations/c1/messages?cursor=", false},
        Case{"GET", "/api/conversations/c1/messages?cursor=a=b", false},
        Case{"GET", "/api/conversations/c1/messages?before=x", false},
        // detail
        Case{"GET", "/api/teams/t1/agent-pairs?detail=p1&thread_id=h1", true},
        Case{"GET", "/api/teams/t1/agent-pairs?thread_id=h1&detail=p1", false},
        Case{"GET", "/api/teams/t1/agent-pairs", false},
        Case{"GET", "/api/teams/t1/agent-pairs?detail=", false},
        // tree and file paths
        Case{"GET", "/api/workspaces/w1/tree?path=", true}, Case{"GET", "/api/workspaces/w1/tree?path=src%2Fa", true},
        Case{"GET", "/api/workspaces/w1/tree?", false}, Case{"GET", "/api/workspaces/w1/tree?path=a/b", false},
        Case{"GET", "/api/workspaces/w1/tree?path=a&path=b", false},
        Case{"GET", "/api/workspaces/w1/file", false}, Case{"GET", "/api/workspaces/w1/file?path=", true},
        // pairing code
        Case{"GET", "/api/agent-bridge/pair/lookup?code=ab12-cd34", false},
        Case{"GET", "/api/agent-bridge/pair/lookup?code=AB12CD34", false},
        Case{"GET", "/api/agent-bridge/pair/lookup?code=AB12-CD345", false},
        Case{"GET", "/api/agent-bridge/pair/lookup?code=AB1_-CD34", false},
        Case{"GET", "/api/agent-bridge/pair/lookup", false},
        // after
        Case{"GET", "/api/workspace-runs/r1/log?after=123456789012", true},
        Case{"GET", "/api/workspace-runs/r1/log?after=1234567890123", false},
        Case{"GET", "/api/workspace-runs/r1/log?after=", false},
        Case{"GET", "/api/workspace-runs/r1/log?after=-1", false},
        Case{"GET", "/api/workspace-runs/r1/log", false},
        // scope
        Case{"DELETE", "/api/conversations/c1/messages/m1", false},
        Case{"DELETE", "/api/conversations/c1/messages/m1?scope=all", false},
        Case{"DELETE", "/api/agents/a1/messages/m1?scope=me&scope=me", false},
        // known to the web client, refused here
        Case{"PATCH", "/api/agent-bridge/computers/c1", false},
        Case{"GET", "/api/ai-settings/oauth/openai", false}, Case{"GET", "/api/agents/a1/events", false},
        // the one-letter difference
        Case{"GET", "/api/workspaces?team=t1", false}, Case{"GET", "/api/workspace/w1", false},
        // not under /api/
        Case{"GET", "api/inbox", false}, Case{"GET", "", false}, Case{"GET", "/", false}, Case{"GET", "/api", false},
        Case{"GET", "/api/", false}, Case{"GET", "?/api/inbox", false},
        // non-ASCII that looks like ASCII
        Case{"GET", "/api/inb\xd0\xbex", false}, Case{"GET", "/api/inbox\xef\xbc\x9f", false}));
