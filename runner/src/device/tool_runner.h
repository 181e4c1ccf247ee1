#pragma once
// Running a prompt through a command-line tool: start it without a shell, feed the prompt on
// standard input, relay its text and activity as it comes, enforce the time and answer limits,
// and stop it on cancellation.
#include "daemon/api_client.h"
#include "daemon/logger.h"
#include "daemon/settings.h"
#include "device/command_line.h"
#include "device/child_process.h"
#include "device/frames.h"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv::bridge {

inline constexpr std::size_t kMaxAnswerUnits = 100'000;
// codex's error output is matched line by line; a longer line is cut here.
inline constexpr std::size_t kMaxErrorLine = 64 * 1024;

struct RunResult {
    std::string text;
    std::optional<Usage> usage;
    std::string cli;
    std::string session_id;
};

class RunError : public std::runtime_error {
public:
    RunError(const std::string& message, bool produced_text)
        : std::runtime_error(message), m_produced_text(produced_text) {}
    bool produced_text() const { return m_produced_text; }

private:
    bool m_produced_text;
};

struct RunRequest {
    std::string prompt;
    std::string model;
    std::string turn_id;   // streaming and the cancellation watcher
    std::string resume_id; // saved conversation to continue
    std::string isolated_dir;
    bool preview = false;
    JobMode job = JobMode::None;
    std::vector<std::string> job_flags;
    std::string work_dir;
    std::optional<std::chrono::milliseconds> limit; // default: the chat-turn limit
    std::optional<Env> env; // the owner's private-turn environment
    // Each new piece of the answer as it arrives (the pieces a chat turn streams); optional.
    std::function<void(std::string_view)> on_text;
};

// What every run shares: the daemon's settings, environment and service client.
struct RunnerContext {
    const Settings& settings;
    const Env& daemon_env;
    ApiClient& api;
    Logger log;
    std::vector<std::string> usable;               // usable tools, for automatic choice
    std::chrono::milliseconds cancel_grace{3000}; // SIGTERM to SIGKILL after a cancellation
    std::function<void()> on_output;              // seam for measurements: the tool printed
    std::shared_ptr<class StopAll> shutdown;      // stops the run when the daemon stops
    std::chrono::milliseconds output_drain = kOutputDrain; // output still read after the tool ended
};

inline constexpr const char* kStoppedMidTurn = "The bridge stopped before the reply was finished.";

// The result, nothing when the run was cancelled, or a RunError.
boost::asio::awaitable<std::optional<RunResult>> run_tool(RunnerContext& ctx, RunRequest request);

// Shared work: a fresh temporary folder, the reduced environment, never a saved conversation.
boost::asio::awaitable<std::optional<RunResult>> run_isolated(RunnerContext& ctx, std::string prompt,
                                                              std::string model, std::string turn_id);

// The environment of an isolated run: only the listed variables, each when defined.
Env shared_environment(const Env& env);

// Splits off an unfinished UTF-8 sequence at the end of `piece` into `carry` (prepending the
// previous carry), so text read in pieces is never cut inside a character.
std::string complete_utf8(std::string& carry, std::string_view piece);

} // namespace kv::bridge
