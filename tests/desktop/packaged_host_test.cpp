// The host built as it is packaged for Linux distributions: the same window and sign-in, and
// `desktop_update` answers "unsupported" without a single request, checked or not, because
// the package manager updates it.

#include "host_harness.h"
#include "test_https_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using kv::host::test::RecordedRequest;
using kv::host::test::ScriptedResponse;
using kv::host::test::TestHttpsServer;
using nlohmann::json;

TEST(PackagedHost, ShowsTheSignInAndLeavesUpdatesToThePackageManager)
{
    if (!KV_WITH_WEB_CLIENT)
        GTEST_SKIP() << "web/dist was not built; the test host embeds only the test page";
    TestHttpsServer server;
    // Requests are counted whatever the answer, so a 404 is enough: the test expects none to
    // arrive.
    server.set_handler([](const RecordedRequest&) { return ScriptedResponse::json(404, "{}"); });
    fs::path home = kv::desktop_test::make_home("kv-packaged", { "Downloads", ".config" });
    ASSERT_FALSE(home.empty());
    // Declared after the server, so if an assertion ends the test early, the destructor stops the
    // host while the server still exists.
    kv::desktop_test::DriverSession host;
    ASSERT_NO_FATAL_FAILURE(host.start_against(home, KV_TEST_HOST, server.origin(), server.ca_pem(),
        json::array({ "--kv-test-packaged", "--kv-test-first-check-ms=0" })));

    // Waits up to ten seconds for the button, then carries on without it, so a missing sign-in
    // page is reported as signIn false together with the update answers. The 300 ms pause before
    // the last call gives a check still running in the background time to change the state.
    auto page = host.client()->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const started = Date.now();
        const check = async () => {
            const button = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign in');
            if (!button && Date.now() - started < 10000)
                return setTimeout(check, 50);
            const invoke = window.__kestrelvaneInvoke;
            const first = await invoke('desktop_update', { check: false });
            const checked = await invoke('desktop_update', { check: true });
            await new Promise((r) => setTimeout(r, 300));
            const after = await invoke('desktop_update', { check: false });
            done({ signIn: !!button, first, checked, after });
        };
        check();)");
    EXPECT_EQ(page["signIn"], true) << page.dump();
    json expected = { { "state", "unsupported" }, { "version", KV_APP_VERSION } };
    // Whole objects are compared, so an additional field in the answer fails as well as a wrong
    // state.
    EXPECT_EQ(page["first"], expected);
    EXPECT_EQ(page["checked"], expected);
    EXPECT_EQ(page["after"], expected);
    EXPECT_EQ(server.request_count(), 0u);

    // Called explicitly because the destructor would run only after the folder had been removed,
    // while the host could still be using it.
    host.stop();
    std::error_code error;
    fs::remove_all(home, error);
}
