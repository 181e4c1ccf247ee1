#pragma once
// Where bot turns go. A bot whose owner has a live computer bridge gets its turns through the
// bridge protocol (its route family marks computers live and subscribes to queued turns); every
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

// The key of a bridge that signs in with its owner's session token instead of a paired token.
std::string session_computer(const std::string& user_id);

class Bridges {
public:
    // One computer is a paired bridge token (its id), or session_computer(user) for a bridge that
    // uses a session token. It is live while it has an open socket or a heartbeat lease; both are
    // counted, so a computer stays live until both are gone, and a user stays live while any of
    // their computers is. An empty `computer` means session_computer(user_id).
    void connected(const std::string& user_id, const std::string& computer = {});
    void disconnected(const std::string& user_id, const std::string& computer = {});
    [[nodiscard]] bool is_live(const std::string& user_id) const;
    [[nodiscard]] bool is_computer_live(const std::string& computer) const;

    // Heartbeat leases: a computer that heartbeats counts as live without a socket until its
    // lease is older than the age given to expire_leases. renew_lease is true for a new lease.
    bool renew_lease(const std::string& user_id, const std::string& computer);
    void expire_leases(std::chrono::milliseconds max_age);
    // Ends the lease of a computer that was disconnected or deleted.
    void drop_lease(const std::string& computer);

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
    struct Lease {
        std::string user_id;
        std::chrono::steady_clock::time_point renewed;
    };
    void connected_locked(const std::string& user_id, const std::string& computer);
    void disconnected_locked(const std::string& user_id, const std::string& computer);

    mutable std::mutex m_mutex;
    std::map<std::string, int> m_live;      // by user
    std::map<std::string, int> m_computers; // by computer
    std::map<std::string, Lease> m_leases;  // by computer
    std::map<std::string, std::chrono::steady_clock::time_point> m_heard;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::vector<std::function<void(const QueuedTurn&)>> m_listeners;
    std::function<Json(const std::string&)> m_status;
};

} // namespace kv::service
