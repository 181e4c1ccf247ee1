/*
 * Tests the session rules as plain functions on values, without a network. A Session pairs an
 * optional token with a generation number. begin() runs before a request and returns what that
 * request should carry, and apply_answer() takes the same generation back with the answer, so that
 * an answer from before an account change can be told apart. webview_data() is tested separately
 * as the filter for what an answer may pass on.
 */
#include "main/session.h"

#include <gtest/gtest.h>

using namespace kv::host;
using json = kv::platform::Json;

namespace {
Session signed_in(std::string token = "old", std::uint64_t generation = 5) { return Session{token, generation}; }
} // namespace

TEST(SessionBegin, SessionChangingPathsSignOutAndOnlySignOutKeepsTheOldToken) {
    for (const char* path : {"/api/auth/sign-in/email", "/api/auth/sign-up/email", "/api/auth/sign-out"}) {
        Session s = signed_in();
        // begin() changes the session and also returns a snapshot for the request. For the paths
        // in this loop the generation goes from 5 to 6 and the session loses its token at once.
        // The snapshot for sign-out still holds "old", since that request has to name the session
        // it ends.
        const Begun b = begin(s, path);
        EXPECT_EQ(s.generation, 6u) << path;
        EXPECT_EQ(b.generation, 6u) << path;
        EXPECT_FALSE(s.token) << path;
        if (std::string_view(path) == "/api/auth/sign-out")
            EXPECT_EQ(b.token, "old");
        else
            EXPECT_FALSE(b.token) << path;
    }
    // Compared as whole paths: a query or another spelling is an ordinary request.
    for (const char* path : {"/api/auth/sign-out?x=1", "/api/auth/sign-in/email/", "/api/auth/get-session"}) {
        Session s = signed_in();
        const Begun b = begin(s, path);
        EXPECT_EQ(s.generation, 5u) << path;
        EXPECT_EQ(b.token, "old") << path;
        EXPECT_EQ(s.token, "old") << path;
    }
}

TEST(SessionAnswer, TokenCaptureRules) {
    struct Case {
        const char* path;
        int status;
        std::optional<std::string> header;
        std::optional<std::string> token_after;
    };
    const Case cases[] = {
        {"/api/inbox", 200, "new", "new"},          // any 2xx path refreshes it
        {"/api/inbox", 299, "new", "new"},
        {"/api/inbox", 200, "", std::nullopt},      // empty signs out
        {"/api/inbox", 401, "new", "old"},          // not on error answers
        {"/api/inbox", 300, "new", "old"},
        {"/api/inbox", 199, "new", "old"},
        {"/api/inbox", 200, std::nullopt, "old"},   // no header: unchanged
        {"/api/auth/sign-out", 200, "fresh", "old"}, // never from the sign-out answer
    };
    for (const auto& c : cases) {
        Session s = signed_in();
        // The 5 matches the session's generation. The result is yes even in rows where the token
        // stays "old": it says that the answer belongs to the current session, not that a token
        // was taken from it.
        EXPECT_EQ(apply_answer(s, c.path, c.status, 5, c.header), Applied::yes);
        EXPECT_EQ(s.token, c.token_after) << c.path << " " << c.status;
        EXPECT_EQ(s.generation, 5u);
    }
}

TEST(SessionAnswer, ChangedGenerationDiscardsEverything) {
    Session s = signed_in("current", 7);
    // The request began under generation 6 and the session is now at 7, so even a 200 with a new
    // token must leave it untouched.
    EXPECT_EQ(apply_answer(s, "/api/inbox", 200, 6, std::string("stale")), Applied::account_changed);
    EXPECT_EQ(s.token, "current");
    EXPECT_EQ(s.generation, 7u);
}

TEST(SessionAnswer, AccountDeletionEndsTheSessionOnlyIfNothingChangedSince) {
    // Method, whole path and a success status must all fit; each refused case below breaks just
    // one of them.
    EXPECT_TRUE(is_account_deletion("DELETE", "/api/account", 204));
    EXPECT_FALSE(is_account_deletion("DELETE", "/api/account", 500));
    EXPECT_FALSE(is_account_deletion("POST", "/api/account", 200));
    EXPECT_FALSE(is_account_deletion("DELETE", "/api/account?x", 200));

    Session s = signed_in("t", 3);
    // Ending the session also moves the generation from 3 to 4, so answers to requests begun under
    // 3 no longer apply.
    EXPECT_TRUE(end_after_deletion(s, 3));
    EXPECT_FALSE(s.token);
    EXPECT_EQ(s.generation, 4u);

    Session moved = signed_in("other", 9);
    // The deletion began under 3 but the session is at 9, so another sign-in must survive it.
    EXPECT_FALSE(end_after_deletion(moved, 3));
    EXPECT_EQ(moved.token, "other");
    EXPECT_EQ(moved.generation, 9u);
}

TEST(WebviewData, AuthAnswersAreCutToPublicFields) {
    const json session = json::parse(R"({"session":{"token":"secret","expiresAt":"x"},
        "user":{"email":"a@b.c","id":"u1","name":"Ann","emailVerified":true,"token":"secret"}})");
    // Comparing the dumped text also fixes the key order: id comes before email although the input
    // has them the other way round. An image missing from the input appears as null.
    EXPECT_EQ(webview_data("/api/auth/get-session", true, session).dump(),
              R"({"user":{"id":"u1","name":"Ann","email":"a@b.c","image":null}})");
    // Without a user object the whole result is null, whatever else the answer holds, such as the
    // bare token in the next case.
    EXPECT_EQ(webview_data("/api/auth/sign-in/email", true, json::parse(R"({"user":null})")), json(nullptr));
    EXPECT_EQ(webview_data("/api/auth/sign-in/email", true, json::parse(R"({"token":"t"})")), json(nullptr));
    EXPECT_EQ(webview_data("/api/auth/get-session", true, json(nullptr)), json(nullptr));
    EXPECT_EQ(webview_data("/api/auth/get-session", true, json::parse("[1]")), json(nullptr));

    EXPECT_EQ(webview_data("/api/auth/sign-in/email", false,
                           json::parse(R"({"message":"Invalid email or password","code":"INVALID"})"))
                  .dump(),
              R"({"message":"Invalid email or password"})");
    // A message that isn't a string is replaced by null instead of being passed on.
    EXPECT_EQ(webview_data("/api/auth/sign-in/email", false, json::parse(R"({"message":5})")).dump(),
              R"({"message":null})");
    EXPECT_EQ(webview_data("/api/auth/sign-out", false, json::parse(R"("text")")).dump(), R"({"message":null})");

    const json other = json::parse(R"({"user":{"token":"kept"},"b":1})");
    EXPECT_EQ(webview_data("/api/inbox", true, other), other);
    // /api/authx only shares its first letters with the auth paths, so its data passes unchanged
    // even for a failed answer.
    EXPECT_EQ(webview_data("/api/authx", false, other), other);
}
