#pragma once
// git calls of the workspace operations: run in the checkout through the process runner with
// prompts off, literal pathspecs and none of the repository variables a caller's environment
// might carry; the GitHub token travels only in GIT_CONFIG_* variables of calls that reach
// GitHub, never in an argument, a configuration file or a URL.
#include "workspace/op_context.h"
#include "workspace/process_runner.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace kv::bridge::ws {

struct GitCall {
    GitCall() = default;
    GitCall(std::vector<std::string> a) : args(std::move(a)) {}
    std::vector<std::string> args;
    std::vector<int> accepted{0};
    bool github = false; // reaches GitHub: carries the token variables
    bool live = false;   // output logged as it arrives
    std::chrono::milliseconds limit{300'000};
    std::string cwd;     // the checkout unless given
    Env extra;           // set after everything else (GIT_DIR of a scratch repository, …)
    std::optional<std::string> input;
    std::size_t keep = kOutputTail;
    bool keep_head = false;
    LogSink lines; // each output line, in place of the live log
    bool check = true; // false: any exit code is returned (a cancel still throws)
};

// Variables that point git at another repository or inject settings (`git rev-parse
// --local-env-vars`); none of them passes from the caller's environment to a git call.
const std::vector<std::string>& git_repository_variables();

// The token variables for a call to `origin` (empty without a token). `n` starts after the
// entries `env` already sets through GIT_CONFIG_COUNT.
Env token_variables(const Env& env, const std::string& origin, const std::string& token, bool lent);

// The environment of a git call.
Env git_environment(const OpContext& ctx, bool github);

// "git <first non-flag argument> failed[ (timed out)]: <tail>".
std::string git_failure(const std::vector<std::string>& args, const ProcessResult& r);

// Runs git; throws OpFailure("Cancelled.") when stopped, or the failure message for an exit
// code outside `accepted`.
ProcessResult git(const OpContext& ctx, GitCall call);

// The trimmed standard output of a call that must succeed.
std::string git_text(const OpContext& ctx, std::vector<std::string> args);

// The no-hooks options that calls carrying a lent token get.
std::vector<std::string> no_hooks_options(const OpContext& ctx);

} // namespace kv::bridge::ws
