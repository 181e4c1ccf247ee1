#pragma once
// The daemon's settings: environment variables first (defined at all, even empty, wins), then the
// saved `settings` of bridge.json, then defaults, with every number clamped to its safe range.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kv::bridge {

using Env = std::map<std::string, std::string>;

// The process environment as a map (the daemon reads it once, tests pass their own).
Env environment_of_process();
std::optional<std::string> env_value(const Env& env, const std::string& name);

std::string trim(std::string_view text);
std::string lower(std::string_view text);

// Interval settings: a value that is not a number or parses to 0 gives the default; the result is
// never below `floor`.
std::int64_t clamp_poll_ms(const std::optional<std::string>& value);
std::int64_t clamp_turn_timeout_ms(const std::optional<std::string>& value);
std::int64_t clamp_job_timeout_ms(const std::optional<std::string>& value, std::int64_t turn_timeout_ms);

inline constexpr std::int64_t kMaxJobTimeoutMs = 1'740'000;

// The number when it is a safe integer (integral, |n| <= 2^53 - 1, however it was written), else
// nothing.
std::optional<std::int64_t> safe_integer(const nlohmann::json& value);

struct Settings {
    std::string api_url;     // trailing slashes removed
    std::string token;       // trimmed, may be empty
    std::string config_path; // bridge.json
    std::string cli_mode;    // "auto", "claude", ... trimmed and lower-cased
    std::string bridge_model;
    std::string bridge_command;
    std::int64_t poll_ms = 2500;
    std::int64_t turn_timeout_ms = 300'000;
    std::int64_t job_timeout_ms = 1'200'000;
    bool disable_ws = false;
    bool workspaces_wanted = false;
    bool dedicated = false;
    bool previews = false;
    std::string preview_image;              // KV_PREVIEW_IMAGE
    std::string docker = "/usr/bin/docker"; // the preview computer's program; tests put a stand-in here
    std::string workspace_root;
    std::string workspace_agent; // "edits" or "full"
    std::string ollama_url;
    std::string cwd;
    // Raw access inputs; the computer-jobs rules turn them into the access state.
    std::optional<std::string> computer;
    std::optional<std::string> autonomy;
    std::optional<std::string> max_access;
    nlohmann::json ssh_hosts; // text or list, null when absent
    std::optional<std::int64_t> configured_at;
};

// `config` is the parsed bridge.json (an object, possibly empty); `api_flag` the --api value;
// `start_cwd` the folder the daemon was started in; `platform` "linux", "darwin" or "win32".
Settings load_settings(const Env& env, const nlohmann::json& config, const std::optional<std::string>& api_flag,
                       const std::string& start_cwd, const std::string& platform = "linux");

std::string default_config_path(const Env& env);

} // namespace kv::bridge
