#include "device/child_process.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace kv::bridge {

namespace asio = boost::asio;
using asio::use_awaitable;

Env child_environment(Env env, SpawnRequest::BridgeSettings settings) {
    env.erase("KESTRELVANE_TOKEN");
    if (settings == SpawnRequest::BridgeSettings::Remove) {
        env.erase("KESTRELVANE_API_URL");
        env.erase("KESTRELVANE_BRIDGE_CONFIG");
    }
    return env;
}

std::optional<std::string> find_in_path(const std::string& program, const Env& env) {
    auto runnable = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (program.empty())
        return std::nullopt;
    if (program.find('/') != std::string::npos)
        return runnable(program) ? std::optional<std::string>(program) : std::nullopt;
    std::string path = env_value(env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(':', start);
        std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty()) {
            std::string candidate = folder + "/" + program;
            if (runnable(candidate))
                return candidate;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::nullopt;
}

namespace {

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
    int take_read() { return std::exchange(read, -1); }
    int take_write() { return std::exchange(write, -1); }
};

} // namespace

void init_child_attributes(posix_spawnattr_t& attr, bool own_group) {
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_group) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);
}

SpawnArrays::SpawnArrays(const std::string& program, const std::vector<std::string>& args, const Env& env) {
    m_arg_text.reserve(args.size() + 1);
    m_arg_text.push_back(program);
    m_arg_text.insert(m_arg_text.end(), args.begin(), args.end());
    m_env_text.reserve(env.size());
    for (const auto& [k, v] : env)
        m_env_text.push_back(k + "=" + v);
    for (auto& a : m_arg_text)
        m_argv.push_back(a.data());
    m_argv.push_back(nullptr);
    for (auto& e : m_env_text)
        m_envp.push_back(e.data());
    m_envp.push_back(nullptr);
}

ChildProcess::ChildProcess(asio::any_io_executor ex, const SpawnRequest& request)
    : m_in(ex), m_out(ex), m_err(ex), m_pidfd(ex), m_drain_timer(ex) {
    const Env env = child_environment(request.env, request.bridge_settings);
    auto path = find_in_path(request.program, env);
    if (!path)
        throw std::system_error(ENOENT, std::generic_category(), "spawn " + request.program);
    Pipe in, out, err;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    using Stdio = SpawnRequest::Stdio;
    const Stdio mode = request.stdio;
    if (mode == Stdio::Pipes)
        posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    else if (mode != Stdio::Inherit)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (mode == Stdio::Pipes || mode == Stdio::NullInput) {
        posix_spawn_file_actions_adddup2(&actions, out.write, 1);
        posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    } else if (mode == Stdio::Null) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Everything else closes in the child, whatever flags the daemon's libraries left on them.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!request.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, request.cwd.c_str());

    posix_spawnattr_t attr;
    init_child_attributes(attr, mode != Stdio::Inherit);
    SpawnArrays arrays(request.program, request.args, env);

    int rc = posix_spawn(&m_pid, path->c_str(), &actions, &attr, arrays.argv(), arrays.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "spawn " + request.program);

    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    if (pidfd < 0) {
        int e = errno;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_status = -1;
        throw std::system_error(e, std::generic_category(), "pidfd_open");
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    m_pidfd.assign(pidfd);
    if (mode == Stdio::Pipes)
        m_in.assign(in.take_write());
    if (mode == Stdio::Pipes || mode == Stdio::NullInput) {
        m_out.assign(out.take_read());
        m_err.assign(err.take_read());
    }
}

ChildProcess::~ChildProcess() {
    if (!m_status && m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0); // SIGKILL cannot be ignored: this returns at once
    }
}

void ChildProcess::signal(int sig) {
    if (m_pid <= 0)
        return;
    // After the leader is reaped, its group id stays reserved while any member lives, so the
    // group kill still reaches only what this child started.
    ::kill(-m_pid, sig);
    if (!m_status)
        ::kill(m_pid, sig);
}

bool ChildProcess::reap() {
    if (m_status)
        return true;
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        m_signalled = WIFSIGNALED(status);
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        m_status = -1;
        return true;
    }
    return false;
}

asio::awaitable<int> ChildProcess::wait() {
    while (!reap()) {
        boost::system::error_code ec;
        co_await m_pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                    asio::redirect_error(use_awaitable, ec));
        if (ec && ec != asio::error::operation_aborted)
            break;
    }
    co_return m_status.value_or(-1);
}

asio::awaitable<std::optional<int>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    if (reap())
        co_return *m_status;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    bool fired = false;
    timer.async_wait([this, &fired](boost::system::error_code ec) {
        if (!ec) {
            fired = true;
            m_pidfd.cancel();
        }
    });
    while (!reap() && !fired) {
        boost::system::error_code ec;
        co_await m_pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                    asio::redirect_error(use_awaitable, ec));
    }
    timer.cancel();
    // The timer's handler may still be queued; let it run before `fired` goes away.
    co_await asio::post(co_await asio::this_coro::executor, use_awaitable);
    if (m_status)
        co_return *m_status;
    co_return std::nullopt;
}

