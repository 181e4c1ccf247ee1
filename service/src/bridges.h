#pragma once
// Where bot turns go. A bot whose owner has a live computer bridge gets its turns through the
// bridge protocol (its route family marks users live and subscribes to queued turns); every
// other bot answers through the built-in responder.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http.h"

namespace kv::service {

struct QueuedTurn {
    std::string turn_id;
    std::string agent_id;
    std::string owner_user_id; // whose bridge should answer
    std::string user_id;       // who wrote the message
};

class Bridges {
public:
    // Counted: a user with two connected computers stays live until both are gone.
    void connected(const std::string& user_id);
    void disconnected(const std::string& user_id);
    [[nodiscard]] bool is_live(const std::string& user_id) const;

    // A sign of life from one of the user's computers: a bridge call or socket traffic. Stalled
    // bridge turns are judged by how long a user has been silent; before the first sign the
    // service's start counts, so computers get the full interval to come back after a restart.
    void heard_from(const std::string& user_id);
    [[nodiscard]] std::chrono::milliseconds silent_for(const std::string& user_id) const;

    // Called (on the thread that queued the turn) for every turn handed to a bridge.
    void on_turn_queued(std::function<void(const QueuedTurn&)> listener);
    void notify_turn_queued(const QueuedTurn& turn) const;

    // The "computer" member of GET /api/harness for a user; the bridge family may replace it.
    // Default: {"online": is_live(user), "hostname": null, "agent": false, "shell": false}.
    void set_computer_status(std::function<Json(const std::string& user_id)> provider);
    [[nodiscard]] Json computer_status(const std::string& user_id) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_live;
    std::map<std::string, std::chrono::steady_clock::time_point> m_heard;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::vector<std::function<void(const QueuedTurn&)>> m_listeners;
    std::function<Json(const std::string&)> m_status;
};

} // namespace kv::service
