// The daemon against the real development service: pairing, turns streamed and answered,
// cancellation, resume retry, time limits, the wake-up socket and reconnects, and what reaches a
// tool's environment. The service runs as its own process on a free port over HTTPS, trusted
// through its own CA; the daemon runs in this process with the fixtures in place of the tools.
#include "daemon/config_file.h"
#include "daemon/daemon.h"
#include "daemon/pairing.h"
#include "daemon/turn_stream.h"
#include "kv/percent.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace kv::bridge;
namespace asio = boost::asio;
using nlohmann::json;
using namespace std::chrono_literals;

extern char** environ;

#include "support/local_service.h"

using namespace kv::bridge::testing;

class BridgeService : public LocalService {
protected:
    // Pairing codes expire after 3 s here, so the expiry is seen without a long wait.
    static void SetUpTestSuite() { start_service({"KV_BRIDGE_PAIRING_TTL_SECONDS=3"}); }

    // The daemon with `token`, reconnecting within 100-400 ms after the socket drops.
    std::unique_ptr<RunningDaemon> start_daemon(const std::string& token, Capture& log, Env extra = {},
                                                std::function<void(Settings&)> adjust = {},
                                                std::function<void(DaemonTiming&)> adjust_timing = {}) {
        return start_daemon_with(token, log, std::move(extra), std::move(adjust), {}, [&](DaemonTiming& timing) {
            timing.live.first_delay = 100ms;
            timing.live.max_delay = 400ms;
            if (adjust_timing)
                adjust_timing(timing);
        });
    }
};

// ---- pairing ---------------------------------------------------------------------------------

namespace {

struct PairingRun {
    Capture log;
    int status = -1;
    std::thread thread;
    std::string browser_url;
    // What a terminal would show: the dots and the lines as they are written.
    std::mutex console_mutex;
    std::string console;
    void write(const std::string& text) {
        std::lock_guard lock(console_mutex);
        console += text;
    }
    std::string shown() {
        std::lock_guard lock(console_mutex);
        return console;
    }
    void start(const std::string& origin, const std::string& config_path) {
        thread = std::thread([this, origin, config_path] {
            asio::io_context io;
            ApiClient api(make_client_tls(), origin, "");
            Settings s;
            s.api_url = origin;
            s.config_path = config_path;
            s.cwd = "/w";
            Logger captured = log.logger();
            auto line = [this, captured](const std::string& text) {
                captured.info(text);
                write(text + "\n");
            };
            PairingIo pio{Logger{line, line}, [this] { write("."); },
                          [this](const std::string& url) { browser_url = url; }, [this] { write("\n"); }};
            auto f = asio::co_spawn(io, pair(api, s, pio, false), asio::use_future);
            io.run();
            try {
                status = f.get();
            } catch (const std::exception& e) {
                log.logger().warn(std::string("error: ") + e.what());
                status = 99;
            }
        });
    }
    std::string code() {
        std::string all = log.all();
        auto at = all.find("2. Enter code: ");
        return at == std::string::npos ? "" : all.substr(at + 15, 9);
    }
};

} // namespace

