#pragma once
// Child processes on the daemon's event loop, started without a shell: posix_spawn with every
// descriptor but 0-2 closed in the child, close-on-exec pipes, its own process group, and the
// exit observed through a pidfd, so a child never inherits the daemon's sockets.
#include "daemon/settings.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kv::bridge {

struct SpawnRequest {
    std::string program; // a path, or a name looked up in the PATH of `env`
    std::vector<std::string> args;
    Env env;
    std::string cwd;
    enum class Stdio { Pipes, NullInput, Inherit, Null };
    // Pipes: all three piped. NullInput: input from /dev/null, output piped. Inherit: the
    // daemon's own. Null: all three on /dev/null.
    Stdio stdio = Stdio::Pipes;
};

// The program's full path through the PATH of `env`, or nothing.
std::optional<std::string> find_in_path(const std::string& program, const Env& env);

class ChildProcess {
public:
    // Throws std::system_error when the program cannot be started.
    ChildProcess(boost::asio::any_io_executor ex, const SpawnRequest& request);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    boost::asio::posix::stream_descriptor& in() { return m_in; }
    boost::asio::posix::stream_descriptor& out() { return m_out; }
    boost::asio::posix::stream_descriptor& err() { return m_err; }
    // True once the child is known to have been ended by a signal (its status is then 128 + it).
    bool killed_by_signal() const { return m_signalled; }

    // Sends `sig` to the child's whole process group.
    void signal(int sig);
    bool exited() const { return m_status.has_value(); }
    pid_t pid() const { return m_pid; }

    // The exit code, or 128 + the signal number when a signal ended it.
    boost::asio::awaitable<int> wait();
    // As wait(), but gives nothing when `limit` passes first.
    boost::asio::awaitable<std::optional<int>> wait_for(std::chrono::milliseconds limit);

private:
    bool reap();
    pid_t m_pid = -1;
    bool m_signalled = false;
    boost::asio::posix::stream_descriptor m_in, m_out, m_err, m_pidfd;
    std::optional<int> m_status;
};

struct ProbeResult {
    bool ok = false; // started and exited with 0
    std::string out;
    std::string err;
};

// Runs a program to its end with standard input closed, capturing its output (64 KiB each at most)
// and killing it when `limit` passes.
// Parameters are taken by value: a coroutine keeps references, not the values behind them.
boost::asio::awaitable<ProbeResult> run_probe(std::string program, std::vector<std::string> args, Env env,
                                              std::chrono::milliseconds limit);

// Reads a pipe to its end, keeping at most `cap` bytes.
boost::asio::awaitable<std::string> read_all(boost::asio::posix::stream_descriptor& pipe, std::size_t cap);

} // namespace kv::bridge
