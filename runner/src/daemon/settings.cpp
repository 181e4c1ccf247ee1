#include "daemon/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

extern char** environ;

namespace kv::bridge {

Env environment_of_process() {
    Env env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return env;
}

std::optional<std::string> env_value(const Env& env, const std::string& name) {
    auto it = env.find(name);
    if (it == env.end())
        return std::nullopt;
    return it->second;
}

std::string trim(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

namespace {

// Reads a number the way a script runtime's Number() does for plain decimal texts: surrounding
// white space allowed, empty text is 0, anything else that is not wholly a number is NaN.
double number_of(const std::optional<std::string>& value) {
    if (!value)
        return std::nan("");
    std::string text = trim(*value);
    if (text.empty())
        return 0;
    char* end = nullptr;
    double parsed = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size())
        return std::nan("");
    if (text.find_first_of("xXpP") != std::string::npos || text.find("nf") != std::string::npos ||
        text.find("an") != std::string::npos)
        return std::nan(""); // strtod's hex floats, "inf" and "nan" are not plain numbers
    return parsed;
}

std::int64_t interval(const std::optional<std::string>& value, std::int64_t fallback, std::int64_t floor) {
    double n = number_of(value);
    std::int64_t ms = (std::isnan(n) || n == 0) ? fallback : static_cast<std::int64_t>(std::clamp(n, -1e15, 1e15));
    return std::max(ms, floor);
}

std::string env_or_saved(const Env& env, const char* name, const nlohmann::json& saved, const char* member,
                         std::optional<std::string>& out) {
    if (auto v = env_value(env, name)) {
        out = *v;
    } else if (saved.is_object() && saved.contains(member) && saved[member].is_string()) {
        out = saved[member].get<std::string>();
    }
    return out.value_or("");
}

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

} // namespace

std::optional<std::int64_t> safe_integer(const nlohmann::json& value) {
    constexpr std::int64_t kSafe = (std::int64_t{1} << 53) - 1;
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(kSafe) ? std::optional<std::int64_t>(static_cast<std::int64_t>(v))
                                                       : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        return v >= -kSafe && v <= kSafe ? std::optional<std::int64_t>(v) : std::nullopt;
    }
    if (value.is_number_float()) {
        // 1.7e12 is the same number as 1700000000000; 1.5 and 1e300 are not safe integers.
        const double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= static_cast<double>(kSafe))
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::int64_t clamp_poll_ms(const std::optional<std::string>& value) { return interval(value, 2500, 500); }

std::int64_t clamp_turn_timeout_ms(const std::optional<std::string>& value) {
    return interval(value, 300'000, 10'000);
}

std::int64_t clamp_job_timeout_ms(const std::optional<std::string>& value, std::int64_t turn_timeout_ms) {
    return std::min(interval(value, 1'200'000, turn_timeout_ms), kMaxJobTimeoutMs);
}

std::string default_config_path(const Env& env) {
    if (auto p = env_value(env, "KESTRELVANE_BRIDGE_CONFIG"); p && !p->empty())
        return *p;
    std::string home = env_value(env, "HOME").value_or(".");
    return home + "/.kestrelvane/bridge.json";
}

Settings load_settings(const Env& env, const nlohmann::json& config, const std::optional<std::string>& api_flag,
                       const std::string& start_cwd, const std::string& platform) {
    Settings s;
    const nlohmann::json saved =
        config.is_object() && config.contains("settings") && config["settings"].is_object() ? config["settings"]
                                                                                              : nlohmann::json::object();
    auto saved_text = [&](const char* member) -> std::string {
        if (config.is_object() && config.contains(member) && config[member].is_string())
            return config[member].get<std::string>();
        return {};
    };

    std::string api;
    for (const std::optional<std::string>& candidate :
         {api_flag, env_value(env, "KESTRELVANE_API_URL"), std::optional<std::string>(saved_text("api_url")),
          std::optional<std::string>(KV_SERVICE_ORIGIN)}) {
        if (candidate && !candidate->empty()) {
            api = *candidate;
            break;
        }
    }
    s.api_url = strip_trailing_slashes(api);
    s.token = trim(env_value(env, "KESTRELVANE_TOKEN").value_or(saved_text("token")));
    s.config_path = default_config_path(env);
    s.cli_mode = lower(trim(env_value(env, "BRIDGE_CLI").value_or("auto")));
    if (s.cli_mode.empty())
        s.cli_mode = "auto";
    s.bridge_model = trim(env_value(env, "BRIDGE_MODEL").value_or(""));
    s.bridge_command = trim(env_value(env, "BRIDGE_COMMAND").value_or(""));
    s.poll_ms = clamp_poll_ms(env_value(env, "BRIDGE_POLL_MS"));
    s.turn_timeout_ms = clamp_turn_timeout_ms(env_value(env, "BRIDGE_TIMEOUT_MS"));
    s.job_timeout_ms = clamp_job_timeout_ms(env_value(env, "BRIDGE_JOB_TIMEOUT_MS"), s.turn_timeout_ms);
    s.disable_ws = env_value(env, "BRIDGE_DISABLE_WS") == std::optional<std::string>("1");
    s.workspaces_wanted = env_value(env, "BRIDGE_WORKSPACES") == std::optional<std::string>("1");
    s.dedicated = env_value(env, "BRIDGE_DEDICATED") == std::optional<std::string>("1");

    const std::string home = env_value(env, "HOME").value_or(".");
    s.workspace_root = env_value(env, "BRIDGE_WORKSPACE_ROOT").value_or("");
    if (s.workspace_root.empty())
        s.workspace_root = home + "/.kestrelvane/workspaces";
    s.workspace_agent = lower(trim(env_value(env, "BRIDGE_WORKSPACE_AGENT").value_or("")));
    if (s.workspace_agent != "full")
        s.workspace_agent = "edits";
    // Kept as written: the origin rule allows one trailing slash and refuses anything more.
    s.ollama_url = env_value(env, "BRIDGE_OLLAMA_URL").value_or("");
    if (s.ollama_url.empty())
        s.ollama_url = "http://127.0.0.1:11434";

    auto image = env_value(env, "KV_PREVIEW_IMAGE").value_or("");
    bool image_ok = image.size() == 7 + 64 && image.rfind("sha256:", 0) == 0 &&
                    std::all_of(image.begin() + 7, image.end(),
                                [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    s.previews = platform == "linux" && image_ok;
    s.preview_image = image;

    std::optional<std::string> cwd;
    env_or_saved(env, "BRIDGE_CWD", saved, "cwd", cwd);
    s.cwd = cwd && !cwd->empty() ? *cwd : start_cwd;
    env_or_saved(env, "BRIDGE_COMPUTER", saved, "computer", s.computer);
    env_or_saved(env, "BRIDGE_AUTONOMY", saved, "autonomy", s.autonomy);
    env_or_saved(env, "BRIDGE_MAX_ACCESS", saved, "max_access", s.max_access);
    if (auto v = env_value(env, "BRIDGE_SSH_HOSTS"))
        s.ssh_hosts = *v;
    else if (saved.contains("ssh_hosts"))
        s.ssh_hosts = saved["ssh_hosts"];
    if (saved.contains("configured_at"))
        s.configured_at = safe_integer(saved["configured_at"]);
    return s;
}

} // namespace kv::bridge
