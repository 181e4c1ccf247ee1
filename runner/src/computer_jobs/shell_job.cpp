#include "computer_jobs/shell_job.h"

#include "daemon/event.h"
#include "daemon/turn_stream.h"
#include "device/child_process.h"
#include "device/tool_runner.h"
#include "github_env/github_env.h"
#include "kv/utf16.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <csignal>

namespace kv::bridge {

namespace asio = boost::asio;
using asio::use_awaitable;

double shell_timeout_seconds(const nlohmann::json& input) {
    if (!input.is_object() || !input.contains("timeout_seconds"))
        return 60;
    const auto& value = input["timeout_seconds"];
    if (!value.is_number())
        return 60;
    double seconds = value.get<double>();
    if (!std::isfinite(seconds))
        return 60;
    return std::clamp(seconds, 1.0, 600.0);
}

namespace {

std::string seconds_text(double seconds) {
    if (seconds == std::floor(seconds))
        return std::to_string(static_cast<long long>(seconds));
    return nlohmann::json(seconds).dump();
}

} // namespace

std::string stream_text(std::string head, bool truncated) {
    if (truncated) {
        // The byte cap may have cut a character in two: drop the unfinished part.
        std::string carry;
        head = complete_utf8(carry, head);
    }
    std::string text = kv::utf8_sanitize(head);
    if (truncated)
        text += std::string("\n") + kTruncatedMarker;
    return text;
}

ShellResult shell_result(const std::string& out, const std::string& err, std::optional<int> exit_code,
                         bool timed_out, double limit_seconds, bool stopped) {
    std::vector<std::string> parts;
    if (!out.empty())
        parts.push_back(out);
    if (!err.empty())
        parts.push_back("[stderr]\n" + err);
    if (timed_out)
        parts.push_back("[timed out after " + seconds_text(limit_seconds) + "s and was stopped]");
    else if (stopped)
        parts.push_back("[stopped because the bridge shut down]");
    ShellResult result;
    for (std::size_t i = 0; i < parts.size(); ++i)
        result.output += (i ? "\n" : "") + parts[i];
    result.exit_code = exit_code;
    result.ok = exit_code == 0 && !timed_out && !stopped;
    return result;
}

std::string cut_job_output(const std::string& output) {
    return std::string(kv::utf16_prefix(output, kJobOutputUnits));
}

std::variant<DirectProgram, std::string> ssh_command(const std::string& raw_host, const std::string& command,
                                                     const std::vector<std::string>& allowed) {
    const std::string host = trim(raw_host);
    if (std::find(allowed.begin(), allowed.end(), host) == allowed.end())
        return host + " is not in this computer's allowed SSH hosts.";
    return DirectProgram{"ssh",
                         {"-o", "BatchMode=yes", "-o", "ConnectTimeout=15", "-o", "StrictHostKeyChecking=accept-new", "-T",
                          "--", host, command}};
}

namespace {

// One running job. Timer handlers hold it weakly, the readers strongly until their pipe ends.
struct ShellRun {
    explicit ShellRun(asio::any_io_executor ex) : limit(ex), grace(ex), out_done(ex), err_done(ex) {}
    std::unique_ptr<ChildProcess> child;
    asio::steady_timer limit, grace;
    Event out_done, err_done;
    std::string out, err;
    bool out_truncated = false, err_truncated = false;
    bool timed_out = false, stopped = false, killed = false;
    std::size_t cap = kShellStreamCap;
    std::chrono::milliseconds pipe_grace{2000};
};

// SIGKILL to the group; pipes still held open by a process that left it close after the grace.
void kill_tree(const std::shared_ptr<ShellRun>& run) {
    if (run->killed)
        return;
    run->killed = true;
    run->child->signal(SIGKILL);
    run->grace.expires_after(run->pipe_grace);
    run->grace.async_wait([weak = std::weak_ptr<ShellRun>(run)](boost::system::error_code ec) {
        auto r = weak.lock();
        if (!r || ec)
            return;
        r->child->out().close(ec);
        r->child->err().close(ec);
    });
}

asio::awaitable<void> read_stream(std::shared_ptr<ShellRun> run, bool errors) {
    auto& pipe = errors ? run->child->err() : run->child->out();
    std::string& head = errors ? run->err : run->out;
    bool& truncated = errors ? run->err_truncated : run->out_truncated;
    // As large as a full pipe: a flood is drained in as few reads as possible.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        boost::system::error_code ec;
        if (!pipe.is_open())
            break;
        std::size_t n = co_await pipe.async_read_some(asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
        if (n > 0) {
            // Keep the head; the rest is read and dropped, so a flood never blocks the command.
            std::size_t keep = std::min(n, run->cap - head.size());
            head.append(buffer.data(), keep);
            if (keep < n)
                truncated = true;
        }
        if (ec)
            break;
    }
    (errors ? run->err_done : run->out_done).notify();
}

asio::awaitable<ShellResult> run_started(std::shared_ptr<ShellRun> run, double limit_seconds,
                                         std::shared_ptr<StopAll> shutdown) {
    auto ex = co_await asio::this_coro::executor;
    run->limit.expires_after(std::chrono::milliseconds(static_cast<long long>(limit_seconds * 1000)));
    run->limit.async_wait([weak = std::weak_ptr<ShellRun>(run)](boost::system::error_code ec) {
        if (auto r = weak.lock(); r && !ec) {
            r->timed_out = true;
            kill_tree(r);
        }
    });
    int hook = 0;
    if (shutdown) {
        auto stop = [weak = std::weak_ptr<ShellRun>(run)] {
            if (auto r = weak.lock(); r && !r->timed_out) {
                r->stopped = true;
                kill_tree(r);
            }
        };
        if (shutdown->stopping())
            stop();
        else
            hook = shutdown->add(stop);
    }
    asio::co_spawn(ex, read_stream(run, false), asio::detached);
    asio::co_spawn(ex, read_stream(run, true), asio::detached);
    co_await run->out_done.wait();
    co_await run->err_done.wait();
    // The output can close before the command ends; the limit still applies to the command.
    const int status = co_await run->child->wait();
    run->limit.cancel();
    run->grace.cancel();
    if (shutdown && hook)
        shutdown->remove(hook);
    std::optional<int> exit_code;
    if (status >= 0 && !run->child->killed_by_signal())
        exit_code = status;
    co_return shell_result(stream_text(run->out, run->out_truncated), stream_text(run->err, run->err_truncated),
                           exit_code, run->timed_out, limit_seconds, run->stopped);
}

} // namespace

asio::awaitable<ShellResult> run_shell_job(nlohmann::json input, ShellJobOptions options) {
    if (!input.is_object() || !input.contains("command") || !input["command"].is_string() ||
        trim(input["command"].get<std::string>()).empty())
        co_return ShellResult{false, kNoCommand, std::nullopt};
    const double limit_seconds = shell_timeout_seconds(input);

    SpawnRequest spawn;
    spawn.env = std::move(options.env);
    remove_bridge_secrets(spawn.env);
    spawn.cwd = options.cwd;
    spawn.stdio = SpawnRequest::Stdio::NullInput;
    if (options.direct) {
        // posix_spawn says ENOENT for a missing program and a missing folder alike: look first.
        if (!find_in_path(options.direct->program, spawn.env))
            co_return ShellResult{false, options.direct->program + " is not installed on this computer.", std::nullopt};
        spawn.program = options.direct->program;
        spawn.args = options.direct->args;
    } else {
        spawn.program = "/bin/sh";
        spawn.args = {"-c", input["command"].get<std::string>()};
    }

    auto run = std::make_shared<ShellRun>(co_await asio::this_coro::executor);
    run->cap = options.cap;
    run->pipe_grace = options.pipe_grace;
    try {
        run->child = std::make_unique<ChildProcess>(run->limit.get_executor(), spawn);
    } catch (const std::exception&) {
        co_return ShellResult{false, kCouldNotStart, std::nullopt};
    }
    std::optional<ShellResult> result;
    try {
        result = co_await run_started(run, limit_seconds, options.shutdown);
    } catch (const std::exception&) {
        // Nothing in the run is expected to throw; if it does, the job still gets an answer.
        run->child->signal(SIGKILL);
    }
    if (!result)
        co_return ShellResult{false, kCouldNotStart, std::nullopt};
    co_return *result;
}

} // namespace kv::bridge