TEST_F(BridgeService, PairingApprovedSavesTheToken) {
    const std::string config = m_home + "/.kestrelvane/bridge.json";
    write_config(config, {{"token", "old"}, {"settings", {{"computer", "shell"}}}});
    PairingRun run;
    run.start(s_service->origin(), config);
    ASSERT_TRUE(eventually([&] { return !run.code().empty(); })) << run.log.all();
    EXPECT_TRUE(run.log.has("  Pair this machine with Kestrelvane\n  ──────────────────────────────────\n"
                            "  1. Open Kestrelvane → My account → Your computer\n     or visit: " +
                            s_service->origin() + "/?bridge_code=" + run.code()));
    // The code's letters come from the unambiguous alphabet.
    EXPECT_EQ(run.code().find_first_not_of("BCDFGHJKLMNPQRSTVWXZ-"), std::string::npos) << run.code();
    auto lookup = m_owner->call("GET", "/api/agent-bridge/pair/lookup?code=" + kv::form_encode(run.code()));
    EXPECT_EQ(lookup["data"]["status"], "pending");
    EXPECT_EQ(lookup["data"]["cwd"], "/w");
    // Approved after the waiting line has its first dot: the next message starts a line of its own.
    ASSERT_TRUE(eventually([&] { return run.shown().find("...\n.") != std::string::npos; })) << run.shown();
    m_owner->call("POST", "/api/agent-bridge/pair/approve", json{{"user_code", run.code()}, {"decision", "approve"}});
    run.thread.join();
    EXPECT_EQ(run.status, 0) << run.log.all();
    EXPECT_TRUE(run.log.has("[bridge] Paired! Credentials saved to " + config + " (0600)."));
    EXPECT_NE(run.shown().find(".\n[bridge] Paired! Credentials saved to "), std::string::npos) << run.shown();
    EXPECT_EQ(run.browser_url, s_service->origin() + "/?bridge_code=" + run.code());
    auto saved = read_config(config);
    EXPECT_EQ(saved["api_url"], s_service->origin());
    EXPECT_EQ(saved.count("settings"), 0u); // pairing replaces the whole file
    std::string token = saved["token"];
    EXPECT_EQ(token.rfind("kvb_", 0), 0u);
    // The token works for bridge calls, once: a second approval of the used code is refused.
    Client bridge(s_service->origin(), token);
    EXPECT_EQ(bridge.call("POST", "/api/agent-bridge/heartbeat", json{{"hostname", "box"}})["data"]["access"], nullptr);
    EXPECT_THROW(m_owner->call("POST", "/api/agent-bridge/pair/approve", json{{"user_code", run.code()}, {"decision", "approve"}}),
                 ApiError);
}

TEST_F(BridgeService, PairingDeniedAndExpired) {
    PairingRun denied;
    denied.start(s_service->origin(), m_home + "/denied.json");
    ASSERT_TRUE(eventually([&] { return !denied.code().empty(); }));
    m_owner->call("POST", "/api/agent-bridge/pair/approve", json{{"user_code", denied.code()}, {"decision", "deny"}});
    PairingRun expired; // nobody answers; this service's codes live 3 s
    expired.start(s_service->origin(), m_home + "/expired.json");
    denied.thread.join();
    expired.thread.join();
    EXPECT_EQ(denied.status, 1);
    EXPECT_TRUE(denied.log.has("[bridge] Pairing request was denied.")) << denied.log.all();
    EXPECT_EQ(expired.status, 1);
    EXPECT_TRUE(expired.log.has("[bridge] Pairing ended with status: expired") ||
                expired.log.has("[bridge] Pairing code expired. Run `login` again."))
        << expired.log.all();
    EXPECT_FALSE(std::filesystem::exists(m_home + "/denied.json"));
    EXPECT_FALSE(std::filesystem::exists(m_home + "/expired.json"));
    // A wrong code is refused, and so is guessing past the limit.
    EXPECT_THROW(m_owner->call("GET", "/api/agent-bridge/pair/lookup?code=BBBB-BBBB"), ApiError);
}

// ---- turns -----------------------------------------------------------------------------------

TEST_F(BridgeService, TurnStreamsInOrderAndTheReplyIsStored) {
    const std::string bot = make_bot("claude-sonnet-4");
    const std::string token = pair_token();
    Capture log;
    auto d = start_daemon(token, log);
    const std::string turn = send(bot, "hello there");
    std::vector<std::string> seen;
    std::optional<json> stored;
    ASSERT_TRUE(eventually([&] {
        auto t = activity_turn(bot, turn);
        if (!t.is_null() && !t["text"].get<std::string>().empty())
            seen.push_back(t["text"]);
        stored = reply(bot, turn);
        return stored.has_value();
    })) << log.all() << m_owner->call("GET", "/api/agents/" + bot + "/messages").dump();
    EXPECT_EQ((*stored)["content"], "Hello from the fixture.");
    // The text was visible while it grew, and every state seen was a beginning of the final one.
    EXPECT_FALSE(seen.empty());
    for (const auto& s : seen)
        EXPECT_EQ(std::string("Hello from the fixture.").rfind(s, 0), 0u) << s;
    EXPECT_TRUE(log.has("[bridge] Claimed turn " + turn + " for Ada (claude-sonnet-4, claude)")) << log.all();
    EXPECT_TRUE(log.has("[bridge] Replied to turn " + turn + " (23 chars, session=sess-claude-")) << log.all();
    // The next turn resumes the saved conversation.
    const std::string second = send(bot, "again");
    ASSERT_TRUE(eventually([&] { return reply(bot, second).has_value(); })) << log.all();
    EXPECT_TRUE(log.has("(claude-sonnet-4, claude, resuming session)"));
    EXPECT_TRUE(log.has("resume=sess-claude-"));
}

