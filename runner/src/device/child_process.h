#pragma once
// Child processes on the daemon's event loop, started without a shell: posix_spawn with every
// descriptor but 0-2 closed in the child, close-on-exec pipes, its own process group, and the
// exit observed through a pidfd, so a child never inherits the daemon's sockets. Every child the
// bridge starts goes through here, and here its environment loses the bridge's own settings.
#include "daemon/settings.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <spawn.h>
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
    // The bridge's token never reaches a child. Its service address and configuration path reach
    // only a child that may act for the bridge (Keep); tools, probes and the browser need neither.
    enum class BridgeSettings { Remove, Keep };
    BridgeSettings bridge_settings = BridgeSettings::Remove;
};

// The environment a child gets: `env` without KESTRELVANE_TOKEN, and without KESTRELVANE_API_URL
// and KESTRELVANE_BRIDGE_CONFIG unless `settings` is Keep.
Env child_environment(Env env, SpawnRequest::BridgeSettings settings);

// The program's full path through the PATH of `env`, or nothing.
std::optional<std::string> find_in_path(const std::string& program, const Env& env);

// The signals a child starts with: SIGPIPE, SIGTERM and SIGINT back at their defaults (the daemon
// ignores SIGPIPE; its children should not) and none blocked; with `own_group`, a process group
// of its own, so a kill reaches everything it started. `attr` is initialised here.
void init_child_attributes(posix_spawnattr_t& attr, bool own_group);

// The argument and environment arrays posix_spawn takes, over strings this object owns.
class SpawnArrays {
public:
    SpawnArrays(const std::string& program, const std::vector<std::string>& args, const Env& env);
    SpawnArrays(const SpawnArrays&) = delete;
    SpawnArrays& operator=(const SpawnArrays&) = delete;
    char* const* argv() { return m_argv.data(); }
    char* const* envp() { return m_envp.data(); }

private:
    std::vector<std::string> m_arg_text, m_env_text;
    std::vector<char*> m_argv, m_envp;
};

// How long a child's output is still read after the child itself has ended, for what it printed
// last; a process it left behind holding the pipes cannot stretch the wait beyond this.
inline constexpr std::chrono::milliseconds kOutputDrain{500};
// After that, what is left in a pipe is read without waiting, up to this much (more than a pipe
// holds, so nothing the child wrote before it ended is lost).
inline constexpr std::size_t kDrainBytes = 1024 * 1024;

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
    // As exited(), but also notices an exit that nobody has waited for yet.
    bool exited_now() { return reap(); }
    pid_t pid() const { return m_pid; }

    // The exit code, or 128 + the signal number when a signal ended it.
    boost::asio::awaitable<int> wait();
    // As wait(), but gives nothing when `limit` passes first.
    boost::asio::awaitable<std::optional<int>> wait_for(std::chrono::milliseconds limit);

    // Output reading that does not depend on the pipes closing: a process the child started can
    // keep them open long after the child itself has ended (`setsid sleep 40 &`). Once the child
    // has exited and `drain` has passed, a waiting read ends and later reads take only what is
    // already in the pipe (at most kDrainBytes more), then report the end of the output.
    static void watch_exit(std::shared_ptr<ChildProcess> child, std::chrono::milliseconds drain = kOutputDrain);
    // One read of out() or err(), under the rule above (without watch_exit, an ordinary read).
    boost::asio::awaitable<std::size_t> read_output(boost::asio::posix::stream_descriptor& pipe,
                                                    boost::asio::mutable_buffer buffer, boost::system::error_code& ec);
    // Reads out() or err() to the end of the output, keeping at most `cap` bytes.
    boost::asio::awaitable<std::string> read_all(boost::asio::posix::stream_descriptor& pipe, std::size_t cap);
    // Ends the exit watch and closes the three pipes: reads and writes still waiting end at once.
    void close_pipes();

private:
    bool reap();
    std::size_t read_left(boost::asio::posix::stream_descriptor& pipe, boost::asio::mutable_buffer buffer,
                          boost::system::error_code& ec);
    pid_t m_pid = -1;
    bool m_signalled = false;
    boost::asio::posix::stream_descriptor m_in, m_out, m_err, m_pidfd;
    boost::asio::steady_timer m_drain_timer;
    std::optional<int> m_status;
    bool m_drained = false; // the child has ended and the drain time has passed
    bool m_closed = false;
    std::size_t m_left_read_out = 0, m_left_read_err = 0; // read after the drain time
};

struct ProbeResult {
    bool ok = false; // started and exited with 0
    std::string out;
    std::string err;
};

// Runs a program to its end with standard input closed, capturing its output (64 KiB each at most)
// and killing it when `limit` passes. It is ok when it exited with 0 before the limit, whatever a
// process it left behind does with the pipes.
// Parameters are taken by value: a coroutine keeps references, not the values behind them.
boost::asio::awaitable<ProbeResult> run_probe(std::string program, std::vector<std::string> args, Env env,
                                              std::chrono::milliseconds limit);

} // namespace kv::bridge
