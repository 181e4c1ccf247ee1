/*
 * Runs WebKitWebDriver as a child process in a private home folder and has it launch the host,
 * then takes both down again. start_against writes the certificate file and builds the host's
 * arguments, and start does the launching: environment, port, driver, session, then the host's
 * process ids. stop undoes this in order and may be called repeatedly, as the destructor calls it
 * again. Start failures surface as fatal GoogleTest failures or as exceptions, so callers need to
 * check for both.
 */
#include "host_harness.h"
#include "kv/read_file.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace kv::desktop_test {

namespace {

// A free loopback port for the driver, which cannot be told to pick its own.
int free_port()
{
    // The port is left at zero, so the kernel picks a free one on bind and getsockname reads it
    // back. The socket is closed before returning because the driver has to bind that port itself.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The main thread's id equals the process id, hence the repeated number in the path. The kernel
// lists there the children started by that thread. An unreadable file gives an empty list.
std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> pids;
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t pid;
    while (in >> pid)
        pids.push_back(pid);
    return pids;
}

// The test's environment with HOME and the XDG folders moved under `home`. The Downloads folder
// comes from the $HOME fallback since no XDG user folders are configured there.
std::vector<std::string> environment_in(const fs::path& home)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        // The old entries are dropped, not just followed by new ones, because a lookup in an
        // environment with duplicates may return the first. The equals sign in each prefix keeps a
        // variable such as HOMEPAGE from matching.
        if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_CONFIG_HOME=") && !entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("XDG_CACHE_HOME="))
            env.emplace_back(entry);
    }
    // Without XAUTHORITY the X library reads $HOME/.Xauthority: keep the real one, or a display
    // that wants its cookie refuses the host once HOME moves.
    const char* real_home = std::getenv("HOME");
    if (!std::getenv("XAUTHORITY") && real_home && fs::exists(fs::path(real_home) / ".Xauthority"))
        env.push_back("XAUTHORITY=" + (fs::path(real_home) / ".Xauthority").string());
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
    env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    return env;
}

} // namespace

std::string read_text(const fs::path& path)
{ return kv::read_file(path).value_or(std::string()); }

fs::path make_home(std::string_view prefix, std::initializer_list<const char*> folders)
{
    // mkdtemp writes the generated name over the X characters, so it needs this modifiable copy.
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return {};
    fs::path home = pattern;
    for (const char* folder : folders)
        fs::create_directories(home / folder);
    return home;
}

void stop_child(pid_t pid)
{
    // Also covers a driver that was never started, held as -1: kill with -1 would signal every
    // process the user is allowed to signal.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    // Blocks until the killed child is collected, so that it does not stay behind as a zombie.
    waitpid(pid, nullptr, 0);
}

DriverSession::~DriverSession()
{
    stop();
}

void DriverSession::start_against(const fs::path& home, const std::string& host, const std::string& origin,
    const std::string& ca_pem, const nlohmann::json& extra_args)
{
    // The stream is a temporary in its own block, so the file is flushed and closed before the
    // host is started and reads it.
    const fs::path ca = home / "ca.pem";
    { std::ofstream(ca) << ca_pem; }
    nlohmann::json args = nlohmann::json::array({ "--kv-test-automation" });
    for (const auto& arg : extra_args)
        args.push_back(arg);
    args.push_back("--kv-test-origin=" + origin);
    args.push_back("--kv-test-ca=" + ca.string());
    start(home, host, args);
}

void DriverSession::start(const fs::path& home, const std::string& host, const nlohmann::json& host_args)
{
    std::vector<std::string> env = environment_in(home);
    // These pointers refer to the strings in env, so env must not change or go out of scope before
    // the spawn.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int port = free_port();
    std::string port_arg = "--port=" + std::to_string(port);
    char driver[] = "/usr/bin/WebKitWebDriver";
    char* argv[] = { driver, port_arg.data(), nullptr };
    ASSERT_EQ(posix_spawn(&m_driver, driver, nullptr, nullptr, argv, envp.data()), 0);

    m_client = std::make_unique<WebDriverClient>("http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(m_client->wait_ready(std::chrono::seconds(20)));
    m_client->start_session(host, host_args);
    // Has to be read while the driver runs: once it exits, its children get another parent and can
    // no longer be found through it.
    m_hosts = children_of(m_driver);
}

void DriverSession::stop()
{
    if (m_client) {
        // The driver or host may already be gone, and stop also runs from the destructor, where an
        // escaping exception would end the test program.
        try {
            m_client->end_session();
        } catch (...) {
        }
        m_client.reset();
    }
    stop_child(m_driver);
    m_driver = -1;
    // The hosts are the driver's children, not ours, so they can be signalled here but not waited
    // for.
    for (pid_t host : m_hosts)
        kill(host, SIGTERM); // no-op when the driver already ended it
    m_hosts.clear();
}

} // namespace kv::desktop_test
