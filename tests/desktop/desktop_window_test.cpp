// The real host window under Xvfb, driven by WebKitWebDriver, against a real local HTTPS server.

#include "host_harness.h"
#include "test_https_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using kv::desktop_test::read_text;
using kv::desktop_test::WebDriverClient;
using kv::host::test::RecordedRequest;
using kv::host::test::ScriptedResponse;
using kv::host::test::TestHttpsServer;
using nlohmann::json;

namespace {

// A distinctive value, so finding it in the page's dumped data can only mean that the host passed
// it on.
constexpr const char* token = "tok-3f9a-never-in-the-page";
// Compared verbatim with both the driver's current URL and the page's location.href, so it has to
// be spelled just as WebKit reports it.
constexpr const char* test_page = "kestrelvane://localhost/test/index.html";

// GoogleTest builds a new fixture object for each test, so each one gets its own server, home
// folder and host process. Request counts and downloaded files therefore start from nothing, and
// tests can assert exact totals.
class HostWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home = kv::desktop_test::make_home("kv-desktop", { "Downloads", ".config" });
        ASSERT_FALSE(m_home.empty());
        // Installed before the host starts, so a request made while the window opens would already
        // get a scripted answer and be counted. Tests that need other answers replace this handler
        // before they open the test page.
        m_server.set_handler([](const RecordedRequest& request) { return answer(request); });

