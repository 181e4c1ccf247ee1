#include <chrono>
#include <thread>

#include "pairing_helpers.h"

namespace kv::service::test {

using nlohmann::json;

namespace {

std::string own_bot(const json& inbox) {
    for (const auto& a : inbox["data"]["agents"])
        if (a["is_orchestrator"] == true && a["team_id"] == inbox["data"]["personal"]["id"])
            return a["id"];
    return {};
}

json row(const json& usage, const std::string& model, const std::string& route, const std::string& provider = "") {
    for (const auto& r : usage["data"]["breakdown"])
        if (r["model"] == model && r["route"] == route && (provider.empty() || r["provider"] == provider))
            return r;
    return nullptr;
}

} // namespace

// The seeded month, a responder reply, and the owner's computer's replies with and without a
// token report, each in its own row; totals count reported tokens only.
TEST_F(ComputersTest, UsageRecordsEveryAnsweredCall) {
    std::string alex = demo();
    json seeded = call("GET", "/api/ai-usage", alex).json();
    EXPECT_EQ(seeded["data"]["days"], 30);
    EXPECT_EQ(seeded["data"]["unreported_calls"], 2);
    EXPECT_EQ(row(seeded, "gemini-2.5-pro", "bridge")["reported_calls"], 0);
    const int64_t input = seeded["data"]["input_tokens"], calls = seeded["data"]["reported_calls"];

    // The built-in responder: route "platform".
    std::string bot = "/api/agents/" + own_bot(call("GET", "/api/inbox", alex).json());
    ASSERT_EQ(call("POST", bot + "/turns", alex, {{"content", "Plan my week in three lines"}}).status, 202);
    json after_reply;
    for (int i = 0; i < 200; ++i) {
        after_reply = call("GET", "/api/ai-usage", alex).json();
        if (after_reply["data"]["reported_calls"] == calls + 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(after_reply["data"]["reported_calls"], calls + 1);
    EXPECT_GT(after_reply["data"]["input_tokens"].get<int64_t>(), input);
    EXPECT_EQ(row(after_reply, "kestrelvane-assist-1", "platform")["reported_calls"], 3);

    // Through the owner's computer.
    PairedComputer laptop = pair(alex, "laptop");
    ASSERT_EQ(heartbeat(laptop.token).status, 200);
    auto bridge_turn = [&](const json& reply) {
        EXPECT_EQ(call("POST", bot + "/turns", alex, {{"content", "hello computer"}}).status, 202);
        json polled = call("POST", "/api/agent-bridge/poll", laptop.token, json::object()).json();
        std::string turn = polled["data"]["turn"]["id"];
        auto done = call("POST", "/api/agent-bridge/turns/" + turn + "/reply", laptop.token, reply);
        EXPECT_EQ(done.status, 200) << done.body;
    };
    bridge_turn({{"reply_text", "Hi"}, {"cli", "claude"}, {"usage", {{"input_tokens", 120}, {"output_tokens", 30}, {"model", "claude-opus-4"}}}});
    bridge_turn({{"reply_text", "Hi again"}, {"cli", "gemini"}});
    bridge_turn({{"reply_text", "Odd"}, {"cli", "claude"}, {"usage", {{"input_tokens", -5}, {"output_tokens", 30}}}});
    json usage = call("GET", "/api/ai-usage", alex).json();
    EXPECT_EQ(row(usage, "claude-opus-4", "bridge"),
              json({{"model", "claude-opus-4"}, {"provider", "anthropic"}, {"route", "bridge"}, {"input_tokens", 120},
                    {"output_tokens", 30}, {"reported_calls", 1}, {"unreported_calls", 0}}));
    // Unreported calls (none, or an invalid report) carry the bot's model and no tokens.
    std::string model = call("GET", bot, alex).json()["data"]["model"];
    for (const char* provider : {"google", "anthropic"}) {
        json unreported = row(usage, model, "bridge", provider);
        ASSERT_FALSE(unreported.is_null()) << usage.dump();
        EXPECT_EQ(unreported["unreported_calls"], 1);
        EXPECT_EQ(unreported["reported_calls"], 0);
        EXPECT_EQ(unreported["input_tokens"], 0);
    }
    EXPECT_EQ(usage["data"]["unreported_calls"], 4);

    // Another account sees none of it.
    json sams = call("GET", "/api/ai-usage", sam()).json();
    EXPECT_EQ(sams["data"]["breakdown"], json::array());
    EXPECT_EQ(sams["data"]["reported_calls"], 0);
}

} // namespace kv::service::test
