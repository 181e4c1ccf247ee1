#pragma once
// What the window tests share: a private home folder, WebKitWebDriver started in it and the
// host it starts through a session, and stopping all of them again.

#include "webdriver_client.h"

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::desktop_test {

std::string read_text(const std::filesystem::path&);

// A new folder under the temporary directory, named <prefix>-XXXXXX, with these subfolders.
// Empty on failure.
std::filesystem::path make_home(std::string_view prefix, std::initializer_list<const char*> folders);

// Ends a child with SIGTERM, and with SIGKILL when it has not gone after five seconds.
void stop_child(pid_t);

// WebKitWebDriver on a free loopback port and, through one session, the host. Both see `home`
// as their home and XDG folders, so the page's web store starts empty. Stopping ends the
// session, the driver and the host, in that order.
class DriverSession {
public:
    DriverSession() = default;
    ~DriverSession();
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;

    // Fails the running test (fatally) when the driver does not start or get ready; throws
    // when the session cannot start. `client()` is set once the session runs.
    void start(const std::filesystem::path& home, const std::string& host, const nlohmann::json& host_args);
    // Starts the host with automation on against a local server: its origin, and its certificate
    // authority (kept as home/ca.pem) trusted. `extra_args` go first.
    void start_against(const std::filesystem::path& home, const std::string& host, const std::string& origin,
        const std::string& ca_pem, const nlohmann::json& extra_args = nlohmann::json::array());
    void stop();

    WebDriverClient* client() const { return m_client.get(); }

private:
    pid_t m_driver = -1;
    std::vector<pid_t> m_hosts;
    std::unique_ptr<WebDriverClient> m_client;
};

} // namespace kv::desktop_test
