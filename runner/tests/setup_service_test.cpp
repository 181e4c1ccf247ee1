// Handoffs and guided setup against the real development service: `handoff --id` with the claude
// stand-in (complete, decline, no id, a second pickup), the owner-only routes, and setup pairing
// a fresh computer and saving its choices.
#include "support/local_service.h"
#include "support/pty_process.h"

#include <fstream>

using namespace kv::bridge;
using namespace kv::bridge::testing;

namespace {

class SetupService : public LocalService {
  protected:
    std::string make_handoff(json body) {
        return m_owner->call("POST", "/api/agent-handoffs", std::move(body))["data"]["id"];
    }
    std::map<std::string, std::string> bridge_env(const std::string& token,
                                                  std::map<std::string, std::string> extra = {}) {
        // The stand-ins for the tools, and for the browser opener (setup-bin), before the system's.
        std::map<std::string, std::string> e{
            {"PATH", std::string(KV_FIXTURES) + ":" + KV_FIXTURES + "/setup-bin:/usr/bin:/bin"},
            {"HOME", m_home},
            {"TMPDIR", m_home},
            {"SSL_CERT_FILE", s_service->ca()},
            {"KESTRELVANE_API_URL", s_service->origin()}};
        if (!token.empty())
            e["KESTRELVANE_TOKEN"] = token;
        for (auto& [k, v] : extra)
            e[k] = v;
        return e;
    }
    // Runs the bridge binary to its end; its exit code and output.
    std::pair<int, std::string> bridge(const std::vector<std::string>& args, const std::string& token,
                                       std::map<std::string, std::string> extra = {}) {
        TerminalProcess p(KV_BRIDGE_BINARY, args, bridge_env(token, std::move(extra)), m_home, false);
        int code = p.finish(std::chrono::seconds(60));
        return {code, p.output()};
    }
};

TEST_F(SetupService, HandoffCompletesWithTheAnswerCut) {
    const std::string token = pair_token();
    // The claude stand-in answers "Hello from the fixture." unless its prompt asks otherwise.
    const std::string id = make_handoff({{"title", "Fix the build"},
                                         {"instructions", "dump-env:" + m_home + "/env"},
                                         {"repo", "acme/app"},
                                         {"branch", ""},
                                         {"model", "claude-sonnet-4"}});
    auto [code, out] = bridge({"handoff", "--id", id}, token);
    EXPECT_EQ(code, 0) << out;
    json h = m_owner->call("GET", "/api/agent-handoffs/" + id)["data"];
    EXPECT_EQ(h["status"], "completed");
    EXPECT_EQ(h["result_summary"], "Hello from the fixture.");
    // The isolated runner: a shared environment without the bridge's token, in a scratch folder.
    const std::string env_seen = read_text(m_home + "/env");
    ASSERT_FALSE(env_seen.empty());
    EXPECT_EQ(env_seen.find("KESTRELVANE_TOKEN"), std::string::npos);
    EXPECT_NE(read_text(m_home + "/env.args").find("kestrelvane-shared-"), std::string::npos);

    // A second pickup of the same handoff is refused.
    Client computer(s_service->origin(), token);
    try {
        computer.call("POST", "/api/agent-handoffs/" + id + "/pickup", json::object());
        ADD_FAILURE() << "second pickup accepted";
    } catch (const ApiError& e) {
        EXPECT_NE(std::string(e.what()).find("409"), std::string::npos) << e.what();
    }

    // An answer past 2000 characters is cut to its first 2000.
    const std::string long_id = make_handoff({{"title", "long-answer"}, {"model", "claude-sonnet-4"}});
    auto [code2, out2] = bridge({"handoff", "--id", long_id}, token);
    EXPECT_EQ(code2, 0) << out2;
    const std::string summary =
        m_owner->call("GET", "/api/agent-handoffs/" + long_id)["data"]["result_summary"];
    std::string want;
    for (int i = 0; i < 2000; ++i)
        want += "é";
    EXPECT_TRUE(summary == want) << summary.size() << " bytes";
}

TEST_F(SetupService, HandoffDeclinesWhenTheToolFails) {
    const std::string token = pair_token();
    const std::string id = make_handoff({{"title", "crash"}, {"model", "claude-sonnet-4"}});
    auto [code, out] = bridge({"handoff", "--id", id}, token);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("Local handoff failed."), std::string::npos) << out;
    json h = m_owner->call("GET", "/api/agent-handoffs/" + id)["data"];
    EXPECT_EQ(h["status"], "declined");
    EXPECT_EQ(h["result_summary"], "The local model could not complete this handoff.");

