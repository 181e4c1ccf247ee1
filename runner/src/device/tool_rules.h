#pragma once
// Which command-line tools this computer has, and which one answers a given bot model.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::bridge {

struct ToolDetail {
    std::string cli;
    bool installed = false;
    bool authenticated = false;
    std::optional<std::string> account;
    std::optional<std::string> subscription;
    std::optional<std::string> version;
};

nlohmann::json to_json(const ToolDetail& detail);

// Tools that are installed and signed in (record order), then "pi" when installed; failing all
// of those, every installed tool.
std::vector<std::string> usable_tools(const std::vector<ToolDetail>& details);

// "ollama", "pi", "claude", "gemini", "codex" or nothing.
std::optional<std::string> provider_of(const std::string& model);

struct TargetChoice {
    std::string target;         // a tool name, "custom", "ollama" or "unsupported"
    std::string selected_model; // the turn's model when it names a provider, else BRIDGE_MODEL
};

TargetChoice target_tool(const std::string& model, const std::string& cli_mode, const std::string& bridge_model,
                         const std::vector<std::string>& usable);

// True when the model is explicit for the tool, so the tool can be told to use it.
bool model_explicit_for(const std::string& tool, const std::string& model);

// A letter or digit, then up to 159 of [A-Za-z0-9_./:+@-]: the model names that may be passed
// to a tool or reported as a usage label.
bool is_model_name(std::string_view name);

// The label itself when it is a model name, else "unknown".
std::string usage_model_label(const std::string& label);

} // namespace kv::bridge
