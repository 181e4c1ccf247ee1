#pragma once
// Counts events per key (a client address, an account) in a sliding window and says when a key
// has had enough: failed sign-ins, pairing starts. Thread-safe; memory stays bounded because
// keys whose events have all aged out are dropped and the number of keys is capped.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kv::service {

class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    // At most `limit` events per key within `window`; at most `max_keys` keys tracked at once
    // (past that, new keys are refused until old ones age out).
    RateLimiter(int limit, std::chrono::milliseconds window, size_t max_keys = 100'000);

    // Records one event for `key` and returns true, or returns false (recording nothing) when
    // the key already has `limit` events in the window.
    bool allow(const std::string& key);
    // True while `key` has `limit` events in the window; records nothing.
    [[nodiscard]] bool blocked(const std::string& key);
    // Forgets the key's events (a successful sign-in clears that account's failures).
    void clear(const std::string& key);
    // Removes the key's latest event (an attempt counted in advance that turned out fine).
    void forgive(const std::string& key);
    // How long until `key` may act again; zero when it may now.
    [[nodiscard]] std::chrono::seconds retry_after(const std::string& key);

  private:
    void prune(Clock::time_point now); // drops keys whose events all aged out
    void expire(std::deque<Clock::time_point>& events, Clock::time_point now) const;

    const int m_limit;
    const std::chrono::milliseconds m_window;
    const size_t m_max_keys;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::deque<Clock::time_point>> m_events;
    size_t m_calls_since_prune = 0;
};

// "3 minutes", "1 minute", "45 seconds": for "Try again in …" texts.
std::string wait_text(std::chrono::seconds wait);

} // namespace kv::service
