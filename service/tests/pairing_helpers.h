#pragma once
// Pairing a stand-in computer the way the bridge does, and its heartbeat, for the tests of the
// app's view of computers.
#include <set>
#include <string>

#include "service_fixture.h"

namespace kv::service::test {

struct PairedComputer {
    std::string token; // the bridge's bearer token
    std::string id;    // its id in GET /api/agent-bridge/tokens
};

class ComputersTest : public ServiceTest {
  protected:
    // Starts pairing as the bridge would, approves it as `user` and collects the token.
    PairedComputer pair(const std::string& user, const std::string& hostname, bool enable_bridge = false) {
        std::set<std::string> before;
        const nlohmann::json earlier = call("GET", "/api/agent-bridge/tokens", user).json();
        for (const auto& t : earlier["data"])
            before.insert(t["id"].get<std::string>());
        auto started = call("POST", "/api/agent-bridge/pair/start", {}, {{"hostname", hostname}, {"cwd", "/home/alex/work"}});
        EXPECT_EQ(started.status, 200) << started.body;
        std::string code = started.json()["data"]["user_code"];
        std::string device = started.json()["data"]["device_code"];
        auto approved = call("POST", "/api/agent-bridge/pair/approve", user,
                             {{"user_code", code}, {"decision", "approve"}, {"enable_bridge", enable_bridge}});
        EXPECT_EQ(approved.status, 200) << approved.body;
        auto polled = call("POST", "/api/agent-bridge/pair/poll", {}, {{"device_code", device}}).json();
        EXPECT_EQ(polled["data"]["status"], "approved") << polled.dump();
        PairedComputer c{polled["data"].value("token", ""), ""};
        const nlohmann::json now = call("GET", "/api/agent-bridge/tokens", user).json();
        for (const auto& t : now["data"])
            if (!before.count(t["id"].get<std::string>()))
                c.id = t["id"].get<std::string>();
        return c;
    }

    // A heartbeat with a machine record at `access` that allows up to `max_access`.
    HttpResult heartbeat(const std::string& token, const std::string& access = "edit", const std::string& max_access = "full") {
        nlohmann::json machine = {{"platform", "linux"},
                                  {"arch", "x64"},
                                  {"autonomy", access == "off" ? nlohmann::json(nullptr) : nlohmann::json("edit")},
                                  {"access", access},
                                  {"max_access", max_access},
                                  {"ssh_hosts", nlohmann::json::array({"build-box"})},
                                  {"tailscale", {{"ip", "100.64.0.7"}, {"dns_name", nullptr}, {"tailnet", "example"}}}};
        return call("POST", "/api/agent-bridge/heartbeat", token,
                    {{"clis", {"claude"}},
                     {"cli_details", nlohmann::json::array({{{"cli", "claude"}, {"installed", true}, {"authenticated", true}}})},
                     {"bridge_version", "1.0.0+computer"},
                     {"hostname", "alex-laptop"},
                     {"cwd", "/home/alex/work"},
                     {"machine", machine}});
    }

    nlohmann::json cards(const std::string& user) {
        return call("GET", "/api/harness", user).json()["data"]["computer"]["computers"];
    }
};

} // namespace kv::service::test
