/*
 * Spawns one child with posix_spawn and drives it from a single poll loop on the calling thread.
 * The loop watches both output pipes, the input pipe, a pidfd for the child's end and the stop
 * signal's eventfd, and calls waitpid at the top of a pass. Output bytes go through a
 * StreamCollector, which feeds the log while the child runs and builds the result text afterwards.
 * A cancel, the time limit or the child's own end sets one give-up time, after which the loop
 * stops waiting for pipes that something still holds open.
 */
#include "workspace/process_runner.h"

#include "device/child_process.h"
#include "workspace/text.h"
#include "kv/utf16.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::bridge::ws {

using Clock = std::chrono::steady_clock;

// Non-blocking, so the write in raise() returns at once even when the counter is full;
// close-on-exec, so a spawned program does not inherit it.
StopSignal::StopSignal() { m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

StopSignal::~StopSignal() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void StopSignal::raise() noexcept {
    // The flag is set before the write, so a thread woken through the descriptor already sees
    // raised() as true. The counter is not read back here, so the descriptor stays readable.
    m_raised.store(true);
    if (m_fd >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_fd, &one, sizeof one);
    }
}

namespace {

// One output stream: a bounded raw tail for the result, and the line splitter for the log.
class StreamCollector {
public:
    StreamCollector(std::string name, const LogSink* log, std::size_t keep, bool head)
        : m_name(std::move(name)), m_log(log), m_keep(keep), m_head(head) {}

    // In tail mode the buffer may grow to 8 * m_keep bytes and is then cut to the last 4 * m_keep,
    // so bytes are not shifted on each read. With the default keep of 49152 that is 393216 cut
    // down to 196608. In head mode bytes past 4 * m_keep + 4 are dropped, but they still reach the
    // log below.
    void add(const char* data, std::size_t n) {
        if (!m_head)
            m_tail.append(data, n);
        else if (m_tail.size() < 4 * m_keep + 4)
            m_tail.append(data, std::min(n, 4 * m_keep + 4 - m_tail.size()));
        // Four bytes per unit at most, so this always holds the last kOutputTail units.
        if (m_tail.size() > 8 * m_keep) {
            std::size_t cut = m_tail.size() - 4 * m_keep;
            // Bytes of the form 10xxxxxx continue a UTF-8 character. Skipping them makes the kept
            // tail begin at a character, not inside one.
            while (cut < m_tail.size() && (static_cast<unsigned char>(m_tail[cut]) & 0xC0) == 0x80)
                ++cut;
            m_tail.erase(0, cut);
        }
        // An empty std::function throws when called, so the sink is tested as well as the pointer.
        if (!m_log || !*m_log)
            return;
        // A line may arrive spread over several reads, so the unfinished rest stays in m_line.
        // "ab\r\ncd" logs "ab" and keeps "cd" for the next call.
        m_line.append(data, n);
        std::size_t start = 0;
        for (;;) {
            auto nl = m_line.find('\n', start);
            if (nl == std::string::npos)
                break;
            std::size_t end = nl;
            if (end > start && m_line[end - 1] == '\r')
                --end;
            emit(std::string_view(m_line).substr(start, end - start));
            start = nl + 1;
        }
        m_line.erase(0, start);
        // An endless line is logged in pieces instead of filling memory.
        if (m_line.size() >= kPartialLine && kv::utf16_length(m_line) >= kPartialLine) {
            // The piece must not end inside a character, so the cut moves back over the last
            // multi-byte character, complete or not. With 4001 bytes ending in C3 A9 the cut
            // becomes 3999, and those two bytes open the next piece.
            std::size_t cut = m_line.size();
            while (cut > 0 && (static_cast<unsigned char>(m_line[cut - 1]) & 0xC0) == 0x80)
                --cut;
            if (cut > 0 && static_cast<unsigned char>(m_line[cut - 1]) >= 0xC0)
                --cut; // a lead byte whose continuation has not arrived yet
            // With nothing but continuation bytes the cut reaches 0. Emitting the whole buffer
            // then makes sure it shrinks.
            if (cut == 0)
                cut = m_line.size();
            emit(std::string_view(m_line).substr(0, cut));
            m_line.erase(0, cut);
        }
    }

