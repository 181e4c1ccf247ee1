#include "bridge_setup/setup_rules.h"

#include "computer_jobs/access.h"
#include "daemon/settings.h"

#include <filesystem>

namespace kv::bridge {

namespace {

int rank(const std::string& tier) {
    return tier == "full" ? 2 : tier == "edit" ? 1 : 0;
}

std::optional<std::string> saved_text(const nlohmann::json& saved, const char* member) {
    if (saved.is_object() && saved.contains(member) && saved[member].is_string())
        return saved[member].get<std::string>();
    return std::nullopt;
}

} // namespace

std::optional<std::string> access_choice(const std::optional<std::string>& value) {
    if (value && (*value == "edit" || *value == "full" || *value == "off"))
        return *value;
    return std::nullopt;
}

int ceiling_number(const std::string& ceiling) {
    return ceiling == "full" ? 1 : ceiling == "edit" ? 2 : 3;
}

std::string absolute_folder(const std::string& path, const std::string& base) {
    namespace fs = std::filesystem;
    fs::path p(path);
    if (p.is_relative())
        p = fs::path(base) / p;
    std::string out = p.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

SetupResolution resolve_setup(const SetupInputs& in) {
    SetupResolution r;
    const auto& flags = in.flags;
    const auto& answers = in.answers;

    // The folder: --cwd, else the answer, else the saved folder, else where setup was started.
    const auto saved_cwd = saved_text(in.saved, "cwd");
    r.folder_proposal =
        saved_cwd && !saved_cwd->empty() ? absolute_folder(*saved_cwd, in.start_cwd) : in.start_cwd;
    r.ask_folder = in.interactive && !flags.cwd;
    if (flags.cwd)
        r.folder = absolute_folder(*flags.cwd, in.start_cwd);
    else if (r.ask_folder && answers.folder && !trim(*answers.folder).empty())
        r.folder = absolute_folder(trim(*answers.folder), in.start_cwd);
    else
        r.folder = r.folder_proposal;

    // The choice: the flag, the saved choice, what the saved level implies; asked when interactive.
    std::optional<std::string> choice = access_choice(flags.access);
    if (!choice)
        choice = access_choice(saved_text(in.saved, "access"));
    if (!choice) {
        const auto computer = saved_text(in.saved, "computer");
        if (computer == std::optional<std::string>("shell"))
            choice = "full";
        else if (computer == std::optional<std::string>("agent"))
            choice = "edit";
    }
    r.ask_choice = in.interactive && !flags.access;
    if (r.ask_choice && answers.choice) {
        const std::string a = trim(*answers.choice);
        choice = a == "2" ? "full" : a == "3" ? "off" : "edit";
    }
    r.choice = choice.value_or("edit");

    // The ceiling: the flag, the saved ceiling, the choice; an answer outside 1-3 keeps it.
    std::optional<std::string> ceiling = access_choice(flags.max_access);
    if (!ceiling)
        ceiling = access_choice(saved_text(in.saved, "max_access"));
    r.ceiling_before_answer = ceiling.value_or(r.choice);
    r.ceiling = r.ceiling_before_answer;
    r.ask_ceiling = in.interactive && !flags.max_access;
    if (r.ask_ceiling && answers.ceiling) {
        const std::string a = trim(*answers.ceiling);
        if (a == "1")
            r.ceiling = "full";
        else if (a == "2")
            r.ceiling = "edit";
        else if (a == "3")
            r.ceiling = "off";
    }
    // The app may only lower access: never below what was chosen here.
    if (rank(r.ceiling) < rank(r.choice))
        r.ceiling = r.choice;

    // The hosts: the flag, else the saved list; asked only where they can matter.
    if (flags.ssh_hosts)
        r.hosts_before_answer = ssh_host_list(nlohmann::json(*flags.ssh_hosts));
    else if (in.saved.is_object() && in.saved.contains("ssh_hosts"))
        r.hosts_before_answer = ssh_host_list(in.saved["ssh_hosts"]);
    r.hosts = r.hosts_before_answer;
    const bool full = r.choice == "full" || r.ceiling == "full";
    r.ask_hosts = in.interactive && full && in.tailscale_running && !flags.ssh_hosts;
    if (r.ask_hosts && answers.hosts && !trim(*answers.hosts).empty())
        r.hosts = ssh_host_list(nlohmann::json(*answers.hosts));
    return r;
}

nlohmann::ordered_json setup_settings(const SetupResolution& r, std::int64_t configured_at_ms) {
    nlohmann::ordered_json computer = nullptr;
    std::string autonomy = "ask";
    if (r.choice == "edit")
        computer = "agent", autonomy = "edit";
    else if (r.choice == "full")
        computer = "shell", autonomy = "full";
    const bool full = r.choice == "full" || r.ceiling == "full";
    nlohmann::ordered_json hosts = nlohmann::ordered_json::array();
    if (full)
        for (const auto& h : r.hosts)
            hosts.push_back(h);
    return {{"access", access_choice(r.choice).value_or("off")},
            {"computer", computer},
            {"autonomy", autonomy},
            {"max_access", access_choice(r.ceiling).value_or("off")},
            {"configured_at", configured_at_ms},
            {"cwd", r.folder},
            {"ssh_hosts", hosts}};
}

} // namespace kv::bridge
