#pragma once
// The `status` report and the start line's tool summary, as text from plain inputs.
#include "daemon/access_state.h"
#include "device/tool_rules.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::bridge {

struct TailscaleSummary {
    std::optional<std::string> ip, dns_name, tailnet;
};

struct StatusInputs {
    std::string version;
    std::string api_url;
    std::string config_path;
    bool config_present = false;
    std::string token;
    std::vector<ToolDetail> tools;
    std::optional<std::vector<std::string>> ollama_models; // nothing: unavailable
    Level level = Level::None;
    Autonomy autonomy = Autonomy::Ask;
    Tier ceiling = Tier::Off;
    std::string cwd;
    std::optional<TailscaleSummary> tailscale;
    std::vector<std::string> ssh_hosts;
};

// The prefix the development service gives paired-bridge tokens.
inline constexpr const char* kPairedTokenPrefix = "kvb_";

std::string status_report(const StatusInputs& in);
// "claude: ready, codex: missing, ..."
std::string tool_summary(const std::vector<ToolDetail>& tools);

} // namespace kv::bridge
