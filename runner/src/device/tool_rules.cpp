#include "device/tool_rules.h"

#include "daemon/settings.h"

#include <algorithm>
#include <cctype>

namespace kv::bridge {

nlohmann::json to_json(const ToolDetail& d) {
    auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
    return {{"cli", d.cli},           {"installed", d.installed},         {"authenticated", d.authenticated},
            {"account", opt(d.account)}, {"subscription", opt(d.subscription)}, {"version", opt(d.version)}};
}

std::vector<std::string> usable_tools(const std::vector<ToolDetail>& details) {
    std::vector<std::string> out;
    bool pi_installed = false;
    for (const auto& d : details) {
        if (d.cli == "pi") {
            pi_installed = d.installed;
            continue;
        }
        if (d.installed && d.authenticated)
            out.push_back(d.cli);
    }
    if (pi_installed)
        out.push_back("pi");
    if (!out.empty())
        return out;
    for (const auto& d : details)
        if (d.installed)
            out.push_back(d.cli);
    return out;
}

namespace {
// "name" followed by "-" or by the end.
bool family(const std::string& m, std::string_view name) {
    return m.rfind(name, 0) == 0 && (m.size() == name.size() || m[name.size()] == '-');
}
bool o_series(const std::string& m) { return m.size() >= 2 && m[0] == 'o' && m[1] >= '1' && m[1] <= '9'; }
} // namespace

std::optional<std::string> provider_of(const std::string& model) {
    const std::string m = lower(model);
    if (m.rfind("ollama:", 0) == 0)
        return "ollama";
    if (m.rfind("pi:", 0) == 0)
        return "pi";
    if (family(m, "claude"))
        return "claude";
    if (family(m, "gemini"))
        return "gemini";
    if (family(m, "gpt") || o_series(m))
        return "codex";
    return std::nullopt;
}

TargetChoice target_tool(const std::string& model, const std::string& cli_mode, const std::string& bridge_model,
                         const std::vector<std::string>& usable) {
    if (auto provider = provider_of(model))
        return {*provider, model};
    if (cli_mode != "auto")
        return {cli_mode, bridge_model};
    const std::string wanted = bridge_model.empty() ? model : bridge_model;
    if (!wanted.empty() && wanted != "local-cli") {
        auto provider = provider_of(wanted);
        if (!provider || *provider == "ollama")
            return {"unsupported", bridge_model};
        return {*provider, bridge_model};
    }
    return {usable.empty() ? "claude" : usable.front(), bridge_model};
}

bool model_explicit_for(const std::string& tool, const std::string& model) {
    if (tool == "claude")
        return model.rfind("claude-", 0) == 0;
    return model.rfind("gpt-", 0) == 0 || o_series(model);
}

bool is_model_name(std::string_view name) {
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (name.empty() || name.size() > 160 || !alnum(name[0]))
        return false;
    for (char c : name)
        if (!(alnum(c) || c == '_' || c == '.' || c == '/' || c == ':' || c == '+' || c == '@' || c == '-'))
            return false;
    return true;
}

std::string usage_model_label(const std::string& label) { return is_model_name(label) ? label : "unknown"; }

} // namespace kv::bridge
