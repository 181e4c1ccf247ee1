#include "daemon/daemon.h"

#include "computer_jobs/tailscale.h"
#include "device/probe.h"
#include "ollama/ollama_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <sys/utsname.h>
#include <unistd.h>

namespace kv::bridge {

namespace asio = boost::asio;

std::optional<Tier> desired_from_answer(const nlohmann::json& data, std::optional<Tier> current) {
    if (!data.is_object() || !data.contains("access"))
        return current; // absent: keep what the owner chose before
    const auto& access = data["access"];
    return access.is_string() ? access_tier(access.get<std::string>()) : std::nullopt;
}

std::string access_change_message(Tier old_tier, Tier new_tier, std::optional<Tier> asked, Tier ceiling) {
    std::string line = std::string("[bridge] Access changed in Kestrelvane: ") + name_of(old_tier) + " -> " +
                       name_of(new_tier);
    if (asked && *asked != new_tier)
        line += std::string(" (asked for ") + name_of(*asked) + "; this computer allows up to " + name_of(ceiling) + ")";
    return line;
}

std::vector<std::string> heartbeat_clis(const std::string& cli_mode, const std::vector<std::string>& usable) {
    std::vector<std::string> out;
    if (cli_mode != "auto")
        out.push_back(cli_mode);
    for (const auto& name : usable)
        if (std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    return out;
}

namespace {
std::string host_name() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}
} // namespace

nlohmann::json Daemon::machine_record() const {
    struct utsname u {};
    ::uname(&u);
    std::string arch = u.machine;
    if (arch == "x86_64")
        arch = "x64";
    else if (arch == "aarch64")
        arch = "arm64";
    const auto& a = m_access.access;
    return {{"platform", "linux"},
            {"arch", arch},
            {"release", std::string(u.release)},
            {"autonomy", a.level == Level::None ? nlohmann::json(nullptr) : nlohmann::json(name_of(a.autonomy))},
            {"access", name_of(a.tier)},
            {"max_access", name_of(a.ceiling)},
            {"configured_at", m_settings.configured_at ? nlohmann::json(*m_settings.configured_at) : nlohmann::json()},
            {"ssh_hosts", m_access.ssh_hosts},
            {"tailscale", to_json(m_tailscale)}};
}

asio::awaitable<void> Daemon::inspect(bool forced) {
    const auto now = std::chrono::steady_clock::now();
    if (!forced && m_tools_at && now - *m_tools_at < m_timing.inspection_every)
        co_return;
    m_tools = co_await inspect_tools(m_env, m_settings);
    m_tools_at = std::chrono::steady_clock::now();
}

asio::awaitable<void> Daemon::heartbeat(bool forced) {
    m_last_heartbeat = std::chrono::steady_clock::now();
    m_heartbeat_due_now = false;
    const std::uint64_t seq = ++m_heartbeat_seq;
    try {
        co_await inspect(forced);
        const auto now = std::chrono::steady_clock::now();
        if (!m_tailscale_at || now - *m_tailscale_at >= m_timing.inspection_every) {
            m_tailscale_at = now; // at most every 5 minutes, found or not
            auto state = co_await inspect_tailscale(m_env);
            m_tailscale = state ? std::optional<TailscaleSummary>(state->summary) : std::nullopt;
        }
        auto usable = usable_tools(m_tools);
        nlohmann::json details = nlohmann::json::array();
        for (const auto& t : m_tools)
            details.push_back(to_json(t));
        // Local models: the record when Ollama answers, and "ollama" usable when it lists one.
        if (auto models = co_await list_local_models(m_settings.ollama_url)) {
            details.push_back(ollama_detail(*models));
            if (!models->empty())
                usable.push_back("ollama");
        }
        nlohmann::json body{{"clis", heartbeat_clis(m_settings.cli_mode, usable)},
                            {"cli_details", details},
                            {"bridge_version", m_access.version},
                            {"hostname", host_name()},
                            {"cwd", m_settings.cwd},
                            {"machine", machine_record()}};
        auto answer = co_await m_api->post("/api/agent-bridge/heartbeat", body);
        if (seq != m_heartbeat_seq)
            co_return; // a later heartbeat started: its answer decides
        const auto& data = answer.contains("data") ? answer["data"] : nlohmann::json();
        auto desired = desired_from_answer(data, m_access.desired);
        if (desired == m_access.desired)
            co_return;
        const Tier old_tier = m_access.access.tier;
        m_access = compute_access_state(m_settings, desired);
        if (m_access.access.tier != old_tier) {
            m_log.info(access_change_message(old_tier, m_access.access.tier, desired, m_access.access.ceiling));
            asio::co_spawn(m_ex, heartbeat(true), asio::detached);
        }
    } catch (const std::exception& e) {
        m_log.warn(std::string("[bridge] Heartbeat warning: ") + e.what());
    }
}

} // namespace kv::bridge
