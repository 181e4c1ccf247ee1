#include "service_fixture.h"

namespace kv::service::test {

using nlohmann::json;

TEST_F(ServiceTest, SignUpSignInAndSignOutWithBearer) {
    auto up =
        call("POST", "/api/auth/sign-up/email", {},
             {{"email", " New.Person@Example.com "}, {"password", "long enough"}, {"name", "New Person"}});
    ASSERT_EQ(up.status, 200) << up.body;
    std::string token = up.header("set-auth-token").value_or("");
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(up.json()["user"]["email"], "new.person@example.com");
    EXPECT_EQ(up.json()["user"]["name"], "New Person");

    auto again = call("POST", "/api/auth/sign-up/email", {},
                      {{"email", "new.person@example.com"}, {"password", "long enough"}, {"name", "Twice"}});
    EXPECT_EQ(again.status, 422);

    auto in = call("POST", "/api/auth/sign-in/email", {},
                   {{"email", "new.person@example.com"}, {"password", "long enough"}});
    ASSERT_EQ(in.status, 200);
    std::string second = in.header("set-auth-token").value_or("");
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, token);

    auto session = call("GET", "/api/auth/get-session", second);
    EXPECT_EQ(session.json()["user"]["email"], "new.person@example.com");

    EXPECT_EQ(call("POST", "/api/auth/sign-out", second, json::object()).status, 200);
    auto after = call("GET", "/api/auth/get-session", second);
    EXPECT_EQ(after.status, 200);
    EXPECT_TRUE(after.json()["user"].is_null());
    EXPECT_EQ(call("GET", "/api/inbox", second).status, 401);
    // The other session of the same account lives on.
    EXPECT_EQ(call("GET", "/api/auth/get-session", token).json()["user"]["email"], "new.person@example.com");
}

TEST_F(ServiceTest, SignInRefusals) {
    struct Case {
        json body;
        int status;
    } cases[] = {
        {{{"email", "demo@kestrelvane.test"}, {"password", "wrong password"}}, 401},
        {{{"email", "nobody@kestrelvane.test"}, {"password", "demo-password-1"}}, 401},
        {{{"email", "demo@kestrelvane.test"}}, 400},
        {{{"email", "not an address"}, {"password", "x"}}, 400},
        {{{"email", 5}, {"password", "x"}}, 400},
    };
    for (const auto& c : cases) {
        auto r = call("POST", "/api/auth/sign-in/email", {}, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_FALSE(r.header("set-auth-token")) << c.body.dump();
        EXPECT_TRUE(r.json()["error"].is_string());
    }
    auto wrong = call("POST", "/api/auth/sign-in/email", {},
                      {{"email", "demo@kestrelvane.test"}, {"password", "nope nope"}});
    EXPECT_EQ(wrong.json()["message"], "Invalid email or password.");
    Call broken{"POST", "/api/auth/sign-in/email", "{not json", {{"Content-Type", "application/json"}}};
    EXPECT_EQ(http_call(port(), broken).status, 400);
}

TEST_F(ServiceTest, CookieSessionChecksOriginOnWrites) {
    auto in =
        call("POST", "/api/auth/sign-in/email", {},
             {{"email", "demo@kestrelvane.test"}, {"password", "demo-password-1"}}, {{"Origin", origin()}});
    ASSERT_EQ(in.status, 200);
    EXPECT_TRUE(in.header("set-auth-token"));
    std::string cookie = in.header("set-cookie").value_or("");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos);
    std::string pair = cookie.substr(0, cookie.find(';'));

    auto session = call("GET", "/api/auth/get-session", {}, nullptr, {{"Cookie", pair}});
    EXPECT_EQ(session.json()["user"]["email"], "demo@kestrelvane.test");

    json body = {{"active", true}};
    auto inbox = call("GET", "/api/inbox", {}, nullptr, {{"Cookie", pair}});
    ASSERT_EQ(inbox.status, 200);
    std::string room = inbox.json()["data"]["conversations"][0]["id"];
    std::string path = "/api/conversations/" + room + "/typing";
    EXPECT_EQ(call("POST", path, {}, body, {{"Cookie", pair}}).status, 403);
    EXPECT_EQ(call("POST", path, {}, body, {{"Cookie", pair}, {"Origin", "https://evil.example"}}).status,
              403);
    EXPECT_EQ(call("POST", path, {}, body, {{"Cookie", pair}, {"Origin", origin()}}).status, 204);

    EXPECT_EQ(call("POST", "/api/auth/sign-out", {}, json::object(), {{"Cookie", pair}, {"Origin", origin()}})
                  .status,
              200);
    EXPECT_TRUE(
        call("GET", "/api/auth/get-session", {}, nullptr, {{"Cookie", pair}}).json()["user"].is_null());
}

TEST_F(ServiceTest, AccountDeletionEndsEverySession) {
    auto up = call("POST", "/api/auth/sign-up/email", {},
                   {{"email", "gone@example.com"}, {"password", "long enough"}, {"name", "Gone"}});
    std::string token = up.header("set-auth-token").value_or("");
    auto del = call("DELETE", "/api/account", token);
    EXPECT_EQ(del.status, 204);
    EXPECT_TRUE(del.body.empty());
    EXPECT_EQ(call("GET", "/api/inbox", token).status, 401);
    EXPECT_EQ(call("POST", "/api/auth/sign-in/email", {},
                   {{"email", "gone@example.com"}, {"password", "long enough"}})
                  .status,
              401);
}

