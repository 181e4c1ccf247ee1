// The daemon's rounds against a recording HTTPS server on loopback, to see exactly what it sends:
// the Host header, the claim and heartbeat bodies (only what this build can do), the chunks of a
// streamed turn and which saved conversations it resumes.
#include "daemon/daemon.h"
#include "daemon/features.h"
#include "kv/percent.h"
#include "support/recording_server.h"
#include "support/service_harness.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

using namespace kv::bridge;
namespace support = kv::bridge::testing;
using nlohmann::json;

namespace {

// A service that hands out the given turns, one per claim, and answers everything else plainly.
class TurnService {
public:
    TurnService(std::vector<json> turns, const std::string& home)
        : m_turns(std::move(turns)),
          m_server([this](const support::Recorded& r) { return answer(r); }, home + "/ca.pem") {
        ::setenv("SSL_CERT_FILE", (home + "/ca.pem").c_str(), 1);
    }
    support::RecordingServer& server() { return m_server; }

private:
    json answer(const support::Recorded& r) {
        if (r.target == "/api/agent-bridge/poll") {
            if (r.body.contains("turn_id"))
                return {{"data", {{"cancelled", false}}}};
            std::lock_guard lock(m_mutex);
            if (m_turns.empty())
                return {{"data", {{"turn", nullptr}}}};
            json turn = m_turns.front();
            m_turns.erase(m_turns.begin());
            return {{"data", {{"turn", turn}}}};
        }
        if (r.target.find("/chunk") != std::string::npos)
            return {{"data", {{"cancelled", false}}}};
        return {{"data", json::object()}};
    }
    std::mutex m_mutex;
    std::vector<json> m_turns;
    support::RecordingServer m_server;
};

// One round of the daemon (`--once`), with the fixtures as tools and `config` as bridge.json.
int one_round(const std::string& origin, const std::string& home, Env extra, const json& config,
              support::Capture& log) {
    Env env{{"PATH", std::string(KV_FIXTURES) + ":/usr/bin:/bin"},
            {"HOME", home},
            {"TMPDIR", home},
            {"KESTRELVANE_TOKEN", "kvb_loopback"},
            {"KESTRELVANE_API_URL", origin}};
    for (auto& [k, v] : extra)
        env[k] = v;
    boost::asio::io_context io;
    Daemon daemon(io.get_executor(), load_settings(env, config, std::nullopt, home), env, log.logger());
    auto f = boost::asio::co_spawn(io, daemon.run(true), boost::asio::use_future);
    io.run();
    return f.get();
}

} // namespace

TEST(Loopback, ARoundSendsTheHostPortAndAdvertisesOnlyWhatThisBuildCanDo) {
    const std::string home = support::make_temp_dir("bridge-loop-");
    TurnService service({{{"id", "turn_a"}, {"agent_name", "Ada"}, {"model", "claude-sonnet-4"}, {"prompt", "hello"}}},
                        home);
    // Asked for everything: shell access, workspaces, previews; configured_at written as a float.
    const json config = json::parse(R"({"settings": {"computer": "shell", "configured_at": 1.7e12}})");
    support::Capture log;
    ASSERT_EQ(one_round(service.server().origin(), home,
                        {{"BRIDGE_WORKSPACES", "1"}, {"KV_PREVIEW_IMAGE", "sha256:" + std::string(64, 'a')}}, config, log),
              0)
        << log.all();
    auto& server = service.server();

    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_FALSE(server.requests().empty());
    for (const auto& r : server.requests())
        EXPECT_EQ(r.host, host) << r.target;

    const auto heartbeats = server.bodies("/api/agent-bridge/heartbeat");
    ASSERT_FALSE(heartbeats.empty());
    const std::string version = std::string("2.7.0+computer-shell") + (kBuildFeatures.workspaces ? "+workspace" : "") +
                                (kBuildFeatures.previews ? "+preview" : "");
    EXPECT_EQ(heartbeats[0]["bridge_version"], version);
    EXPECT_EQ(heartbeats[0]["machine"]["configured_at"], 1700000000000);

    const auto polls = server.bodies("/api/agent-bridge/poll");
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls[0]["ollama"], kBuildFeatures.ollama);
    EXPECT_EQ(polls[0]["preview"], kBuildFeatures.previews);

    // The bridge's own step goes out as it is, before the tool's activity and text.
    const auto chunks = server.bodies("/api/agent-bridge/turns/turn_a/chunk");
    ASSERT_GE(chunks.size(), 3u) << log.all();
    EXPECT_EQ(chunks[0], (json{{"tool_name", "working"}, {"tool_status", "running"}}));
    EXPECT_EQ(chunks[1], (json{{"tool_name", "Read"}, {"tool_status", "running"}}));
    const auto replies = server.bodies("/api/agent-bridge/turns/turn_a/reply");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["reply_text"], "Hello from the fixture.");
    std::filesystem::remove_all(home);
}

TEST(Loopback, SavedConversationsAreResumedOnlyForToolsThatSaveThem) {
    struct Case {
        const char* model;
        const char* tool;
        bool resumed;
    } cases[] = {
        {"claude-sonnet-4", "claude", true},
        {"pi:anthropic/x", "pi", false}, // pi's conversations are never saved
    };
    for (const auto& c : cases) {
        const std::string home = support::make_temp_dir("bridge-loop-");
        const json sessions{{"claude", "sess-saved-claude"}, {"pi", "sess-saved-pi"}};
        TurnService service(
            {{{"id", "turn_r"}, {"agent_name", "Ada"}, {"model", c.model}, {"prompt", "again"}, {"sessions", sessions}}},
            home);
        support::Capture log;
        ASSERT_EQ(one_round(service.server().origin(), home, {}, json::object(), log), 0) << log.all();
        const std::string claimed = std::string("[bridge] Claimed turn turn_r for Ada (") + c.model + ", " + c.tool;
        EXPECT_TRUE(log.has(claimed + (c.resumed ? ", resuming session)" : ")"))) << log.all();
        EXPECT_EQ(log.has("resume=sess-saved-"), c.resumed) << log.all();
        const auto replies = service.server().bodies("/api/agent-bridge/turns/turn_r/reply");
        ASSERT_EQ(replies.size(), 1u) << log.all();
        EXPECT_FALSE(replies[0].value("failed", false)) << replies[0].dump();
        std::filesystem::remove_all(home);
    }
}
