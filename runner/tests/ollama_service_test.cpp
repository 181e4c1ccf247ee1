// Local-model turns end to end: the daemon against the real development service over HTTPS and
// the Ollama stand-in on loopback.
#include "ollama/ollama_rules.h"
#include "ollama_fixture.h"
#include "support/local_service.h"

using namespace kv::bridge;
using namespace kv::bridge::testing;

namespace {

const std::string kCheckReply = std::string("Local CLI bridge error (ollama): ") + kOllamaCheck;

class OllamaService : public LocalService {
protected:
    std::unique_ptr<RunningDaemon> start(Capture& log, std::function<void(Daemon&)> prepare = {}) {
        return start_daemon(log, {{"BRIDGE_OLLAMA_URL", m_ollama.origin()}}, {}, std::move(prepare));
    }
    OllamaFixture m_ollama;
};

} // namespace

TEST_F(OllamaService, AnswerStreamsAtMostEvery120msAndItsUsageIsKept) {
    const std::string bot = make_bot("ollama:llama3.2");
    Capture log;
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> chunk_posts;
    auto d = start(log, [&](Daemon& daemon) {
        daemon.api().on_request = [&](const std::string& path) {
            if (path.size() > 6 && path.compare(path.size() - 6, 6, "/chunk") == 0) {
                std::lock_guard lock(mutex);
                chunk_posts.push_back(std::chrono::steady_clock::now());
            }
        };
    });
    // The heartbeat told the service about the local models.
    ASSERT_TRUE(eventually([&] {
        return m_owner->call("GET", "/api/agent-bridge/status")["data"]["cli_details"].dump().find("\"ollama\"") !=
               std::string::npos;
    }));
    json details = m_owner->call("GET", "/api/agent-bridge/status")["data"]["cli_details"];
    EXPECT_EQ(details.back()["models"], (json{"llama3.2", "qwen2.5-coder:7b"})) << details.dump();

    const std::string turn = send(bot, "slow please");
    ASSERT_TRUE(eventually([&] { return reply(bot, turn).has_value(); })) << log.all();
    std::string want;
    for (int i = 0; i < 40; ++i)
        want += "tick" + std::to_string(i) + " ";
    EXPECT_EQ((*reply(bot, turn))["content"], want.substr(0, want.size() - 1));

    // The first chunk is the "working" step; the text follows in pieces about 120 ms apart, the
    // last one on the final frame (40 frames over two seconds would otherwise be 40 posts). The
    // times are taken as each request is written, after its connection is set up, so single gaps
    // jitter with the machine's load; their mean does not.
    std::lock_guard lock(mutex);
    ASSERT_GE(chunk_posts.size(), 6u);
    EXPECT_LE(chunk_posts.size(), 20u);
    const auto gaps = chunk_posts.size() - 3; // between the text pieces, the final one left out
    const auto mean = (chunk_posts[chunk_posts.size() - 2] - chunk_posts[1]) / gaps;
    EXPECT_GE(mean, 115ms);
    for (std::size_t i = 2; i + 1 < chunk_posts.size(); ++i)
        EXPECT_GE(chunk_posts[i] - chunk_posts[i - 1], 40ms) << i;

    // The seeded usage has no local calls: this reply is the one row.
    auto usage = stored("SELECT * FROM ai_usage WHERE route = 'local'");
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0]["provider"], "ollama");
    EXPECT_EQ(usage[0]["model"], "ollama:llama3.2");
    EXPECT_EQ(usage[0]["input_tokens"], "21");
    EXPECT_EQ(usage[0]["output_tokens"], "5");
}

