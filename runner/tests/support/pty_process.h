#pragma once
// A program run on a pseudo-terminal (so it sees a terminal on standard input) or on plain pipes,
// with its output collected and answers typed in; for the tests of interactive commands.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kv::bridge::testing {

class TerminalProcess {
  public:
    // `terminal`: standard input, output and error on a pseudo-terminal; else input from
    // /dev/null and output on a pipe.
    TerminalProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::string& cwd, bool terminal) {
        std::vector<std::string> argv_text{program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<std::string> env_text;
        for (const auto& [k, v] : env)
            env_text.push_back(k + "=" + v);
        int pipe_fds[2] = {-1, -1};
        if (terminal) {
            struct winsize ws {
                24, 200, 0, 0
            };
            m_pid = ::forkpty(&m_fd, nullptr, nullptr, &ws);
        } else {
            if (::pipe(pipe_fds) != 0)
                throw std::runtime_error("pipe");
            m_pid = ::fork();
        }
        if (m_pid < 0)
            throw std::runtime_error("fork");
        if (m_pid == 0) {
            if (!terminal) {
                int null = ::open("/dev/null", O_RDONLY);
                ::dup2(null, 0);
                ::dup2(pipe_fds[1], 1);
                ::dup2(pipe_fds[1], 2);
            }
            if (::chdir(cwd.c_str()) != 0)
                ::_exit(126);
            std::vector<char*> argv, envp;
            for (auto& a : argv_text)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            for (auto& e : env_text)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        if (!terminal) {
            ::close(pipe_fds[1]);
            m_fd = pipe_fds[0];
        }
    }
    ~TerminalProcess() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Reads until `text` has appeared after what earlier waits consumed; false at the limit or
    // the end of the output.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            auto at = m_output.find(text, m_seen);
            if (at != std::string::npos) {
                m_seen = at + text.size();
                return true;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(left))
                return false;
        }
    }
    void type(const std::string& line) {
        std::string text = line + "\r";
        if (::write(m_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("write");
    }
    // Reads to the end of the output and gives the exit code (-1 when it did not end in time).
    int finish(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(left))
                break;
        }
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return *m_status;
            }
            ::usleep(10'000);
        }
        return -1;
    }
    const std::string& output() const { return m_output; }

  private:
    bool read_some(std::chrono::milliseconds limit) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
            return false;
        char buf[4096];
        ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0)
            return false; // EIO on a terminal once the program has ended
        m_output.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_output;
    std::size_t m_seen = 0;
    std::optional<int> m_status;
};

} // namespace kv::bridge::testing
