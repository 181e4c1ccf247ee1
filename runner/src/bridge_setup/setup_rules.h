#pragma once
// What `setup` decides: the working folder, the access choice, the ceiling and the SSH hosts,
// from the flags, the saved settings and the answers given so far. One pure function, called
// again after each answer, so the questions and the final settings come from the same rules.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kv::bridge {

struct SetupFlags {
    std::optional<std::string> access;     // --access
    std::optional<std::string> max_access; // --max-access
    std::optional<std::string> cwd;        // --cwd
    std::optional<std::string> ssh_hosts;  // --ssh-hosts (an empty value means none)
    bool yes = false;                      // --yes
    bool no_service = false;               // --no-service
};

// What the person running setup typed; nothing for a question not (yet) answered.
struct SetupAnswers {
    std::optional<std::string> folder, choice, ceiling, hosts;
};

struct SetupInputs {
    SetupFlags flags;
    nlohmann::json saved = nlohmann::json::object(); // the `settings` of bridge.json (object or not)
    std::string start_cwd;                           // absolute
    bool interactive = false;                        // a terminal and no --yes
    bool tailscale_running = false;
    SetupAnswers answers;
};

struct SetupResolution {
    std::string folder_proposal; // shown in brackets
    std::string folder;          // absolute
    bool ask_folder = false;
    bool ask_choice = false;
    std::string choice = "edit"; // "edit", "full" or "off"
    bool ask_ceiling = false;
    std::string ceiling_before_answer; // the prompt's default
    std::string ceiling = "edit";      // never below the choice
    std::vector<std::string> hosts_before_answer;
    bool ask_hosts = false;
    std::vector<std::string> hosts; // parsed
};

SetupResolution resolve_setup(const SetupInputs& in);

// The `settings` member to save: the preset of the choice, the ceiling, the time, the folder and
// the hosts (kept only when the choice or the ceiling is "full").
nlohmann::ordered_json setup_settings(const SetupResolution& r, std::int64_t configured_at_ms);

// "edit", "full" or "off" for those texts, nothing for anything else.
std::optional<std::string> access_choice(const std::optional<std::string>& value);

// The ceiling's number in the prompt: 1 "full", 2 "edit", 3 "off".
int ceiling_number(const std::string& ceiling);

// `path` made absolute against `base` and normalised, without a trailing separator.
std::string absolute_folder(const std::string& path, const std::string& base);

} // namespace kv::bridge