        // start_against reports failure through ASSERT macros, which return only from the function
        // they stand in. The wrapper makes SetUp stop here too, so that client() is not read after
        // a failed start.
        ASSERT_NO_FATAL_FAILURE(m_host.start_against(m_home, KV_TEST_HOST, m_server.origin(), m_server.ca_pem()));
        m_webdriver = m_host.client();
    }

    void TearDown() override
    {
        // The host and driver end before their home folder is deleted, since they could still be
        // writing into it. GoogleTest runs TearDown after a fatal failure in SetUp as well, and
        // stop() copes with a session that was never started.
        m_host.stop();
        std::error_code error;
        // The error_code overload reports a failed removal without throwing, so cleanup does not
        // turn a passing test into a failure.
        fs::remove_all(m_home, error);
    }

    // Puts the token in the sign-in body, in the set-auth-token header and in the session body.
    // The token test can thus catch the host handing any of these through to the page.
    static ScriptedResponse answer(const RecordedRequest& request)
    {
        if (request.target == "/api/auth/sign-in/email") {
            auto response = ScriptedResponse::json(200,
                json { { "token", token }, { "user", { { "id", "u1" }, { "email", "ann@example.test" }, { "name", "Ann" } } } }.dump());
            response.headers.push_back({ "set-auth-token", token });
            return response;
        }
        if (request.target == "/api/auth/get-session")
            return ScriptedResponse::json(200,
                json { { "session", { { "token", token } } }, { "user", { { "id", "u1" }, { "email", "ann@example.test" }, { "name", "Ann" } } } }.dump());
        // Other targets succeed as well, so a request that should have been refused shows up as a
        // success and in the request count, not as a server error.
        return ScriptedResponse::json(200, "{\"ok\":true}");
    }

    // Opens the test page and waits until its own script has run.
    void open_test_page()
    {
        m_webdriver->navigate(test_page);
        ASSERT_EQ(m_webdriver->current_url(), test_page);
    }

    // Polls up to 200 times with 50 ms pauses, about ten seconds. It compares the content and not
    // just the name, because a download can exist on disk before its last bytes are written.
    bool wait_for_file(const fs::path& path, const std::string& content)
    {
        for (int i = 0; i < 200; ++i) {
            if (fs::exists(path) && read_text(path) == content)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Declared before m_host, so it is destroyed after it: the host is gone before the server it
    // talks to.
    TestHttpsServer m_server;
    fs::path m_home;
    kv::desktop_test::DriverSession m_host;
    // Borrowed from m_host, which owns the client. The pointer is no longer valid once
    // m_host.stop() has run.
    WebDriverClient* m_webdriver = nullptr;
};

TEST_F(HostWindow, ShowsTheEmbeddedClientWithTheDesktopFlag)
{
    if (!KV_WITH_WEB_CLIENT)
        GTEST_SKIP() << "web/dist was not built; the test host embeds only the test page";
    // The window opened on the embedded client before the driver attached.
    EXPECT_EQ(m_webdriver->current_url(), "kestrelvane://localhost/index.html");
    EXPECT_EQ(m_webdriver->title(), "Messages · Kestrelvane");
    // Rendering may finish after navigation does, so the script polls until the root element has
    // children. It sets no deadline of its own: a client that never renders ends in the driver's
    // script timeout.
    auto page = m_webdriver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const check = () => {
            const root = document.getElementById('root');
            if (root && root.childElementCount > 0)
                done({ flag: window.__KESTRELVANE_DESKTOP__ === true, invoke: typeof window.__kestrelvaneInvoke,
                       rendered: root.innerText.length > 0 });
            else
                setTimeout(check, 50);
        };
        check();)");
    EXPECT_EQ(page["flag"], true);
    EXPECT_EQ(page["invoke"], "function");
    EXPECT_EQ(page["rendered"], true);

    // The signed-out start needs no traffic: the host answers get-session itself, and the client
    // moves on from its loading note. The screenshot shows where it lands.
    auto settled = m_webdriver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const started = Date.now();
        const check = () => {
            const text = document.getElementById('root').innerText;
            if (!text.startsWith('Opening') || Date.now() - started > 5000)
                done({ text, styled: document.styleSheets.length > 0 && document.styleSheets[0].cssRules.length > 0 });
            else
                setTimeout(check, 50);
        };
        check();)");
    // The script gives up after 5000 ms and returns whatever text it sees, so a client stuck on
    // its loading note fails here with that text printed.
    EXPECT_FALSE(settled["text"].get<std::string>().starts_with("Opening")) << settled.dump();
    EXPECT_EQ(settled["styled"], true); // the style sheet loaded under the policy
    // The fixture's server would answer get-session with a signed-in user, so a request slipping
    // through would also change the start screen being tested.
    EXPECT_EQ(m_server.request_count(), 0u);

    fs::create_directories(KV_ARTIFACTS_DIR);
    // The X window itself, by its title, as the user sees it.
    std::string shot = (fs::path(KV_ARTIFACTS_DIR) / "desktop-window.png").string();
    // The single quotes keep a path with spaces in one piece for the shell that std::system
    // starts.
    std::string command = "import -window Kestrelvane '" + shot + "'";
    // Zero means that the shell found the import tool and that it captured the window. A missing
    // tool or an unmatched window title fails the test.
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Unknown paths fall back to the client's index.html.
    m_webdriver->navigate("kestrelvane://localhost/inbox/some/route");
    EXPECT_EQ(m_webdriver->title(), "Messages · Kestrelvane");
}