void ChildProcess::watch_exit(std::shared_ptr<ChildProcess> child, std::chrono::milliseconds drain) {
    auto ex = child->m_pidfd.get_executor();
    asio::co_spawn(
        ex,
        [child = std::move(child), drain]() -> asio::awaitable<void> {
            co_await child->wait();
            if (child->m_closed)
                co_return;
            child->m_drain_timer.expires_after(drain);
            boost::system::error_code ec;
            co_await child->m_drain_timer.async_wait(asio::redirect_error(use_awaitable, ec));
            if (child->m_closed)
                co_return;
            child->m_drained = true;
            // Reads still waiting find the pipe empty; they end now instead of when it closes.
            child->m_out.cancel(ec);
            child->m_err.cancel(ec);
        },
        asio::detached);
}

std::size_t ChildProcess::read_left(asio::posix::stream_descriptor& pipe, asio::mutable_buffer buffer,
                                    boost::system::error_code& ec) {
    std::size_t& used = &pipe == &m_out ? m_left_read_out : m_left_read_err;
    if (!pipe.is_open() || used >= kDrainBytes) {
        ec = asio::error::eof;
        return 0;
    }
    pipe.non_blocking(true, ec);
    if (ec)
        return 0;
    std::size_t n = pipe.read_some(asio::buffer(buffer.data(), std::min(buffer.size(), kDrainBytes - used)), ec);
    used += n;
    if (ec == asio::error::would_block || ec == asio::error::try_again)
        ec = asio::error::eof; // empty now: what the child wrote has all been read
    return n;
}

asio::awaitable<std::size_t> ChildProcess::read_output(asio::posix::stream_descriptor& pipe, asio::mutable_buffer buffer,
                                                       boost::system::error_code& ec) {
    if (m_drained)
        co_return read_left(pipe, buffer, ec);
    std::size_t n = co_await pipe.async_read_some(buffer, asio::redirect_error(use_awaitable, ec));
    if (n == 0 && ec == asio::error::operation_aborted && m_drained && !m_closed)
        co_return read_left(pipe, buffer, ec); // woken by the end of the drain time
    co_return n;
}

asio::awaitable<std::string> ChildProcess::read_all(asio::posix::stream_descriptor& pipe, std::size_t cap) {
    std::string out;
    char buffer[16384];
    for (;;) {
        boost::system::error_code ec;
        std::size_t n = co_await read_output(pipe, asio::buffer(buffer), ec);
        if (n > 0 && out.size() < cap)
            out.append(buffer, std::min(n, cap - out.size()));
        if (ec)
            break;
    }
    co_return out;
}

void ChildProcess::close_pipes() {
    m_closed = true;
    m_drain_timer.cancel();
    boost::system::error_code ec;
    m_in.close(ec);
    m_out.close(ec);
    m_err.close(ec);
}

asio::awaitable<ProbeResult> run_probe(std::string program, std::vector<std::string> args, Env env,
                                       std::chrono::milliseconds limit) {
    ProbeResult result;
    auto ex = co_await asio::this_coro::executor;
    // A tool that is not installed is the usual case for most probes: answered without a throw,
    // which would page in unwinding tables the idle daemon otherwise never reads.
    if (!find_in_path(program, env))
        co_return result;
    std::shared_ptr<ChildProcess> child;
    try {
        child = std::make_shared<ChildProcess>(ex, SpawnRequest{program, std::move(args), env, {}, SpawnRequest::Stdio::NullInput});
    } catch (const std::exception&) {
        co_return result;
    }
    ChildProcess::watch_exit(child);
    asio::steady_timer timer(ex, limit);
    bool timed_out = false;
    timer.async_wait([&](boost::system::error_code ec) {
        // A child that ended in time is not late because of what it left behind.
        if (!ec && !child->exited_now()) {
            timed_out = true;
            child->signal(SIGKILL);
        }
    });
    // Output is read side by side so neither pipe can fill up and stall the probe.
    std::string err;
    bool err_done = false;
    asio::steady_timer err_signal(ex, std::chrono::steady_clock::time_point::max());
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
            err = co_await child->read_all(child->err(), 64 * 1024);
            err_done = true;
            err_signal.cancel();
        },
        asio::detached);
    result.out = co_await child->read_all(child->out(), 64 * 1024);
    if (!err_done) {
        boost::system::error_code ec;
        co_await err_signal.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    int status = co_await child->wait();
    timer.cancel();
    co_await asio::post(ex, use_awaitable);
    child->close_pipes();
    result.err = std::move(err);
    result.ok = !timed_out && status == 0;
    co_return result;
}

} // namespace kv::bridge