    auto [no_id, usage] = bridge({"handoff"}, token);
    EXPECT_EQ(no_id, 1);
    EXPECT_NE(usage.find("Specify a handoff with --id."), std::string::npos) << usage;
}

TEST_F(SetupService, HandoffRoutesBelongToTheOwner) {
    const std::string id = make_handoff({{"title", "Mine"}});
    // Another account's computer and session see no such handoff.
    const std::string other = sign_up("other");
    Client stranger(s_service->origin(), other);
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/api/agent-handoffs/" + id}, {"POST", "/api/agent-handoffs/" + id + "/pickup"}}) {
        try {
            stranger.call(method, path,
                          method == "POST" ? std::optional<json>(json::object()) : std::nullopt);
            ADD_FAILURE() << path;
        } catch (const ApiError& e) {
            EXPECT_NE(std::string(e.what()).find("404"), std::string::npos) << e.what();
        }
    }
    // Completing what was never picked up is refused; no token at all is 401.
    Client computer(s_service->origin(), pair_token());
    try {
        computer.call("POST", "/api/agent-handoffs/" + id + "/complete", json{{"result_summary", "x"}});
        ADD_FAILURE();
    } catch (const ApiError& e) {
        EXPECT_NE(std::string(e.what()).find("409"), std::string::npos) << e.what();
    }
    Client anon(s_service->origin(), "");
    EXPECT_THROW(anon.call("POST", "/api/agent-handoffs/" + id + "/pickup", json::object(), Auth::None),
                 ApiError);
    EXPECT_EQ(m_owner->call("GET", "/api/agent-handoffs/" + id)["data"]["status"], "open");
}

TEST_F(SetupService, SetupPairsAFreshComputerAndSavesItsChoices) {
    std::filesystem::create_directories(m_home + "/work");
    TerminalProcess p(KV_BRIDGE_BINARY,
                      {"setup", "--yes", "--no-service", "--cwd", "work", "--api", s_service->origin()},
                      bridge_env(""), m_home, false);
    ASSERT_TRUE(p.wait_for("Step 1 of 3: pair this computer with your account.")) << p.output();
    ASSERT_TRUE(p.wait_for("Enter code: ")) << p.output();
    ASSERT_TRUE(p.wait_for("\n")) << p.output();
    const std::string& out = p.output();
    const auto at = out.find("Enter code: ") + 12;
    const std::string code = out.substr(at, out.find('\n', at) - at);
    m_owner->call("POST", "/api/agent-bridge/pair/approve",
                  json{{"user_code", code}, {"decision", "approve"}});
    EXPECT_EQ(p.finish(std::chrono::seconds(30)), 0) << p.output();
    EXPECT_EQ(p.output().find("Next: run"), std::string::npos) << "no closing hint from setup's pairing";
    const json config = json::parse(read_text(m_home + "/.kestrelvane/bridge.json"));
    EXPECT_EQ(config["api_url"], s_service->origin());
    EXPECT_TRUE(config["token"].is_string());
    EXPECT_EQ(config["settings"]["access"], "edit");
    EXPECT_EQ(config["settings"]["cwd"], m_home + "/work");
}

} // namespace