TEST_F(HostWindow, ApiRequestCarriesTheTokenThatThePageNeverSees)
{
    open_test_page();
    // The calls are awaited one after another, because the session request can carry a token only
    // after the sign-in answer has reached the host. The refused call is caught separately, so its
    // message becomes part of the result and does not end the script.
    auto result = m_webdriver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const invoke = window.__kestrelvaneInvoke;
        (async () => {
            const signIn = await invoke('api_request', { method: 'POST', path: '/api/auth/sign-in/email',
                                                         body: { email: 'ann@example.test', password: 'pw' } });
            const session = await invoke('api_request', { method: 'GET', path: '/api/auth/get-session' });
            let refused;
            try { await invoke('api_request', { method: 'GET', path: '/api/admin/everything' }); refused = 'resolved'; }
            catch (e) { refused = e.message; }
            done({ signIn, session, refused, cookie: document.cookie,
                   storage: JSON.stringify(Object.assign({}, localStorage, sessionStorage)) });
        })().catch((e) => done({ error: String(e && e.message || e) }));)");
    ASSERT_FALSE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["signIn"]["status"], 200);
    EXPECT_EQ(result["session"]["status"], 200);
    EXPECT_EQ(result["session"]["data"]["user"]["email"], "ann@example.test");
    EXPECT_EQ(result["refused"], "Unsupported desktop request.");
    // Nothing the page received or stored holds the token.
    EXPECT_EQ(result.dump().find(token), std::string::npos) << result.dump();

    auto requests = m_server.requests();
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(requests.size(), 2u); // the refused route made no traffic
    // No token is known at sign-in, so the first request goes out without the header. The second
    // carries the token that the host kept from the first answer.
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[1].target, "/api/auth/get-session");
    EXPECT_EQ(requests[1].header("Authorization"), std::string("Bearer ") + token);
}

TEST_F(HostWindow, ApiRequestsRunConcurrently)
{
    // Must equal the number of call() entries in the script below. With fewer calls than this, the
    // handlers would wait out their ten seconds and answer 503.
    constexpr std::size_t calls = 3;
    // Each answer waits until all calls have reached the server: serialised calls would each
    // time out here and come back as 503.
    m_server.set_handler([this](const RecordedRequest&) {
        bool together = m_server.wait_for_requests(calls, std::chrono::seconds(10));
        return ScriptedResponse::json(together ? 200 : 503, "[]");
    });
    // Opened after the handler is replaced and before the calls are made. The wait counts requests
    // of any kind, so traffic from the page itself would use up one of the three places.
    open_test_page();
    auto statuses = m_webdriver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const call = () => window.__kestrelvaneInvoke('api_request', { method: 'GET', path: '/api/harness' });
        Promise.all([call(), call(), call()]).then((all) => done(all.map((r) => r.status)), (e) => done(e.message));)");
    // If a call is rejected, the script returns its message in place of the array, and the failed
    // comparison prints it.
    EXPECT_EQ(statuses, json::array({ 200, 200, 200 }));
}

TEST_F(HostWindow, CarriesEightMebibytesThroughTheBridgeBothWays)
{
    // The server echoes the upload back as the workspace file.
    m_server.set_handler([this](const RecordedRequest& request) {
        if (request.method == "GET") {
            ScriptedResponse file;
            file.headers = { { "Content-Type", "application/octet-stream" } };
            // Takes the first recorded request as the upload. That holds because the page makes no
            // traffic of its own and the script awaits the POST before it sends the GET.
            file.body = m_server.requests().front().body;
            return file;
        }
        return ScriptedResponse::json(200, "{\"url\":\"/u/1\"}");
    });
    open_test_page();
    // The pattern repeats every 251 bytes, which does not line up with power-of-two chunks: offset
    // 0x8000 holds 32768 % 251 = 138, not 0, so swapped or shifted chunks show. The text is built
    // from 256 slices of 0x8000 bytes, because passing eight million arguments to one call would
    // exceed the engine's limit. As base64 the payload is 11,184,812 characters in each direction.
    auto result = m_webdriver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const bytes = new Uint8Array(8 * 1024 * 1024);
        for (let i = 0; i < bytes.length; ++i) bytes[i] = i % 251;
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        const encoded = btoa(text);
        const invoke = window.__kestrelvaneInvoke;
        (async () => {
            const upload = await invoke('api_request', { method: 'POST', path: '/api/uploads',
                                                         body: { bytes: encoded, mime: 'image/png' } });
            const file = await invoke('api_request', { method: 'GET', path: '/api/workspace?team=t1&file=f1' });
            done({ upload: upload.status, file: file.status, same: file.data === encoded });
        })().catch((e) => done({ error: e.message }));)");
    // Comparing the whole object means that a script error, which has only an error key, fails
    // here with its message shown.
    EXPECT_EQ(result, json({ { "file", 200 }, { "same", true }, { "upload", 200 } }));
    auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Content-Type"), "image/png");
    // The server has to see the decoded bytes: 8,388,608 of them, not the longer base64 text. The
    // check is fatal because a comparison of a body of another length would say little.
    ASSERT_EQ(requests[0].body.size(), 8u * 1024 * 1024);
    bool same = true;
    // Stops at the first difference and leaves a single expectation for the end, instead of
    // running millions of them. The cast matters where char is signed: the byte 200 would
    // otherwise read as -56 and not match.
    for (std::size_t i = 0; i < requests[0].body.size() && same; ++i)
        same = static_cast<unsigned char>(requests[0].body[i]) == i % 251;
    EXPECT_TRUE(same);
}

