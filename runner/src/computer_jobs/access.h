#pragma once
// Access levels: what the owner's bots may do on this computer, the ceiling the app may raise it
// to, and how the owner's choice from the app is resolved against the local setting.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kv::bridge {

enum class Level { None, Agent, Shell };
enum class Tier { Off = 0, Edit = 1, Full = 2 };
enum class Autonomy { Ask = 0, Edit = 1, Full = 2 };

Level computer_level(const std::optional<std::string>& value);
// Normalises an autonomy value (or an already parsed one) against the level.
Autonomy autonomy_level(const std::optional<std::string>& value, Level level);
Autonomy normalise_autonomy(Autonomy autonomy, Level level);
std::optional<Tier> access_tier(const std::optional<std::string>& value);
Tier tier_of(Level level);
Tier ceiling_of(const std::optional<std::string>& setting, Tier local);

const char* name_of(Level level); // "" for None
const char* name_of(Tier tier);
const char* name_of(Autonomy autonomy);

struct Access {
    Level level = Level::None;
    Autonomy autonomy = Autonomy::Ask;
    Tier tier = Tier::Off;
    Tier ceiling = Tier::Off;
    bool operator==(const Access&) const = default;
};

// `local_autonomy` is the raw local value (anything unknown counts as "ask").
Access resolve_access(Level local_level, const std::optional<std::string>& local_autonomy, Tier ceiling,
                      std::optional<Tier> desired);

// Allowed SSH hosts from a text (split at white space and commas) or a list of texts.
std::vector<std::string> ssh_host_list(const nlohmann::json& value);

// Flags that carry the autonomy to a coding agent in an agent job.
std::vector<std::string> autonomy_flags(const std::string& tool, Autonomy autonomy);

} // namespace kv::bridge
