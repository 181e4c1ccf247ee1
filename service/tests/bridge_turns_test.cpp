#include <chrono>
#include <thread>

#include "service_fixture.h"
#include "turns.h"

namespace kv::service::test {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kSilenceMs = 1000;

// The service with a short bridge silence interval; the user's session token acts as the bridge.
class BridgeTurnsTest : public ServiceTest {
  protected:
    void SetUp() override {
        m_dir = make_temp_dir();
        Config c = config();
        c.bridge_silence_ms = kSilenceMs;
        m_service = std::make_unique<Service>(c);
        m_service->start();
        m_alex = demo();
        auto inbox = call("GET", "/api/inbox", m_alex).json();
        for (const auto& a : inbox["data"]["agents"])
            if (a["is_orchestrator"] == true && a["team_id"] == inbox["data"]["personal"]["id"])
                m_base = "/api/agents/" + a["id"].get<std::string>();
        ASSERT_FALSE(m_base.empty());
    }

    // Heartbeats so the bot's turns go to the bridge, starts one and claims it.
    std::string claimed_turn(const std::string& prompt) {
        EXPECT_EQ(call("POST", "/api/agent-bridge/heartbeat", m_alex, json::object()).status, 200);
        auto sent = call("POST", m_base + "/turns", m_alex, {{"content", prompt}});
        EXPECT_EQ(sent.status, 202) << sent.body;
        EXPECT_EQ(sent.json()["data"]["turn"]["status"], "queued");
        auto polled = call("POST", "/api/agent-bridge/poll", m_alex, json::object()).json();
        EXPECT_EQ(polled["data"]["turn"]["prompt"], prompt);
        return polled["data"]["turn"]["id"];
    }
    HttpResult chunk(const std::string& turn, int seq, const std::string& delta) {
        return call("POST", "/api/agent-bridge/turns/" + turn + "/chunk", m_alex,
                    {{"seq", seq}, {"delta", delta}});
    }
    // The turn's status in the bot's activity (queued or running); empty once it has ended.
    std::string shown(const std::string& turn) {
        json activity = call("GET", m_base + "/activity", m_alex).json();
        for (const auto& t : activity["data"]["turns"])
            if (t["turn_id"] == turn)
                return t["status"];
        return "";
    }
    bool live(const std::string& turn) { return shown(turn) == "running"; }

    // The turn is stored as failed with `error`, its event stream ends on RUN_ERROR (where the web
    // client's live row ends), and no reply message was stored for it.
    void expect_failed_without_reply(const std::string& turn, const std::string& error) {
        auto stored = find_turn(m_service->app(), turn);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->text("status"), "failed");
        EXPECT_EQ(stored->text("error"), error);
        auto events = call("GET", m_base + "/events?turn_id=" + turn, m_alex);
        EXPECT_NE(events.body.find("event: RUN_ERROR"), std::string::npos) << events.body;
        EXPECT_NE(events.body.find("\"status\":\"failed\""), std::string::npos) << events.body;
        json messages = call("GET", m_base + "/messages", m_alex).json();
        for (const auto& m : messages["data"])
            EXPECT_NE(m["id"], turn);
    }

    std::string m_alex, m_base;
};

} // namespace

TEST_F(BridgeTurnsTest, TurnOfASilentComputerEndsAsFailed) {
    std::string turn = claimed_turn("Summarise the notes");
    ASSERT_EQ(chunk(turn, 1, "Half a repl").status, 200);
    EXPECT_TRUE(live(turn));

    // The computer dies here: no reply, no heartbeat, no chunk.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (live(turn) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(live(turn)) << "the turn was never swept";

    ASSERT_NO_FATAL_FAILURE(expect_failed_without_reply(turn, "The computer stopped answering before the reply was finished."));

    // A computer that comes back late cannot finish it, and the bot takes the next message.
    EXPECT_EQ(chunk(turn, 2, "y").status, 409);
    EXPECT_EQ(call("POST", "/api/agent-bridge/turns/" + turn + "/reply", m_alex, {{"reply_text", "Late"}}).status,
              409);
    EXPECT_EQ(call("POST", m_base + "/turns", m_alex, {{"content", "Try again"}}).status, 202);
}