TEST_F(HostWindow, RefusesOtherOriginsAndNewWindows)
{
    open_test_page();
    // Tries three ways out: window.open, a click on a _blank link and a change of location. The
    // marker is set at run time, so a reload or a replaced document would lose it even if the URL
    // looked right afterwards. The 1000 ms pause gives a navigation time to take effect before the
    // state is read.
    auto result = m_webdriver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const origin = arguments[0];
        document.getElementById('marker').dataset.kept = 'yes';
        const opened = window.open(origin + '/opened', '_blank');
        const link = document.createElement('a');
        link.href = origin + '/blank-target';
        link.target = '_blank';
        document.body.appendChild(link);
        link.click();
        location.href = origin + '/navigated';
        setTimeout(() => done({ opened: opened === null, href: location.href,
                                kept: document.getElementById('marker').dataset.kept }), 1000);)",
        json::array({ m_server.origin() }));
    EXPECT_EQ(result["opened"], true);
    EXPECT_EQ(result["href"], test_page);
    EXPECT_EQ(result["kept"], "yes");
    // Covers the link click too, which has no return value that the script could check.
    EXPECT_EQ(m_webdriver->window_handles().size(), 1u);
    EXPECT_EQ(m_webdriver->current_url(), test_page);
    // A refusal that came only after the request had been sent would be counted here.
    EXPECT_EQ(m_server.request_count(), 0u);
}

TEST_F(HostWindow, SavesBlobDownloadsUnderUniqueNames)
{
    open_test_page();
    // Run twice unchanged, so both downloads ask for the same name. Returning location.href shows
    // that the click saved the blob and did not navigate to it.
    const std::string script = R"(
        const done = arguments[arguments.length - 1];
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob(['%PDF-1.4 report'], { type: 'application/pdf' }));
        link.download = 'report.PDF';
        document.body.appendChild(link);
        link.click();
        done(location.href);)";
    fs::path downloads = m_home / "Downloads";
    EXPECT_EQ(m_webdriver->execute_async(script), test_page);
    // The first file has to be complete before the second download starts; otherwise it would not
    // be certain which of them gets the plain name. The expected name also shows the added prefix
    // and the extension's upper case kept.
    EXPECT_TRUE(wait_for_file(downloads / "Kestrelvane-report.PDF", "%PDF-1.4 report"));
    EXPECT_EQ(m_webdriver->execute_async(script), test_page);
    EXPECT_TRUE(wait_for_file(downloads / "Kestrelvane-report (1).PDF", "%PDF-1.4 report"));
    // Leaves time for a stray extra file to appear, since the list below has to match the folder
    // exactly.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(downloads))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order. After sorting, the numbered name comes first
    // because a space orders before a full stop.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "Kestrelvane-report (1).PDF", "Kestrelvane-report.PDF" }));
}

