#pragma once
// Shell jobs: a command from the owner's bot run on this computer (or over SSH on an allowed
// host) with a time limit, the head of each output stream kept and the rest drained, and the whole
// process group stopped at the limit. The runner never throws: every outcome is a result.
#include "daemon/settings.h"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kv::bridge {

class StopAll;

inline constexpr std::size_t kShellStreamCap = 10 * 1024;
inline constexpr std::size_t kJobOutputUnits = 60'000;

inline constexpr const char* kNoCommand = "The job has no command.";
inline constexpr const char* kCouldNotStart = "The command could not be started.";
inline constexpr const char* kTruncatedMarker = "[output truncated]";

struct ShellResult {
    bool ok = false;
    std::string output;
    std::optional<int> exit_code; // only when the process exited with a code
};

// A program started with its arguments and no local shell (SSH).
struct DirectProgram {
    std::string program;
    std::vector<std::string> args;
};

struct ShellJobOptions {
    std::string cwd;
    Env env; // the bridge's token is removed from it in any case
    std::size_t cap = kShellStreamCap;
    std::optional<DirectProgram> direct;
    // After the kill at the time limit, how long pipes held by an escaped process stay open.
    std::chrono::milliseconds pipe_grace{2000};
    // Stops the job's process group when the daemon shuts down.
    std::shared_ptr<StopAll> shutdown;
};

// The time limit in seconds: a finite number clamped to 1-600, anything else 60.
double shell_timeout_seconds(const nlohmann::json& input);

// One stream's kept head: cut on a character boundary, malformed bytes as U+FFFD, and the
// truncation marker when data was dropped.
std::string stream_text(std::string head, bool truncated);

// Joins the parts of a finished job's output and decides `ok`.
ShellResult shell_result(const std::string& out, const std::string& err, std::optional<int> exit_code,
                         bool timed_out, double limit_seconds, bool stopped = false);

// `output` cut to `kJobOutputUnits` UTF-16 code units, on a character boundary.
std::string cut_job_output(const std::string& output);

// The `ssh` program and arguments for a host and command, or the refusal text when the host is not
// one of `allowed`.
std::variant<DirectProgram, std::string> ssh_command(const std::string& host, const std::string& command,
                                                     const std::vector<std::string>& allowed);

boost::asio::awaitable<ShellResult> run_shell_job(nlohmann::json input, ShellJobOptions options);

} // namespace kv::bridge
