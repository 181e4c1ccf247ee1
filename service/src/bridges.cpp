#include "bridges.h"

namespace kv::service {

std::string session_computer(const std::string& user_id)
{
    return "user:" + user_id;
}

void Bridges::connected_locked(const std::string& user_id, const std::string& computer)
{
    ++m_live[user_id];
    ++m_computers[computer.empty() ? session_computer(user_id) : computer];
}

void Bridges::disconnected_locked(const std::string& user_id, const std::string& computer)
{
    auto it = m_live.find(user_id);
    if (it != m_live.end() && --it->second <= 0)
        m_live.erase(it);
    auto c = m_computers.find(computer.empty() ? session_computer(user_id) : computer);
    if (c != m_computers.end() && --c->second <= 0)
        m_computers.erase(c);
}

void Bridges::connected(const std::string& user_id, const std::string& computer)
{
    std::lock_guard lock(m_mutex);
    connected_locked(user_id, computer);
}

void Bridges::disconnected(const std::string& user_id, const std::string& computer)
{
    std::lock_guard lock(m_mutex);
    disconnected_locked(user_id, computer);
}

bool Bridges::is_live(const std::string& user_id) const
{
    std::lock_guard lock(m_mutex);
    return m_live.count(user_id) > 0;
}

bool Bridges::is_computer_live(const std::string& computer) const
{
    std::lock_guard lock(m_mutex);
    return m_computers.count(computer) > 0;
}

bool Bridges::renew_lease(const std::string& user_id, const std::string& computer)
{
    std::lock_guard lock(m_mutex);
    auto [it, fresh] = m_leases.try_emplace(computer, Lease{user_id, {}});
    it->second.renewed = std::chrono::steady_clock::now();
    if (fresh)
        connected_locked(user_id, computer);
    return fresh;
}

void Bridges::expire_leases(std::chrono::milliseconds max_age)
{
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    for (auto it = m_leases.begin(); it != m_leases.end();) {
        if (now - it->second.renewed > max_age) {
            disconnected_locked(it->second.user_id, it->first);
            it = m_leases.erase(it);
        } else {
            ++it;
        }
    }
}

void Bridges::drop_lease(const std::string& computer)
{
    std::lock_guard lock(m_mutex);
    auto it = m_leases.find(computer);
    if (it == m_leases.end())
        return;
    disconnected_locked(it->second.user_id, it->first);
    m_leases.erase(it);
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
