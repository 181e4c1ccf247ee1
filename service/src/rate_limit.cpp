/*
 * Keeps a queue of event times per key and compares its length with the limit once old entries are
 * gone. Times are appended in order, so the oldest is at the front and trimming can stop at the
 * first one still inside the window. Every public method takes the mutex, while expire and prune
 * rely on the caller holding it.
 */
#include "rate_limit.h"

#include <algorithm>
#include <iterator>

namespace kv::service {

// A limit or key cap below one is raised to one.
RateLimiter::RateLimiter(int limit, std::chrono::milliseconds window, size_t max_keys)
    : m_limit(std::max(1, limit)), m_window(window), m_max_keys(std::max<size_t>(1, max_keys)) {}

void RateLimiter::expire(std::deque<Clock::time_point>& events, Clock::time_point now) const {
    // An event exactly one window old no longer counts.
    while (!events.empty() && now - events.front() >= m_window)
        events.pop_front();
}

void RateLimiter::prune(Clock::time_point now) {
    m_calls_since_prune = 0;
    for (auto it = m_events.begin(); it != m_events.end();) {
        expire(it->second, now);
        // Erasing returns the next iterator, so the loop advances either way.
        it = it->second.empty() ? m_events.erase(it) : std::next(it);
    }
}

bool RateLimiter::allow(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto now = Clock::now();
    // A sweep now and then (and whenever the map is full) keeps idle keys from piling up.
    if (++m_calls_since_prune >= 4096 || m_events.size() >= m_max_keys)
        prune(now);
    auto it = m_events.find(key);
    if (it == m_events.end()) {
        // Still full after the sweep above, so the new key is refused and not stored; known keys
        // carry on.
        if (m_events.size() >= m_max_keys)
            return false;
        it = m_events.emplace(key, std::deque<Clock::time_point>{}).first;
    }
    expire(it->second, now);
    if (static_cast<int>(it->second.size()) >= m_limit)
        return false;
    it->second.push_back(now);
    return true;
}

bool RateLimiter::blocked(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto it = m_events.find(key);
    if (it == m_events.end())
        return false;
    // This may leave an empty queue behind, which a later prune removes.
    expire(it->second, Clock::now());
    return static_cast<int>(it->second.size()) >= m_limit;
}

void RateLimiter::clear(const std::string& key) {
    std::lock_guard lock(m_mutex);
    m_events.erase(key);
}

void RateLimiter::forgive(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto it = m_events.find(key);
    if (it == m_events.end())
        return;
    if (!it->second.empty())
        it->second.pop_back();
    // Drops an emptied key at once, freeing its place under the key cap.
    if (it->second.empty())
        m_events.erase(it);
}

std::chrono::seconds RateLimiter::retry_after(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto it = m_events.find(key);
    if (it == m_events.end())
        return std::chrono::seconds(0);
    auto now = Clock::now();
    expire(it->second, now);
    if (static_cast<int>(it->second.size()) < m_limit)
        return std::chrono::seconds(0);
    // The oldest event that keeps the key at its limit has to age out first.
    auto free_at = it->second[it->second.size() - static_cast<size_t>(m_limit)] + m_window;
    // Rounds up so the caller isn't told to return too early: 1.2 seconds left becomes 2.
    auto wait = std::chrono::ceil<std::chrono::seconds>(free_at - now);
    return std::max(wait, std::chrono::seconds(1));
}

std::string wait_text(std::chrono::seconds wait) {
    auto secs = std::max<int64_t>(1, wait.count());
    if (secs < 60)
        return std::to_string(secs) + (secs == 1 ? " second" : " seconds");
    // Minutes round up as well: 60 seconds gives 1 minute, 61 gives 2.
    int64_t minutes = (secs + 59) / 60;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

} // namespace kv::service