TEST_F(BridgeService, ResumeFailingBeforeOutputIsRetriedFresh) {
    const std::string bot = make_bot("claude-sonnet-4");
    Capture log;
    auto d = start_daemon(pair_token(), log);
    const std::string first = send(bot, "hello");
    ASSERT_TRUE(eventually([&] { return reply(bot, first).has_value(); })) << log.all();
    const std::string second = send(bot, "resume-breaks please");
    ASSERT_TRUE(eventually([&] { return reply(bot, second).has_value(); })) << log.all();
    EXPECT_TRUE(log.has("[bridge] Resume failed for claude, retrying fresh session...")) << log.all();
    EXPECT_EQ((*reply(bot, second))["content"], "Hello from the fixture.");
}

TEST_F(BridgeService, CancelledTurnsGetNoReplyAndStubbornToolsAreKilled) {
    const std::string bot = make_bot("claude-sonnet-4");
    Capture log;
    auto d = start_daemon(pair_token(), log);
    const std::string slow = send(bot, "slow please");
    ASSERT_TRUE(eventually([&] {
        auto t = activity_turn(bot, slow);
        return !t.is_null() && !t["text"].get<std::string>().empty();
    })) << log.all();
    m_owner->call("POST", "/api/agents/" + bot + "/turns/" + slow + "/cancel", json::object());

    // A tool that ignores SIGTERM is killed after the grace period.
    const std::string pidfile = m_home + "/tool.pid";
    ASSERT_TRUE(eventually([&] { return activity_turn(bot, slow).is_null(); }));
    const std::string stubborn = send(bot, "ignore-term pidfile:" + pidfile);
    ASSERT_TRUE(eventually([&] {
        auto t = activity_turn(bot, stubborn);
        return !t.is_null() && !t["text"].get<std::string>().empty();
    })) << log.all();
    std::ifstream in(pidfile);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    m_owner->call("POST", "/api/agents/" + bot + "/turns/" + stubborn + "/cancel", json::object());
    // Found by the cancellation watcher, since this tool prints nothing more.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, 5s)) << log.all();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(reply(bot, slow).has_value());
    EXPECT_FALSE(reply(bot, stubborn).has_value());
    EXPECT_FALSE(log.has("[bridge] Replied to turn " + slow));
    EXPECT_FALSE(log.has("failed"));
}

TEST_F(BridgeService, StoppingTheDaemonEndsItsToolsAndTellsTheChat) {
    const std::string bot = make_bot("claude-sonnet-4");
    Capture log;
    auto d = start_daemon(pair_token(), log);
    const std::string pidfile = m_home + "/tool.pid";
    const std::string turn = send(bot, "ignore-term pidfile:" + pidfile);
    ASSERT_TRUE(eventually([&] {
        auto t = activity_turn(bot, turn);
        return !t.is_null() && !t["text"].get<std::string>().empty();
    })) << log.all();
    pid_t pid = 0;
    std::ifstream(pidfile) >> pid;
    ASSERT_GT(pid, 0);
    d.reset(); // as on SIGTERM: the daemon stops
    EXPECT_NE(::kill(pid, 0), 0) << "the tool outlived the daemon";
    EXPECT_TRUE(log.has("[bridge] Turn " + turn + " failed: The bridge stopped before the reply was finished."))
        << log.all();
    EXPECT_TRUE(activity_turn(bot, turn).is_null()); // the chat is not left waiting
}

