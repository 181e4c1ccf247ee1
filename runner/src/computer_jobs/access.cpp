#include "computer_jobs/access.h"

#include "daemon/settings.h"

#include <set>

namespace kv::bridge {

Level computer_level(const std::optional<std::string>& value) {
    std::string v = lower(trim(value.value_or("")));
    if (v == "shell")
        return Level::Shell;
    if (v == "agent")
        return Level::Agent;
    return Level::None;
}

Autonomy normalise_autonomy(Autonomy autonomy, Level level) {
    if (autonomy == Autonomy::Full)
        return level == Level::Shell ? Autonomy::Full : Autonomy::Edit;
    return autonomy;
}

namespace {
std::optional<Autonomy> parse_autonomy(const std::optional<std::string>& value) {
    std::string v = lower(trim(value.value_or("")));
    if (v == "full")
        return Autonomy::Full;
    if (v == "edit")
        return Autonomy::Edit;
    if (v == "ask")
        return Autonomy::Ask;
    return std::nullopt;
}
} // namespace

Autonomy autonomy_level(const std::optional<std::string>& value, Level level) {
    return normalise_autonomy(parse_autonomy(value).value_or(Autonomy::Ask), level);
}

std::optional<Tier> access_tier(const std::optional<std::string>& value) {
    std::string v = lower(trim(value.value_or("")));
    if (v == "off")
        return Tier::Off;
    if (v == "edit")
        return Tier::Edit;
    if (v == "full")
        return Tier::Full;
    return std::nullopt;
}

Tier tier_of(Level level) {
    switch (level) {
    case Level::Shell: return Tier::Full;
    case Level::Agent: return Tier::Edit;
    case Level::None: break;
    }
    return Tier::Off;
}

Tier ceiling_of(const std::optional<std::string>& setting, Tier local) {
    if (!setting || trim(*setting).empty())
        return local;
    return access_tier(setting).value_or(Tier::Off);
}

const char* name_of(Level level) {
    switch (level) {
    case Level::Shell: return "shell";
    case Level::Agent: return "agent";
    case Level::None: break;
    }
    return "";
}

const char* name_of(Tier tier) {
    switch (tier) {
    case Tier::Full: return "full";
    case Tier::Edit: return "edit";
    case Tier::Off: break;
    }
    return "off";
}

const char* name_of(Autonomy autonomy) {
    switch (autonomy) {
    case Autonomy::Full: return "full";
    case Autonomy::Edit: return "edit";
    case Autonomy::Ask: break;
    }
    return "ask";
}

Access resolve_access(Level local_level, const std::optional<std::string>& local_autonomy, Tier ceiling,
                      std::optional<Tier> desired) {
    const Tier local_tier = tier_of(local_level);
    const Autonomy local = parse_autonomy(local_autonomy).value_or(Autonomy::Ask);
    Access out{local_level, local, local_tier, ceiling};
    if (desired) {
        out.tier = std::min(*desired, ceiling);
        if (out.tier != local_tier) {
            static constexpr Level kLevels[] = {Level::None, Level::Agent, Level::Shell};
            static constexpr Autonomy kPresets[] = {Autonomy::Ask, Autonomy::Edit, Autonomy::Full};
            const auto index = static_cast<int>(out.tier);
            out.level = kLevels[index];
            Autonomy preset = kPresets[index];
            // Lowering access never loosens what agents may do unasked.
            out.autonomy = (out.tier < local_tier && local < preset) ? local : preset;
        }
    }
    out.autonomy = normalise_autonomy(out.autonomy, out.level);
    return out;
}

namespace {
// An optional "user@" (a letter, digit or "_", then up to 31 of those, "." or "-") and a host (a
// letter or digit, then up to 252 of those, "." or "-"), in any case.
bool ssh_host_allowed(std::string_view entry) {
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    auto part = [](std::string_view s, std::size_t max, auto first_ok, auto rest_ok) {
        if (s.empty() || s.size() > max || !first_ok(s[0]))
            return false;
        for (char c : s.substr(1))
            if (!rest_ok(c))
                return false;
        return true;
    };
    const auto at = entry.find('@');
    if (at != std::string_view::npos &&
        !part(entry.substr(0, at), 32, [&](char c) { return alnum(c) || c == '_'; },
              [&](char c) { return alnum(c) || c == '_' || c == '.' || c == '-'; }))
        return false;
    const auto host = at == std::string_view::npos ? entry : entry.substr(at + 1);
    return part(host, 253, alnum, [&](char c) { return alnum(c) || c == '.' || c == '-'; });
}
} // namespace

std::vector<std::string> ssh_host_list(const nlohmann::json& value) {
    std::vector<std::string> entries;
    auto split = [&](const std::string& text) {
        std::string current;
        for (char c : text) {
            if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                if (!current.empty())
                    entries.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        if (!current.empty())
            entries.push_back(current);
    };
    if (value.is_string())
        split(value.get<std::string>());
    else if (value.is_array())
        for (const auto& item : value)
            if (item.is_string())
                entries.push_back(trim(item.get<std::string>()));

    std::vector<std::string> hosts;
    std::set<std::string> seen;
    for (const auto& entry : entries) {
        if (entry.empty() || !ssh_host_allowed(entry) || !seen.insert(entry).second)
            continue;
        hosts.push_back(entry);
        if (hosts.size() == 32)
            break;
    }
    return hosts;
}

std::vector<std::string> autonomy_flags(const std::string& tool, Autonomy autonomy) {
    if (autonomy == Autonomy::Ask)
        return {};
    const bool full = autonomy == Autonomy::Full;
    if (tool == "claude")
        return full ? std::vector<std::string>{"--dangerously-skip-permissions"}
                    : std::vector<std::string>{"--permission-mode", "acceptEdits"};
    if (tool == "codex")
        return {full ? "--dangerously-bypass-approvals-and-sandbox" : "--full-auto"};
    if (tool == "gemini")
        return {"--approval-mode", full ? "yolo" : "auto_edit"};
    return {};
}

} // namespace kv::bridge