TEST_F(OllamaService, HistoryCarriesTheLastTwelveEntries) {
    const std::string bot = make_bot("ollama:llama3.2");
    Capture log;
    auto d = start(log);
    for (int i = 0; i < 7; ++i) {
        const std::string turn = send(bot, "message " + std::to_string(i));
        ASSERT_TRUE(eventually([&] { return reply(bot, turn).has_value(); })) << log.all();
    }
    const std::string last = send(bot, "and now?");
    ASSERT_TRUE(eventually([&] { return reply(bot, last).has_value(); })) << log.all();
    json messages = json::parse(m_ollama.chats().back().body)["messages"];
    ASSERT_EQ(messages.size(), 14u) << messages.dump();
    EXPECT_EQ(messages[0]["role"], "system");
    EXPECT_EQ(messages[0]["content"], "You are Ada, a personal AI teammate in Kestrelvane. Reply concisely and helpfully.");
    // Fourteen earlier entries; the oldest two fall away, the current message is not history.
    EXPECT_EQ(messages[1], (json{{"role", "user"}, {"content", "message 1"}}));
    EXPECT_EQ(messages[2], (json{{"role", "assistant"}, {"content", "Hello from ollama."}}));
    EXPECT_EQ(messages[11], (json{{"role", "user"}, {"content", "message 6"}}));
    EXPECT_EQ(messages[13], (json{{"role", "user"}, {"content", "and now?"}}));
}

TEST_F(OllamaService, ATeammatesIsolatedTurnGetsTheFixedText) {
    auto team = m_owner->call("POST", "/api/teams", json{{"name", "Studio"}})["data"]["team"];
    const std::string bot = make_bot("ollama:llama3.2", team["id"]);
    m_owner->call("PATCH", "/api/agents/" + bot, json{{"shared_access", "collaborate"}});
    Client mate(s_service->origin(), sign_up("mate"));
    mate.call("POST", "/api/teams/join", json{{"invite_code", team["invite_code"]}});
    Capture log;
    auto d = start(log);
    const std::string turn = send(bot, "hello from a teammate", &mate);
    ASSERT_TRUE(eventually([&] { return turn_row(turn)["status"] == "failed"; })) << log.all();
    EXPECT_EQ(turn_row(turn)["error"], kCheckReply);
    EXPECT_TRUE(m_ollama.chats().empty()); // shared work never reaches the local model
    EXPECT_FALSE(reply(bot, turn, &mate).has_value());
}

TEST_F(OllamaService, ACancelMidStreamEndsWithoutAReply) {
    const std::string bot = make_bot("ollama:llama3.2");
    Capture log;
    auto d = start(log);
    const std::string turn = send(bot, "slow please");
    ASSERT_TRUE(eventually([&] {
        auto t = activity_turn(bot, turn);
        return !t.is_null() && !t["text"].get<std::string>().empty();
    })) << log.all();
    m_owner->call("POST", "/api/agents/" + bot + "/turns/" + turn + "/cancel", json::object());
    // The watcher notices within a poll interval and the model's stream is closed.
    EXPECT_TRUE(eventually([&] { return m_ollama.clients_gone_early() == 1; }, 8s)) << log.all();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(turn_row(turn)["status"], "cancelled");
    EXPECT_FALSE(reply(bot, turn).has_value());
    EXPECT_FALSE(log.has("failed")) << log.all();
}

TEST_F(OllamaService, TheServersErrorTextNeverReachesTheChat) {
    const std::string bot = make_bot("ollama:llama3.2");
    Capture log;
    auto d = start(log);
    for (const char* mode : {"error-frame", "status-500", "no-done"}) {
        const std::string turn = send(bot, mode);
        ASSERT_TRUE(eventually([&] { return turn_row(turn)["status"] == "failed"; })) << mode << log.all();
        EXPECT_EQ(turn_row(turn)["error"], kCheckReply) << mode;
    }
    const std::string after = send(bot, "hi"); // and the bot still answers
    ASSERT_TRUE(eventually([&] { return reply(bot, after).has_value(); }));
    for (const auto& row : stored("SELECT text, error FROM turns UNION ALL SELECT content, NULL FROM agent_messages"))
        EXPECT_EQ(row.dump().find("SECRET"), std::string::npos) << row.dump();
    EXPECT_FALSE(log.has("SECRET"));
}
