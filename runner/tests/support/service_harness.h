/*
 * Runs the service binary as a child process and gives tests blocking calls to it.
 * Service::start() spawns the binary and learns its address from the output file; Client takes
 * that origin and runs one request per call on a short-lived event loop. Capture collects log
 * lines from whichever thread writes them, and eventually() polls a condition such as
 * Capture::has() until it holds or time runs out.
 */
#pragma once
// What the bridge's service tests and benchmarks share: the development service as a child
// process, blocking calls to it, captured log lines and a polling wait.
#include "daemon/api_client.h"
#include "daemon/logger.h"
#include "scratch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace kv::bridge::testing {

namespace asio = boost::asio;
using nlohmann::json;
using namespace std::chrono_literals;

inline std::string temp_dir() { return make_temp_dir("bridge-it-"); }

// The development service as a child process.
class Service {
public:
    Service(std::string binary, std::string data, std::vector<std::string> extra_env = {})
        : m_binary(std::move(binary)), m_data(std::move(data)), m_env(std::move(extra_env)) {}
    ~Service() { stop(); }

    void start(int port = 0) {
        std::string out = m_data + "/service.out";
        std::string port_text = std::to_string(port);
        // The argument and environment strings are complete before pointers to them are taken,
        // since growing a vector afterwards would leave those pointers dangling.
        std::vector<std::string> args{m_binary, "--data", m_data, "--port", port_text, "--no-seed"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The extra settings go before the inherited ones, so a lookup that takes the first match,
        // as getenv() commonly does, sees the test's value.
        std::vector<std::string> env_text(m_env);
        for (char** e = environ; *e; ++e)
            env_text.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Truncating matters on a restart: the previous run's address line would otherwise be read
        // as the new one. Only standard output is redirected.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, m_binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            throw std::runtime_error("could not start " + m_binary);
        posix_spawn_file_actions_destroy(&actions);
        // Up to 800 tries 25 ms apart, about 20 s in all. The loop runs only while m_origin is
        // empty.
        for (int i = 0; i < 800 && m_origin.empty(); ++i) {
            std::ifstream in(out);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            // The newline is required so that a half-written address is not taken. For "listening
            // h:8080\n" the match is at 0 and the newline at 16, so 16 - 0 - 10 = 6 characters
            // remain: "h:8080".
            auto at = text.find("listening ");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                m_origin = text.substr(at + 10, text.find('\n', at) - at - 10);
            else
                std::this_thread::sleep_for(25ms);
        }
        if (m_origin.empty())
            throw std::runtime_error("the service did not start");
    }
    // Blocks until the child has exited and been reaped. Resetting the pid makes a second call,
    // such as the destructor's, do nothing.
    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    // Keeps the port, so clients holding the old origin can reach the new process. The port is
    // read before the origin is cleared, and clearing is needed for start() to wait for the new
    // address.
    void restart() {
        int port = std::stoi(m_origin.substr(m_origin.rfind(':') + 1));
        stop();
        m_origin.clear();
        start(port);
    }
    const std::string& origin() const { return m_origin; }
    std::string ca() const { return m_data + "/ca.pem"; }

private:
    std::string m_binary;
    std::string m_data;
    std::vector<std::string> m_env;
    pid_t m_pid = -1;
    std::string m_origin;
};

// Blocking calls to the service, for the test's side (the owner in the app, or a bridge).
class Client {
public:
    Client(std::string origin, std::string token) : m_api(make_client_tls(), std::move(origin), std::move(token)) {}
    // The loop returns once the request has finished, so get() does not wait; it rethrows whatever
    // the coroutine threw.
    json call(const std::string& method, const std::string& path, std::optional<json> body = std::nullopt,
              Auth auth = Auth::Bearer) {
        asio::io_context io;
        auto f = asio::co_spawn(io, m_api.request(method, path, std::move(body), auth, 20s), asio::use_future);
        io.run();
        return f.get();
    }
    ApiClient& api() { return m_api; }

private:
    ApiClient m_api;
};

// Lines the daemon prints, for assertions.
class Capture {
public:
    // Both of the logger's outputs feed the same list. The lambda holds `this`, so the Capture
    // must outlive every logger made from it, and the lock lets a daemon thread write while the
    // test reads.
    Logger logger() {
        auto add = [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        };
        return {add, add};
    }
    bool has(const std::string& part) {
        std::lock_guard lock(m_mutex);
        for (const auto& l : m_lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Counts lines, not occurrences: a line containing `part` twice adds one.
    int count(const std::string& part) {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const auto& l : m_lines)
            n += l.find(part) != std::string::npos;
        return n;
    }
    std::string all() {
        std::lock_guard lock(m_mutex);
        std::string s;
        for (const auto& l : m_lines)
            s += l + "\n";
        return s;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Checks about every 20 ms and once more after the deadline, so the condition runs at least once
// even with a zero limit. It is called repeatedly on the caller's thread, so it should bear
// repetition, and a slow call can overrun the limit.
template <typename F> inline bool eventually(F&& condition, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}


} // namespace kv::bridge::testing