TEST_F(BridgeService, ToolOverItsTimeLimitIsKilledAndReported) {
    const std::string bot = make_bot("claude-sonnet-4");
    Capture log;
    // The limit is a setting; the seam lets the test use less than the 10 s floor.
    auto d = start_daemon(pair_token(), log, {}, [](Settings& s) { s.turn_timeout_ms = 500; });
    const std::string turn = send(bot, "hang");
    ASSERT_TRUE(eventually([&] { return log.has("[bridge] Turn " + turn + " failed:"); })) << log.all();
    EXPECT_TRUE(log.has("[bridge] Turn " + turn + " failed: claude timed out after 500ms"));
    EXPECT_TRUE(eventually([&] { return activity_turn(bot, turn).is_null(); })); // no longer running
    EXPECT_FALSE(reply(bot, turn).has_value());
}

TEST_F(BridgeService, TheBridgeTokenNeverReachesATool) {
    const std::string bot = make_bot("claude-sonnet-4");
    const std::string token = pair_token();
    Capture log;
    auto d = start_daemon(token, log, {{"SECRET_OF_USER", "kept"}});
    const std::string dump = m_home + "/env.txt";
    const std::string turn = send(bot, "dump-env:" + dump);
    ASSERT_TRUE(eventually([&] { return reply(bot, turn).has_value(); })) << log.all();
    std::ifstream in(dump);
    std::string env((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(env.empty());
    EXPECT_EQ(env.find(token), std::string::npos);
    EXPECT_EQ(env.find("KESTRELVANE_TOKEN"), std::string::npos);
    EXPECT_NE(env.find("SECRET_OF_USER=kept"), std::string::npos); // a private turn keeps the rest
}

TEST_F(BridgeService, ToolsHoldNoDescriptorOfTheDaemon) {
    const std::string bot = make_bot("house-model"); // names no provider: BRIDGE_CLI decides
    Capture log;
    auto d = start_daemon(pair_token(), log, {{"BRIDGE_CLI", "custom"}, {"BRIDGE_COMMAND", KV_FD_LISTER}});
    const std::string turn = send(bot, "list them");
    ASSERT_TRUE(eventually([&] { return reply(bot, turn).has_value(); })) << log.all();
    // The daemon holds TLS sockets, pipes and a pidfd meanwhile; the tool sees none of them.
    EXPECT_EQ((*reply(bot, turn))["content"], "fds: 0 1 2");
}

TEST_F(BridgeService, WakeUpSocketReconnectsAfterRestart) {
    const std::string bot = make_bot("gpt-5");
    Capture log;
    auto d = start_daemon(pair_token(), log);
    s_service->restart();
    ASSERT_TRUE(eventually([&] { return log.count("Realtime wakeup socket connected.") >= 2; }, 15s)) << log.all();
    // The fallback poll is two minutes away, so only the socket can bring this turn in time.
    const std::string turn = send(bot, "hi codex");
    ASSERT_TRUE(eventually([&] { return reply(bot, turn).has_value(); })) << log.all();
    EXPECT_EQ((*reply(bot, turn))["content"], "Hello from codex.");
}

TEST_F(BridgeService, ServiceCallsResumeTheirTlsSessionUntilTheServiceRestarts) {
    Client computer(s_service->origin(), pair_token());
    std::vector<bool> resumed;
    computer.api().on_handshake = [&](bool r) { resumed.push_back(r); };
    const json poll{{"shell", false}};
    computer.call("POST", "/api/agent-bridge/jobs/poll", poll);
    computer.call("POST", "/api/agent-bridge/jobs/poll", poll);
    computer.call("POST", "/api/agent-bridge/jobs/poll", poll);
    EXPECT_EQ(resumed, (std::vector<bool>{false, true, true}));
    // A new service process knows none of the old sessions: the call still succeeds, through a
    // full handshake with the certificate checked again, and the one after resumes the new session.
    s_service->restart();
    computer.call("POST", "/api/agent-bridge/jobs/poll", poll);
    computer.call("POST", "/api/agent-bridge/jobs/poll", poll);
    EXPECT_EQ(resumed, (std::vector<bool>{false, true, true, false, true}));
}

TEST_F(BridgeService, AccessChosenInTheAppArrivesByHeartbeat) {
    const std::string token = pair_token();
    Capture log;
    // Off on this computer, but the owner may raise it to "edit" from the app.
    auto d = start_daemon(token, log, {{"BRIDGE_MAX_ACCESS", "edit"}}, {},
                          [](DaemonTiming& t) { t.wake_heartbeat_after = 0ms; });
    const json tokens = m_owner->call("GET", "/api/agent-bridge/tokens");
    ASSERT_EQ(tokens["data"].size(), 1u);
    const std::string computer = tokens["data"][0]["id"];
    // The service refuses a level above the computer's ceiling, so the app asks for "edit".
    m_owner->call("PATCH", "/api/agent-bridge/computers/" + computer, json{{"access", "edit"}});
    ASSERT_TRUE(eventually([&] { return log.has("[bridge] Access changed in Kestrelvane:"); })) << log.all();
    EXPECT_TRUE(log.has("[bridge] Access changed in Kestrelvane: off -> edit")) << log.all();
    EXPECT_FALSE(log.has("asked for")) << log.all();
    // The forced heartbeat that follows tells the service the new version at once.
    EXPECT_TRUE(eventually([&] {
        const json status = m_owner->call("GET", "/api/harness");
        return status.dump().find("\"agent\":true") != std::string::npos;
    })) << m_owner->call("GET", "/api/harness").dump();
}

TEST_F(BridgeService, OnceRunsOneRoundAndWaitsForItsTurn) {
    const std::string bot = make_bot("claude-sonnet-4");
    const std::string token = pair_token();
    Client bridge(s_service->origin(), token);
    bridge.call("POST", "/api/agent-bridge/heartbeat", json{{"hostname", "box"}}); // live by heartbeat
    const std::string turn = send(bot, "hello once");
    Capture log;
    Env env = daemon_env(token);
    Settings s = load_settings(env, json::object(), std::nullopt, m_home);
    asio::io_context io;
    Daemon daemon(io.get_executor(), s, env, log.logger());
    auto f = asio::co_spawn(io, daemon.run(true), asio::use_future);
    io.run();
    EXPECT_EQ(f.get(), 0);
    EXPECT_TRUE(reply(bot, turn).has_value()) << log.all();
    EXPECT_FALSE(log.has("Realtime wakeup socket connected.")); // a single round opens no socket
}

TEST_F(BridgeService, ChunksAreAppliedInSeqOrderAndTurnsClaimedOnce) {
    const std::string bot = make_bot("claude-sonnet-4");
    Client bridge(s_service->origin(), pair_token());
    bridge.call("POST", "/api/agent-bridge/heartbeat", json{{"hostname", "box"}}); // live by heartbeat
    const std::string turn = send(bot, "by hand");
    auto claimed = bridge.call("POST", "/api/agent-bridge/poll", json{{"isolated", true}});
    ASSERT_EQ(claimed["data"]["turn"]["id"], turn);
    EXPECT_EQ(claimed["data"]["turn"]["prompt"], "by hand");
    EXPECT_EQ(claimed["data"]["turn"]["isolated"], false);
    EXPECT_TRUE(bridge.call("POST", "/api/agent-bridge/poll", json{{"isolated", true}})["data"]["turn"].is_null());
    const std::string chunk = turn_action_path(turn, "chunk");
    bridge.call("POST", chunk, json{{"delta", "b"}, {"seq", 2}});
    EXPECT_EQ(activity_turn(bot, turn)["text"], ""); // waits for piece 1
    bridge.call("POST", chunk, json{{"delta", "a"}, {"seq", 1}});
    bridge.call("POST", chunk, json{{"delta", "b"}, {"seq", 2}}); // a repeat changes nothing
    bridge.call("POST", chunk, json{{"tool_name", "Read"}, {"tool_status", "running"}});
    auto t = activity_turn(bot, turn);
    EXPECT_EQ(t["text"], "ab");
    EXPECT_NE(t["steps"].dump().find("Read"), std::string::npos);
    bridge.call("POST", turn_action_path(turn, "reply"), json{{"reply_text", "ab!"}, {"cli", "claude"}});
    EXPECT_EQ((*reply(bot, turn))["content"], "ab!");
    EXPECT_TRUE(bridge.call("POST", "/api/agent-bridge/jobs/poll", json{{"shell", false}})["data"]["job"].is_null());
    // Another user's bridge cannot touch this turn.
    Client stranger(s_service->origin(), "kvb_not-a-real-token");
    EXPECT_THROW(stranger.call("POST", chunk, json{{"delta", "x"}, {"seq", 3}}), ApiError);
}