// The computer dies before it claims the turn: the bot would refuse every new message for good.
TEST_F(BridgeTurnsTest, QueuedTurnOfASilentComputerEndsAsFailed) {
    ASSERT_EQ(call("POST", "/api/agent-bridge/heartbeat", m_alex, json::object()).status, 200);
    // Already silent for longer than the interval, but the turn itself still gets all of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs * 3 / 2));
    auto queued_at = std::chrono::steady_clock::now();
    auto sent = call("POST", m_base + "/turns", m_alex, {{"content", "Plan the week"}});
    ASSERT_EQ(sent.status, 202) << sent.body;
    ASSERT_EQ(sent.json()["data"]["turn"]["status"], "queued");
    std::string turn = sent.json()["data"]["turn_id"];
    EXPECT_EQ(call("POST", m_base + "/turns", m_alex, {{"content", "Hello?"}}).status, 409);

    auto deadline = queued_at + 10s;
    while (shown(turn) == "queued" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - queued_at);
    ASSERT_EQ(shown(turn), "") << "the turn was never swept";
    EXPECT_GE(waited.count(), kSilenceMs - 50) << "swept before the turn had waited the whole interval";

    ASSERT_NO_FATAL_FAILURE(expect_failed_without_reply(turn, "The computer stopped answering before the reply was started."));

    // A computer that comes back late finds nothing to claim, and the bot takes the next message.
    EXPECT_TRUE(call("POST", "/api/agent-bridge/poll", m_alex, json::object()).json()["data"]["turn"].is_null());
    EXPECT_EQ(call("POST", m_base + "/turns", m_alex, {{"content", "Try again"}}).status, 202);
}

// A computer that heartbeats while busy elsewhere keeps its queue and claims the turn later.
TEST_F(BridgeTurnsTest, QueuedTurnOfABusyComputerWaitsForIt) {
    ASSERT_EQ(call("POST", "/api/agent-bridge/heartbeat", m_alex, json::object()).status, 200);
    auto sent = call("POST", m_base + "/turns", m_alex, {{"content", "Later please"}});
    ASSERT_EQ(sent.status, 202) << sent.body;
    std::string turn = sent.json()["data"]["turn_id"];
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kSilenceMs);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(call("POST", "/api/agent-bridge/heartbeat", m_alex, json::object()).status, 200);
        ASSERT_EQ(shown(turn), "queued");
        std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs / 5));
    }

    auto polled = call("POST", "/api/agent-bridge/poll", m_alex, json::object()).json();
    ASSERT_EQ(polled["data"]["turn"]["id"], turn);
    EXPECT_EQ(polled["data"]["turn"]["prompt"], "Later please");
    EXPECT_TRUE(live(turn));
    auto r = call("POST", "/api/agent-bridge/turns/" + turn + "/reply", m_alex, {{"reply_text", "Here it is."}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto reply = call("GET", m_base + "/messages", m_alex).json()["data"][0];
    EXPECT_EQ(reply["id"], turn);
    EXPECT_EQ(reply["content"], "Here it is.");
}

// A computer that keeps working is never swept, whether it streams text or only heartbeats
// (a long tool call with nothing to show yet).
TEST_F(BridgeTurnsTest, TurnOfAComputerStillAtWorkKeepsRunning) {
    for (bool chunks : {true, false}) {
        SCOPED_TRACE(chunks ? "chunks" : "heartbeats");
        std::string turn = claimed_turn(chunks ? "Stream it" : "Think long");
        std::string text;
        int seq = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kSilenceMs);
        while (std::chrono::steady_clock::now() < until) {
            if (chunks) {
                std::string piece = "word" + std::to_string(++seq) + " ";
                auto r = chunk(turn, seq, piece);
                ASSERT_EQ(r.status, 200) << r.body;
                EXPECT_EQ(r.json()["data"]["cancelled"], false);
                text += piece;
            } else {
                ASSERT_EQ(call("POST", "/api/agent-bridge/heartbeat", m_alex, json::object()).status, 200);
            }
            ASSERT_TRUE(live(turn));
            std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs / 5));
        }
        text += "done.";
        auto r = call("POST", "/api/agent-bridge/turns/" + turn + "/reply", m_alex, {{"reply_text", text}});
        ASSERT_EQ(r.status, 200) << r.body;
        auto reply = call("GET", m_base + "/messages", m_alex).json()["data"][0];
        EXPECT_EQ(reply["id"], turn);
        EXPECT_EQ(reply["content"], text);
    }
}

} // namespace kv::service::test
