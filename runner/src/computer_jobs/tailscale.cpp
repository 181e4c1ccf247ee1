#include "computer_jobs/tailscale.h"

#include "device/child_process.h"
#include "device/text_scan.h"

namespace kv::bridge {

namespace {

std::optional<std::string> text(const nlohmann::json& object, const char* name, std::size_t max) {
    if (!object.is_object() || !object.contains(name) || !object[name].is_string())
        return std::nullopt;
    std::string v = trim(object[name].get<std::string>());
    if (v.empty())
        return std::nullopt;
    return v.substr(0, max);
}

std::string strip_dot(std::string name) {
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

} // namespace

std::optional<TailscaleState> tailscale_summary(const nlohmann::json& status) {
    if (!status.is_object() || text(status, "BackendState", 64) != std::optional<std::string>("Running"))
        return std::nullopt;
    TailscaleState state;
    static const nlohmann::json kNone;
    const auto& self = status.contains("Self") ? status["Self"] : kNone; // a reference, never a copy
    if (self.is_object() && self.contains("TailscaleIPs") && self["TailscaleIPs"].is_array())
        for (const auto& ip : self["TailscaleIPs"])
            if (ip.is_string() && is_cgnat_ipv4(ip.get<std::string>())) {
                state.summary.ip = ip.get<std::string>();
                break;
            }
    if (auto dns = text(self, "DNSName", 200)) {
        std::string name = strip_dot(*dns).substr(0, 120);
        if (!name.empty())
            state.summary.dns_name = name;
    }
    if (status.contains("CurrentTailnet"))
        state.summary.tailnet = text(status["CurrentTailnet"], "Name", 120);
    if (status.contains("Peer") && status["Peer"].is_object())
        for (const auto& [key, peer] : status["Peer"].items()) {
            std::string name;
            if (auto dns = text(peer, "DNSName", 300))
                name = strip_dot(*dns).substr(0, strip_dot(*dns).find('.'));
            if (name.empty())
                name = text(peer, "HostName", 63).value_or("");
            if (name.empty())
                continue;
            bool online = peer.contains("Online") && peer["Online"].is_boolean() && peer["Online"].get<bool>();
            state.peers.push_back({name.substr(0, 63), text(peer, "OS", 20).value_or(""), online});
            if (state.peers.size() == 64)
                break;
        }
    return state;
}

namespace {
// Not a coroutine, so the argument list is built outside any coroutine frame.
boost::asio::awaitable<ProbeResult> status_probe(Env env) {
    return run_probe("tailscale", {"status", "--json"}, std::move(env), std::chrono::milliseconds(4000));
}
} // namespace

boost::asio::awaitable<std::optional<TailscaleState>> inspect_tailscale(Env env) {
    auto probe = co_await status_probe(std::move(env));
    if (!probe.ok)
        co_return std::nullopt;
    if (!json_depth_within(probe.out, kMaxJsonDepth))
        co_return std::nullopt;
    auto parsed = nlohmann::json::parse(probe.out, nullptr, false);
    if (parsed.is_discarded())
        co_return std::nullopt;
    co_return tailscale_summary(parsed);
}

nlohmann::json to_json(const std::optional<TailscaleSummary>& s) {
    if (!s)
        return nullptr;
    auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
    return {{"ip", opt(s->ip)}, {"dns_name", opt(s->dns_name)}, {"tailnet", opt(s->tailnet)}};
}

} // namespace kv::bridge
