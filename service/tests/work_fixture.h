#pragma once
// The seeded team as the work tests use it: its id and the ids of the people in it.
#include <string>

#include "service_fixture.h"

namespace kv::service::test {

class WorkTest : public ServiceTest {
  protected:
    // The answer's data, held by value so a loop over it never outlives the answer.
    static nlohmann::json data(const HttpResult& r) { return r.json()["data"]; }

    void SetUp() override {
        ServiceTest::SetUp();
        m_service->app().config.work_reply_ms = 60; // bots answer mentions at once
        alex = demo();
        sam_token = sam();
        jo = jordan();
        for (const auto& t : data(call("GET", "/api/teams", alex)))
            (t["is_personal"] ? personal : team) = t["id"].get<std::string>();
        for (const auto& m : data(call("GET", "/api/teams/" + team + "/members", alex)))
            ids[m["profile"]["first_name"].get<std::string>()] = m["user_id"].get<std::string>();
        for (const auto& a : data(call("GET", "/api/agents?teamId=" + team, alex)))
            if (a["name"] == "Atlas")
                atlas = a["id"];
    }

    // A new account that joins the seeded team; returns its token.
    std::string newcomer(const std::string& email) {
        auto r = call("POST", "/api/auth/sign-up/email", {},
                      {{"email", email}, {"password", "newcomer-pass-1"}, {"name", "New Comer"}});
        EXPECT_EQ(r.status, 200) << r.body;
        std::string token = r.header("set-auth-token").value_or("");
        std::string code;
        for (const auto& t : data(call("GET", "/api/teams", alex)))
            if (t["id"] == team)
                code = t["invite_code"];
        EXPECT_EQ(call("POST", "/api/teams/join", token, {{"invite_code", code}}).status, 200);
        return token;
    }

    std::string alex, sam_token, jo;
    std::string team, personal, atlas;
    std::map<std::string, std::string> ids; // first name → user id
};

} // namespace kv::service::test
