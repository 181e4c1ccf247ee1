// Self-update end to end: the real host, started from a bundle in a temporary Applications
// folder, polled through `desktop_update` from its page under WebDriver, against the development
// service's update feed with a release published by tools/minisign-test.

#include "host_harness.h"
#include "service.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "kv/base64.h"

extern char** environ;

namespace fs = std::filesystem;
using kv::desktop_test::read_text;
using kv::desktop_test::WebDriverClient;
using nlohmann::json;

namespace {

constexpr const char* test_page = "kestrelvane://localhost/test/index.html";

// Runs the signing tool and waits; true on exit status 0.
bool run_tool(std::vector<std::string> args)
{
    args.insert(args.begin(), KV_MINISIGN_TOOL);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, KV_MINISIGN_TOOL, nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class HostUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home = kv::desktop_test::make_home("kv-desktop-update", { ".config" });
        ASSERT_FALSE(m_home.empty());
        m_bundle = m_home / "Applications" / "Kestrelvane.app";
        fs::create_directories(m_bundle / "Contents" / "MacOS");
        fs::copy_file(KV_TEST_HOST, m_bundle / "Contents/MacOS/Kestrelvane");
        std::ofstream(m_bundle / "Contents/Info.plist") << "version " KV_APP_VERSION;

        ASSERT_TRUE(run_tool({ "keygen", (m_home / "test.key").string(), (m_home / "test.pub").string() }));
        m_public_key = kv::base64_encode(read_text(m_home / "test.pub"));

        kv::service::Config config;
        config.data_dir = m_home / "service";
        config.port = 0;
        config.seed = false;
        config.threads = 2;
        m_service = std::make_unique<kv::service::Service>(config);
        m_service->start();
    }

    // Starts the driver and, through it, the host from inside the bundle. The schedule's first
    // check runs after `first_check`: an hour by default, so that only the page starts checks
    // however slowly the window comes up.
    void start_host(std::chrono::milliseconds first_check = std::chrono::hours(1))
    {
        ASSERT_NO_FATAL_FAILURE(m_host.start(m_home, (m_bundle / "Contents/MacOS/Kestrelvane").string(),
            json::array({ "--kv-test-automation", "--kv-test-origin=" + m_service->config().origin,
                "--kv-test-ca=" + (m_home / "service" / "ca.pem").string(), "--kv-test-update-key=" + m_public_key,
                "--kv-test-first-check-ms=" + std::to_string(first_check.count()) })));
        m_webdriver = m_host.client();
        m_webdriver->navigate(test_page);
        ASSERT_EQ(m_webdriver->current_url(), test_page);
    }

    void TearDown() override
    {
        m_host.stop();
        m_service.reset();
        std::error_code error;
        fs::remove_all(m_home, error);
    }

    // Publishes a release whose bundle carries `size` random bytes, so the download phase lasts
    // long enough for the page to see it.
    void publish(const std::string& version, std::size_t size)
    {
        fs::path release = m_home / ("release-" + version);
        fs::create_directories(release / "Contents/MacOS");
        std::ofstream(release / "Contents/MacOS/Kestrelvane") << "#!/bin/sh\necho " << version << "\n";
        fs::permissions(release / "Contents/MacOS/Kestrelvane", fs::perms(0755));
        std::ofstream(release / "Contents/Info.plist") << "version " << version;
        std::string filler(size, '\0');
        std::mt19937_64 random(7);
        for (auto& c : filler)
            c = static_cast<char>(random());
        std::ofstream(release / "Contents/Resources.bin", std::ios::binary) << filler;
        ASSERT_TRUE(run_tool({ "publish", (m_home / "test.key").string(), release.string(),
            (m_home / "service").string(), version, m_service->config().origin }));
    }

    // Polls from the page: once without checking, then asks for a check and polls until the
    // check ends. Returns the distinct states in the order seen and the last answer.
    json poll_update()
    {
        return m_webdriver->execute_async(R"(
            const done = arguments[arguments.length - 1];
            const invoke = window.__kestrelvaneInvoke;
            const seen = [];
            const note = (answer) => { if (seen[seen.length - 1] !== answer.state) seen.push(answer.state); return answer; };
            (async () => {
                const first = note(await invoke('desktop_update', { check: false }));
                let last = note(await invoke('desktop_update', { check: true }));
                const started = Date.now();
                while ((last.state === 'checking' || last.state === 'downloading') && Date.now() - started < 25000)
                    last = note(await invoke('desktop_update', { check: false }));
                done({ seen, first, last });
            })().catch((e) => done({ error: String(e && e.message || e) }));)");
    }

    fs::path m_home;
    fs::path m_bundle;
    std::string m_public_key;
    std::unique_ptr<kv::service::Service> m_service;
    kv::desktop_test::DriverSession m_host;
    WebDriverClient* m_webdriver = nullptr;
};

TEST_F(HostUpdate, InstallsANewerReleaseFromTheFeed)
{
    publish("99.0.0", 24 * 1024 * 1024);
    start_host();
    auto result = poll_update();
    ASSERT_FALSE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["seen"], json::array({ "idle", "checking", "downloading", "ready" })) << result.dump();
    EXPECT_EQ(result["last"]["nextVersion"], "99.0.0");
    // The running version is still the old one until the application is reopened.
    EXPECT_EQ(result["last"]["version"], KV_APP_VERSION);
    EXPECT_EQ(read_text(m_bundle / "Contents/Info.plist"), "version 99.0.0");
    EXPECT_EQ(read_text(m_bundle / "Contents/MacOS/Kestrelvane"), "#!/bin/sh\necho 99.0.0\n");
    EXPECT_EQ(fs::file_size(m_bundle / "Contents/Resources.bin"), 24u * 1024 * 1024);
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(m_home / "Applications"))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string> { "Kestrelvane.app" });
}

TEST_F(HostUpdate, SameVersionReportsCurrent)
{
    publish(KV_APP_VERSION, 1024);
    start_host();
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto result = poll_update();
    ASSERT_FALSE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["seen"].front(), "idle");
    EXPECT_EQ(result["seen"].back(), "current") << result.dump();
    ASSERT_TRUE(result["last"]["checkedAt"].is_number()) << result.dump();
    EXPECT_GE(result["last"]["checkedAt"].get<std::int64_t>(), before);
    EXPECT_FALSE(result["last"].contains("nextVersion"));
    EXPECT_EQ(read_text(m_bundle / "Contents/Info.plist"), "version " KV_APP_VERSION);
}

TEST_F(HostUpdate, TheScheduleRunsTheFirstCheckByItself)
{
    publish(KV_APP_VERSION, 1024);
    ASSERT_NO_FATAL_FAILURE(start_host(std::chrono::milliseconds(200)));
    // Only polled, never asked: the schedule's own check ends the idle phase, long before the
    // 10 seconds it would wait without the setting.
    auto result = m_webdriver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const started = Date.now();
        const poll = () => window.__kestrelvaneInvoke('desktop_update', { check: false }).then((answer) => {
            if (answer.state === 'current' || Date.now() - started > 8000)
                done(answer);
            else
                setTimeout(poll, 50);
        }, (e) => done({ error: String(e && e.message || e) }));
        poll();)");
    EXPECT_EQ(result["state"], "current") << result.dump();
    EXPECT_TRUE(result["checkedAt"].is_number()) << result.dump();
}

} // namespace