TEST_F(ServiceTest, AccountDeletionHandsOverTeamsAndKeepsTheOtherSideOfPrivateChats) {
    auto sign_up = [&](const std::string& name) {
        auto up = call("POST", "/api/auth/sign-up/email", {},
                       {{"email", name + "@example.com"}, {"password", "long enough"}, {"name", name}});
        EXPECT_EQ(up.status, 200) << up.body;
        return std::make_pair(up.header("set-auth-token").value_or(""), up.json()["user"]["id"].get<std::string>());
    };
    auto [leaving, leaving_id] = sign_up("leaving");
    auto [first, first_id] = sign_up("first");
    auto [second, second_id] = sign_up("second");
    auto team = [&](const std::string& name) { return call("POST", "/api/teams", leaving, {{"name", name}}).json()["data"]["team"]; };
    auto join = [&](const std::string& token, const json& t) {
        EXPECT_EQ(call("POST", "/api/teams/join", token, {{"invite_code", t["invite_code"]}}).status, 200);
    };
    // "Led": first joined before second, but second is a leader. "Joined": members only. "Alone".
    json led = team("Led"), joined = team("Joined"), alone = team("Alone");
    join(first, led);
    join(second, led);
    join(first, joined);
    m_service->app().store.write([&](Db& db) {
        db.run("UPDATE team_members SET role = 'leader' WHERE team_id = ? AND user_id = ?", {led["id"].get<std::string>(), second_id});
    });
    // A private chat with messages both ways.
    auto chat = call("POST", "/api/inbox/direct", first, {{"user_id", leaving_id}}).json()["data"]["id"].get<std::string>();
    std::string messages = "/api/conversations/" + chat + "/messages";
    ASSERT_EQ(call("POST", messages, first, {{"content", "from first"}}).status, 201);
    ASSERT_EQ(call("POST", messages, leaving, {{"content", "from leaving"}}).status, 201);

    ASSERT_EQ(call("DELETE", "/api/account", leaving).status, 204);

    auto members = [&](const json& t, const std::string& token) {
        return call("GET", "/api/teams/" + t["id"].get<std::string>() + "/members", token).json()["data"];
    };
    auto role_of = [&](const json& list, const std::string& id) {
        for (const auto& m : list)
            if (m["user_id"] == id)
                return m["role"].get<std::string>();
        return std::string();
    };
    EXPECT_EQ(role_of(members(led, first), second_id), "leader"); // the longest-standing leader
    EXPECT_EQ(role_of(members(led, first), first_id), "member");
    EXPECT_EQ(call("PATCH", "/api/teams/" + led["id"].get<std::string>(), second, {{"name", "Renamed"}}).status, 200);
    EXPECT_EQ(role_of(members(joined, first), first_id), "leader"); // else the longest-standing member
    EXPECT_EQ(call("PATCH", "/api/teams/" + joined["id"].get<std::string>(), first, {{"is_closed", true}}).status, 200);
    // Nobody was left in "Alone": it is closed and its invite no longer works.
    EXPECT_EQ(call("POST", "/api/teams/join", second, {{"invite_code", alone["invite_code"]}}).status, 404);

    auto kept = call("GET", messages, first);
    ASSERT_EQ(kept.status, 200) << kept.body;
    ASSERT_EQ(kept.json()["data"].size(), 2u);
    EXPECT_EQ(kept.json()["data"][0]["content"], "from leaving");
    EXPECT_TRUE(kept.json()["data"][0]["sender_id"].is_null());
    EXPECT_EQ(call("POST", messages, first, {{"content", "anyone?"}}).status, 403);
}

TEST_F(ServiceTest, UnknownRoutesAndMethodsAnswerJsonErrors) {
    std::string token = demo();
    auto missing = call("GET", "/api/nothing-here", token);
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.json()["error"].is_string());
    EXPECT_TRUE(missing.has_length);
    EXPECT_EQ(call("PUT", "/api/auth/get-session", token).status, 405);
    // The web client is not configured here: "/" still answers, framed.
    auto root = call("GET", "/");
    EXPECT_EQ(root.status, 200);
    EXPECT_TRUE(root.header("content-security-policy"));
}

} // namespace kv::service::test

namespace kv::service::test {

TEST_F(ServiceTest, ProfilesChangeAndShowOnlyToTeammates) {
    std::string alex = demo(), sam_token = sam();
    std::string alex_id = call("GET", "/api/auth/get-session", alex).json()["user"]["id"];
    auto saved = call("PATCH", "/api/profile", alex,
                      {{"first_name", "Alexandra"},
                       {"last_name", "Rivera"},
                       {"username", "  "},
                       {"phone_number", "+1 555"}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json()["data"]["name"], "Alexandra Rivera");
    EXPECT_TRUE(saved.json()["data"]["username"].is_null()); // blank means none
    EXPECT_EQ(call("GET", "/api/auth/get-session", alex).json()["user"]["name"], "Alexandra Rivera");
    EXPECT_EQ(call("PATCH", "/api/profile", alex, {{"username", "sam"}}).status, 409);
    EXPECT_EQ(call("PATCH", "/api/profile", alex, {{"first_name", " "}}).status, 400);

    auto seen = call("GET", "/api/profiles/" + alex_id, sam_token);
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.json()["data"]["first_name"], "Alexandra");
    EXPECT_TRUE(seen.json()["data"]["phone_number"].is_null()); // only for oneself
    EXPECT_EQ(call("GET", "/api/profiles/" + alex_id, alex).json()["data"]["phone_number"], "+1 555");

    auto up = call("POST", "/api/auth/sign-up/email", {},
                   {{"email", "outsider@example.com"}, {"password", "long enough"}, {"name", "Out"}});
    EXPECT_EQ(call("GET", "/api/profiles/" + alex_id, up.header("set-auth-token").value_or("")).status, 404);
}

} // namespace kv::service::test