TEST_F(HostWindow, PolicyBlocksServiceFetchAndUnhashedInlineScript)
{
    open_test_page();
    auto result = m_webdriver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const origin = arguments[0];
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
        (async () => {
            let fetched;
            try { await fetch(origin + '/api/auth/get-session'); fetched = 'loaded'; } catch (e) { fetched = 'blocked'; }
            window.unhashedRan = false;
            const script = document.createElement('script');
            script.textContent = 'window.unhashedRan = true;';
            document.head.appendChild(script);
            await new Promise((resolve) => setTimeout(resolve, 200));
            done({ fetched, unhashedRan: window.unhashedRan, hashedRan: window.hashedInlineRan === true, violations });
        })();)",
        json::array({ m_server.origin() }));
    // A fetch can also fail for network or certificate reasons, so this alone does not prove that
    // the policy acted. The recorded violations further down do.
    EXPECT_EQ(result["fetched"], "blocked");
    EXPECT_EQ(result["unhashedRan"], false);
    EXPECT_EQ(result["hashedRan"], true); // the embedded inline script runs: its hash is in the policy
    EXPECT_EQ(m_webdriver->execute("return window.flagAtStart;"), true); // set before page scripts
    auto violations = result["violations"].dump();
    EXPECT_NE(violations.find("connect-src"), std::string::npos) << violations;
    // A substring search, because the effective directive for an inline script element may be
    // reported as script-src-elem, which this also matches.
    EXPECT_NE(violations.find("script-src"), std::string::npos) << violations;
    EXPECT_EQ(m_server.request_count(), 0u);
}

TEST_F(HostWindow, GrantsExactlyTheTwoCommandsAndNotifications)
{
    open_test_page();
    // The outcome helper turns a rejection into an object with an error key, so one refused
    // command does not keep the others from being reported. A call that ends the other way leaves
    // the expected key out, which reads as null below and fails the comparison.
    auto result = m_webdriver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const invoke = window.__kestrelvaneInvoke;
        const outcome = (promise) => promise.then((value) => ({ value }), (e) => ({ error: e.message }));
        (async () => done({
            update: await outcome(invoke('desktop_update', { check: false })),
            check: await outcome(invoke('desktop_update', { check: true })),
            badArgument: await outcome(invoke('desktop_update', { check: 'yes' })),
            other: await outcome(invoke('open_url', { url: 'https://example.test/' })),
        }))();)");
    EXPECT_EQ(result["update"]["value"]["state"], "needsInstall");
    EXPECT_EQ(result["update"]["value"]["version"], KV_APP_VERSION);
    EXPECT_EQ(result["check"]["value"]["state"], "needsInstall");
    EXPECT_EQ(result["badArgument"]["error"], "Invalid arguments.");
    EXPECT_EQ(result["other"]["error"], "Command not allowed.");
    // Holds even though one of the calls asked for a check: it got its answer without reaching the
    // server.
    EXPECT_EQ(m_server.request_count(), 0u);

    // The host grants the app origin notifications from the start and shows them itself.
    auto shown = m_webdriver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const permission = Notification.permission;
        const note = new Notification('Kestrelvane', { body: 'New message' });
        note.onshow = () => done({ permission, shown: true });
        note.onerror = () => done({ permission, shown: false });
        setTimeout(() => done({ permission, shown: 'no event' }), 3000);)");
    // Read before anything on the page has asked for permission, so the grant must already have
    // been in place.
    EXPECT_EQ(shown["permission"], "granted");
    EXPECT_EQ(shown["shown"], true);
    // Asking again (from a real click) is answered the same way.
    auto button = m_webdriver->call("POST", "/element", { { "using", "css selector" }, { "value", "#ask" } });
    // A click through the driver counts as a user gesture, which a click() call from script does
    // not. Browsers may demand one before a permission request.
    m_webdriver->call("POST", "/element/" + button.begin().value().get<std::string>() + "/click", json::object());
    // The page receives its answer asynchronously after the click, so the script polls until the
    // value is there.
    auto answer = m_webdriver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const wait = () => window.notificationAnswer ? done(window.notificationAnswer) : setTimeout(wait, 20);
        wait();)");
    EXPECT_EQ(answer, "granted");
}

} // namespace