    // Logs a last line that had no newline. Must follow the final add(), or the rest of a line
    // would be logged as a line of its own.
    void finish() {
        if (m_log && *m_log && !m_line.empty()) {
            std::string_view rest(m_line);
            if (!rest.empty() && rest.back() == '\r')
                rest.remove_suffix(1);
            emit(rest);
        }
        m_line.clear();
    }

    std::string result() const {
        const std::string text = decode_text(m_tail);
        return m_head ? cut_text(text, m_keep) : tail_text(text, m_keep);
    }

private:
    void emit(std::string_view line) { (*m_log)(m_name, decode_text(line)); }

    std::string m_name;
    // Borrowed from the request, which has to outlive the collector.
    const LogSink* m_log;
    std::size_t m_keep;
    bool m_head;
    std::string m_tail, m_line;
};

// Owns one descriptor; -1 means closed. The poll loop relies on that value, because poll ignores
// entries with a negative descriptor.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// A negative pid addresses the process group, which takes the child's own children along. If no
// such group can be signalled, the child alone is killed.
void kill_tree(pid_t pid) {
    if (::kill(-pid, SIGKILL) != 0)
        ::kill(pid, SIGKILL);
}

} // namespace

ProcessResult run_process(const ProcessRequest& request) {
    ProcessResult result;
    Env env = child_environment(request.env, SpawnRequest::BridgeSettings::Remove);
    std::string program = request.shell ? "/bin/sh" : request.program;
    std::vector<std::string> args = request.shell ? std::vector<std::string>{"-c", request.program} : request.args;
    const std::string shown = request.shell ? "sh" : request.program;
    auto path = find_in_path(program, env);
    int in_fds[2], out_fds[2], err_fds[2];
    if (!path || ::pipe2(in_fds, O_CLOEXEC) != 0) {
        result.err = "Could not start " + shown;
        return result;
    }
    // Each pair gets its owners right after pipe2 succeeds, so a later early return closes what
    // was opened so far.
    Fd in_r(in_fds[0]), in_w(in_fds[1]);
    if (::pipe2(out_fds, O_CLOEXEC) != 0) {
        result.err = "Could not start " + shown;
        return result;
    }
    Fd out_r(out_fds[0]), out_w(out_fds[1]);
    if (::pipe2(err_fds, O_CLOEXEC) != 0) {
        result.err = "Could not start " + shown;
        return result;
    }
    Fd err_r(err_fds[0]), err_w(err_fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (request.input)
        posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
    // File actions run in the order they were added: closing from 3 upwards has to come after the
    // dup2 calls, whose sources are among those descriptors. The directory change happens in the
    // child and leaves the caller's working directory alone.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!request.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, request.cwd.c_str());
    posix_spawnattr_t attr;
    init_child_attributes(attr, true);
    SpawnArrays arrays(program, args, env);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path->c_str(), &actions, &attr, arrays.argv(), arrays.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.err = "Could not start " + shown;
        return result;
    }
    // The parent has to drop its copies of the child's ends. With a write end still open here, the
    // output pipes would not report end of file.
    in_r.reset();
    out_w.reset();
    err_w.reset();
    if (!request.input)
        in_w.reset();
    else
        ::fcntl(in_w.fd, F_SETFL, O_NONBLOCK);
    // Becomes readable when the child ends, which wakes poll at once. If the call fails the value
    // is -1 and the loop looks every 50 ms instead.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    StreamCollector out("stdout", &request.log, request.keep, request.keep_head),
        err("stderr", &request.log, request.keep, false);
    std::size_t written = 0;
    const auto started = Clock::now();
    const auto deadline = started + request.limit;
    std::optional<Clock::time_point> give_up; // pipes are closed then, held or not
    std::optional<int> status;
    bool killed = false;
    // Kills at most once, and not after the child was reaped, since its pid may then belong to
    // another process. The first caller fixes the give-up time; with a limit of 60 s the loop ends
    // about 62 s after the start at the latest.
    auto stop_now = [&](bool cancelled) {
        if (!killed && !status) {
            kill_tree(pid);
            killed = true;
        }
        if (cancelled)
            result.cancelled = true;
        else
            result.timed_out = true;
        if (!give_up)
            give_up = Clock::now() + kPipeGrace;
    };
    // A signal raised before the start has the child killed right after spawning, and the loop
    // still collects it.
    if (request.stop && request.stop->raised())
        stop_now(true);

    char buffer[65536];
    for (;;) {
        if (!status) {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                status = st;
                // Whatever it left behind may hold the pipes: read a little longer, then finish.
                if (!give_up)
                    give_up = Clock::now() + kPipeGrace;
            }
        }
        // Both conditions are needed: a child can close its output and run on, or end while a
        // background process still writes to the pipes.
        if (status && out_r.fd < 0 && err_r.fd < 0)
            break;
        const auto now = Clock::now();
        if (give_up && now >= *give_up)
            break;
        if (!killed && !status && now >= deadline && !result.cancelled) {
            stop_now(false);
            continue;
        }
        std::vector<pollfd> fds;
        fds.push_back({out_r.fd, POLLIN, 0});
        fds.push_back({err_r.fd, POLLIN, 0});
        fds.push_back({in_w.fd, POLLOUT, 0});
        // A pidfd stays readable after the end and the eventfd after a raise. Leaving them in the
        // set once handled would make poll return immediately on each pass.
        fds.push_back({status ? -1 : pidfd.fd, POLLIN, 0});
        fds.push_back({request.stop && !result.cancelled ? request.stop->fd() : -1, POLLIN, 0});
        auto until = give_up ? *give_up : deadline;
        if (!give_up && killed)
            until = now + kPipeGrace;
        // The cast drops fractions, so 0.4 ms left would become 0 and the loop would spin until
        // the deadline. The extra millisecond makes it wake just after it.
        long wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        if (pidfd.fd < 0 && !status)
            wait_ms = std::min<long>(wait_ms, 50); // no pidfd: look at the child now and then
        wait_ms = std::max<long>(0, std::min<long>(wait_ms, 1'000'000));
        int n = ::poll(fds.data(), fds.size(), static_cast<int>(wait_ms));
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0)
            continue;
        // Handled before the pipes; output already waiting there is read in later passes, within
        // the grace period.
        if (fds[4].revents) {
            stop_now(true);
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            Fd& pipe = i == 0 ? out_r : err_r;
            if (pipe.fd < 0 || !fds[i].revents)
                continue;
            // One read per stream and pass, so a busy stream does not starve the other. A hangup
            // without data also lands here: read gives 0 and the pipe is closed.
            ssize_t got = ::read(pipe.fd, buffer, sizeof buffer);
            if (got > 0)
                (i == 0 ? out : err).add(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                pipe.reset();
        }
        if (in_w.fd >= 0 && fds[2].revents) {
            const std::string& text = *request.input;
            // The child closed its standard input. That is no failure of the run; the rest of the
            // input is dropped.
            if (fds[2].revents & (POLLERR | POLLHUP)) {
                in_w.reset();
            } else {
                ssize_t put = ::write(in_w.fd, text.data() + written, text.size() - written);
                if (put > 0)
                    written += static_cast<std::size_t>(put);
                else if (put < 0 && errno != EAGAIN && errno != EINTR)
                    in_w.reset();
                // Closing is what gives the child its end of input. Empty input gets here on the
                // first pass, as 0 >= 0.
                if (written >= text.size())
                    in_w.reset();
            }
        }
    }
    // Reached when the loop gave up or poll failed before the child was reaped. The blocking wait
    // leaves no zombie behind and fills in the status read below.
    if (!status) {
        kill_tree(pid);
        int st = 0;
        ::waitpid(pid, &st, 0);
        status = st;
    }
    out.finish();
    err.finish();
    result.out = out.result();
    result.err = err.result();
    if (WIFEXITED(*status))
        result.code = WEXITSTATUS(*status);
    return result;
}

} // namespace kv::bridge::ws
