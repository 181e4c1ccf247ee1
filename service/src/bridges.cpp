#include "bridges.h"

namespace kv::service {

void Bridges::connected(const std::string& user_id)
{
    std::lock_guard lock(m_mutex);
    ++m_live[user_id];
}

void Bridges::disconnected(const std::string& user_id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_live.find(user_id);
    if (it != m_live.end() && --it->second <= 0)
        m_live.erase(it);
}

bool Bridges::is_live(const std::string& user_id) const
{
    std::lock_guard lock(m_mutex);
    return m_live.count(user_id) > 0;
}

void Bridges::heard_from(const std::string& user_id)
{
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    m_heard[user_id] = now;
}

std::chrono::milliseconds Bridges::silent_for(const std::string& user_id) const
{
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    auto it = m_heard.find(user_id);
    auto since = it == m_heard.end() ? m_started : it->second;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since);
}

void Bridges::on_turn_queued(std::function<void(const QueuedTurn&)> listener)
{
    std::lock_guard lock(m_mutex);
    m_listeners.push_back(std::move(listener));
}

void Bridges::notify_turn_queued(const QueuedTurn& turn) const
{
    std::vector<std::function<void(const QueuedTurn&)>> listeners;
    {
        std::lock_guard lock(m_mutex);
        listeners = m_listeners;
    }
    for (const auto& l : listeners)
        l(turn);
}

void Bridges::set_computer_status(std::function<Json(const std::string&)> provider)
{
    std::lock_guard lock(m_mutex);
    m_status = std::move(provider);
}

Json Bridges::computer_status(const std::string& user_id) const
{
    std::function<Json(const std::string&)> provider;
    {
        std::lock_guard lock(m_mutex);
        provider = m_status;
    }
    if (provider)
        return provider(user_id);
    Json c = Json::object();
    c["online"] = is_live(user_id);
    c["hostname"] = nullptr;
    c["agent"] = false;
    c["shell"] = false;
    return c;
}

} // namespace kv::service
