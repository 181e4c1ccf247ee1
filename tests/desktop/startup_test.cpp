// Start-up failures of the real host executable (the test build): the fatal texts and status.

#include "main/setup.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
    int status = -1;
    std::string stderr_text;
};

// Runs the test host with `args` and without a display, collecting its standard error.
Outcome run_host(const std::vector<std::string>& args)
{
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
            env.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text { KV_TEST_HOST };
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, KV_TEST_HOST, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    Outcome outcome;
    std::array<char, 4096> buffer;
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer.data(), buffer.size())) > 0)
        outcome.stderr_text.append(buffer.data(), static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(HostStartup, FailuresEndWithTheirMessageAndStatus101)
{
    // The context refuses a service origin that is not https: an error line, status 101.
    auto context = run_host({ "--kv-test-origin=http://localhost:1" });
    EXPECT_EQ(context.status, 101);
    EXPECT_EQ(context.stderr_text, "error: the service origin must be an https origin\n");

    // No display: the application cannot be built.
    auto no_display = run_host({ "--kv-test-origin=https://localhost:1" });
    EXPECT_EQ(no_display.status, 101);
    EXPECT_NE(no_display.stderr_text.find("Could not start Kestrelvane\n"), std::string::npos) << no_display.stderr_text;
    EXPECT_NE(no_display.stderr_text.find("Could not start Kestrelvane\nerror: cannot open the display"), std::string::npos) << no_display.stderr_text;
}

// A configuration without a window: the setup hook refuses it once the application runs, and
// start-up ends with the fatal message and the reason (needs the display).
TEST(HostStartup, AConfigurationWithoutAWindowCannotStart)
{
    kv::host::HostSettings settings;
    settings.service_origin = "https://localhost:1";
    settings.identifier = "app.kestrelvane.desktop";
    settings.version = "1.0.0";
    settings.test_client = true;
    auto context = kv::host::build_app_context(settings, kv::embed::embedded_assets());
    ASSERT_TRUE(context.ok());
    ASSERT_EQ(context.value().windows.size(), 1u);
    context.value().windows.clear();

    // The process already has threads: the child runs the test again rather than a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char program[] = "kestrelvane-desktop-test";
    char* argv[] = { program, nullptr };
    EXPECT_EXIT(kv::host::run_host(settings, std::move(context.value()), 1, argv), ::testing::ExitedWithCode(101),
        "Could not start Kestrelvane\nerror: the configuration names no window\n");
}

} // namespace
