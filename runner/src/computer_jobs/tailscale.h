#pragma once
// Which Tailscale address and network this computer has, so the owner can tell computers apart.
// Keys, tags and other peers' addresses are never read out.
#include "daemon/settings.h"
#include "daemon/status_report.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kv::bridge {

struct TailscalePeer {
    std::string name, os;
    bool online = false;
};

struct TailscaleState {
    TailscaleSummary summary;
    std::vector<TailscalePeer> peers; // shown only to the person running setup
};

// The summary of `tailscale status --json`, or nothing when it is not running.
std::optional<TailscaleState> tailscale_summary(const nlohmann::json& status);

// Runs `tailscale status --json` (4 s limit) from the search path.
boost::asio::awaitable<std::optional<TailscaleState>> inspect_tailscale(Env env);

nlohmann::json to_json(const std::optional<TailscaleSummary>& summary);

} // namespace kv::bridge
