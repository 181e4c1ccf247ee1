#include "daemon/status_report.h"

namespace kv::bridge {

std::string tool_summary(const std::vector<ToolDetail>& tools) {
    std::string out;
    for (const auto& t : tools) {
        if (!out.empty())
            out += ", ";
        const char* state = !t.installed         ? "missing"
                            : t.cli == "pi"      ? "installed"
                            : t.authenticated    ? "ready"
                                                 : "login-needed";
        out += t.cli + ": " + state;
    }
    return out;
}

std::string status_report(const StatusInputs& in) {
    std::string out;
    auto line = [&](const std::string& text) { out += text + "\n"; };
    line("Kestrelvane Local Subscription Bridge v" + in.version);
    line("API URL:   " + in.api_url);
    line("Config:    " + in.config_path + " (" + (in.config_present ? "present" : "not paired") + ")");
    line(std::string("Auth:      ") + (in.token.empty()                                ? "not configured"
                                       : in.token.rfind(kPairedTokenPrefix, 0) == 0 ? "paired bridge token"
                                                                                     : "bearer token"));
    line("");
    line("Local CLIs:");
    if (!in.ollama_models) {
        line("  - ollama  unavailable");
    } else if (in.ollama_models->empty()) {
        line("  - ollama  no local models");
    } else {
        std::string names;
        for (const auto& m : *in.ollama_models)
            names += (names.empty() ? "" : ", ") + m;
        line("  - ollama  " + names);
    }
    for (const auto& t : in.tools) {
        std::string name = t.cli;
        name.resize(std::max<std::size_t>(7, name.size()), ' ');
        std::string state;
        if (!t.installed) {
            state = "not installed";
        } else if (t.cli == "pi") {
            state = "installed" + (t.version ? " (" + *t.version + ")" : std::string()) +
                    " · sign-in is per provider and is not checked here";
        } else if (t.authenticated) {
            state = "ready";
            if (t.account)
                state += " (" + *t.account + ")";
            if (t.subscription)
                state += " [" + *t.subscription + "]";
        } else {
            state = "installed · login needed (run: bridge auth " + t.cli + ")";
        }
        line("  - " + name + " " + state);
    }
    line("");
    if (in.level == Level::Shell)
        line("Computer jobs: agent tasks and shell commands from your own bots (BRIDGE_COMPUTER=shell)");
    else if (in.level == Level::Agent)
        line("Computer jobs: agent tasks from your own bots (BRIDGE_COMPUTER=agent)");
    else
        line("Computer jobs: off (run setup, or set BRIDGE_COMPUTER=agent or shell)");
    if (in.level != Level::None) {
        line("Folder:        " + in.cwd);
        line(std::string("Autonomy:      ") +
             (in.autonomy == Autonomy::Full   ? "full (agents run anything without asking)"
              : in.autonomy == Autonomy::Edit ? "edit (agents may edit files in the folder)"
                                              : "ask (agents cannot edit files unasked)"));
    }
    line(std::string("From the app:  ") + (in.ceiling == Tier::Off    ? "no changes (run setup to allow them)"
                                           : in.ceiling == Tier::Full ? "can be set up to full access"
                                                                      : "can be set up to editing files"));
    if (in.tailscale && (in.tailscale->dns_name || in.tailscale->ip))
        line("Tailscale:     " + in.tailscale->dns_name.value_or(in.tailscale->ip.value_or("")) + " on " +
             in.tailscale->tailnet.value_or("your tailnet"));
    else
        line("Tailscale:     not running");
    if (!in.ssh_hosts.empty()) {
        std::string hosts;
        for (const auto& h : in.ssh_hosts)
            hosts += (hosts.empty() ? "" : ", ") + h;
        line("SSH hosts:     " + hosts);
    }
    return out;
}

} // namespace kv::bridge
