#pragma once
// What the bridge benchmarks share: an owner signed up on the development service, a paired
// computer, a bot, and the daemon on its own event loop in the benchmark's process.
#include "daemon/daemon.h"
#include "support/service_harness.h"

#include <boost/asio/post.hpp>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace kv::bridge::testing {

// A new account's session token.
inline std::string sign_up(const std::string& origin, const std::string& email) {
    Client anon(origin, "");
    std::string token;
    anon.api().on_header = [&](const std::string& name, const std::string& value) {
        if (name == "set-auth-token" || name == "Set-Auth-Token")
            token = value;
    };
    anon.call("POST", "/api/auth/sign-up/email",
              json{{"email", email}, {"password", "correct horse battery"}, {"name", "Bench"}}, Auth::None);
    return token;
}

// A computer token, paired and approved by the owner.
inline std::string pair_computer(const std::string& origin, Client& owner) {
    Client anon(origin, "");
    auto start = anon.call("POST", "/api/agent-bridge/pair/start", json{{"hostname", "bench"}}, Auth::None);
    owner.call("POST", "/api/agent-bridge/pair/approve",
               json{{"user_code", start["data"]["user_code"]}, {"decision", "approve"}});
    return anon.call("POST", "/api/agent-bridge/pair/poll",
                     json{{"device_code", start["data"]["device_code"]}}, Auth::None)["data"]["token"];
}

// A new bot in the owner's personal team.
inline std::string create_bot(Client& owner, const std::string& name, const std::string& model) {
    std::string team;
    const json teams = owner.call("GET", "/api/teams");
    for (const auto& t : teams["data"])
        if (t.value("personal", false))
            team = t["id"];
    return owner.call("POST", "/api/agents",
                      json{{"team_id", team}, {"name", name}, {"model", model}})["data"]["id"];
}

// The stored reply to a turn, once there is one.
inline std::optional<std::string> reply_of(Client& owner, const std::string& bot, const std::string& turn) {
    const json messages = owner.call("GET", "/api/agents/" + bot + "/messages");
    for (const auto& m : messages["data"])
        if (m["id"] == turn)
            return m.value("content", std::string());
    return std::nullopt;
}

// A new turn's id.
inline std::string send_turn(Client& owner, const std::string& bot, const std::string& content) {
    return owner.call("POST", "/api/agents/" + bot + "/turns", json{{"content", content}})["data"]["turn_id"];
}

// The daemon on a thread of its own. Set its hooks between construction and start().
class LoopDaemon {
  public:
    LoopDaemon(Env env, const std::string& home, DaemonTiming timing = {},
               const std::function<void(Settings&)>& adjust = {})
        : m_settings(settings_for(env, home, adjust)),
          m_daemon(m_io.get_executor(), m_settings, std::move(env), m_log.logger(), timing) {}
    ~LoopDaemon() { stop(); }

    Daemon& daemon() { return m_daemon; }
    Capture& log() { return m_log; }

    // Runs the daemon and waits until its wake-up socket is open.
    bool start() {
        asio::co_spawn(m_io, m_daemon.run(false), [](std::exception_ptr, int) {});
        m_loop = std::thread([this] { m_io.run(); });
        return eventually([&] { return m_log.has("Realtime wakeup socket connected."); });
    }
    void stop() {
        if (!m_loop.joinable())
            return;
        asio::post(m_io, [this] { m_daemon.request_stop(); });
        m_loop.join();
    }

  private:
    static Settings settings_for(const Env& env, const std::string& home,
                                 const std::function<void(Settings&)>& adjust) {
        Settings s = load_settings(env, json::object(), std::nullopt, home);
        if (adjust)
            adjust(s);
        return s;
    }
    Capture m_log;
    Settings m_settings;
    asio::io_context m_io;
    Daemon m_daemon;
    std::thread m_loop;
};

} // namespace kv::bridge::testing
