#pragma once
// What every workspace operation works with: its folder, the environment for commands, the
// GitHub settings and token, the log and the stop signal; and the result it gives.
#include "daemon/settings.h"
#include "github_env/github_origin.h"
#include "workspace/process_runner.h"

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kv::bridge::ws {

struct OpResult {
    bool ok = false;
    std::string output;
    std::optional<int> exit_code;
    std::optional<nlohmann::json> data;
};

// An operation's own refusal: its message reaches the result as it is.
struct OpFailure {
    std::string message;
};

using kv::bridge::GithubSettings;
using kv::bridge::github_settings;

// Runs the coding agent in `folder`; gives its answer, throws OpFailure("Cancelled.") when stopped.
struct AgentRequest {
    std::string prompt;
    std::string cli;
    std::string folder;
    std::chrono::milliseconds limit;
};
using AgentRunner = std::function<std::string(const AgentRequest&)>;

// The bot's commit address (a setting: BRIDGE_BOT_EMAIL).
std::string bot_email(const Env& env);

struct OpContext {
    std::string root;     // the workspace root
    std::string id;       // the workspace id (valid)
    std::string folder;   // root + "/" + id
    std::string checkout; // the real path of the folder once it exists
    Env env;              // the environment commands see
    std::optional<std::string> lent_token;
    std::string token; // the lent token, else the machine's own, else empty
    GithubSettings github;
    std::string email;
    const StopSignal* stop = nullptr;
    std::function<void(const std::string& stream, const std::string& text)> log;
    AgentRunner agent; // empty where no agent can run

    void log_system(const std::string& text) const {
        if (log)
            log("system", text);
    }
    bool stopped() const { return stop && stop->raised(); }
};

// Member helpers for the operation's parameters.
std::string text_member(const nlohmann::json& op, const char* name);
bool is_text(const nlohmann::json& op, const char* name);
bool true_member(const nlohmann::json& op, const char* name);
std::optional<double> number_member(const nlohmann::json& op, const char* name);

} // namespace kv::bridge::ws
