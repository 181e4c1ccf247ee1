// The Settings sheet in the real host window under Xvfb, against the development service
// (in-process, over HTTPS): what the desktop leaves out, the update panel from a bundle inside
// and outside an Applications folder, pairing the real bridge program, the host refusing the
// access picker's change, and deleting the account.

#include "host_harness.h"
#include "page_steps.h"
#include "service.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "kv/base64.h"
#include "kv/read_file.h"

extern char** environ;

namespace fs = std::filesystem;
using kv::desktop_test::click_button;
using kv::desktop_test::has_button;
using kv::desktop_test::page_request;
using kv::desktop_test::read_text;
using kv::desktop_test::wait_for;
using kv::desktop_test::wait_for_text;
using kv::desktop_test::WebDriverClient;
using nlohmann::json;

namespace {

constexpr const char* demo_email = "demo@kestrelvane.test";
// SetUp gives this to the service as the demo account's password and the sign-in helper types it
// into the page, so both sides stay in step.
constexpr const char* demo_password = "settings-window-pass";
constexpr const char* module_line = "Move Kestrelvane to Applications and open it there to enable updates.";

// Starts args[0], which must be a path because posix_spawn does not search PATH. The child gets
// exactly the entries in `env` and inherits nothing from the test's environment. Returns its pid,
// or -1 when it could not be started; the caller has to reap it.
pid_t spawn_logged(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log, const fs::path& cwd)
{
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // Both arrays borrow the strings' own buffers and must end in a null pointer. The strings
    // outlive the spawn call, so nothing is copied.
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order they are added. The log has to become
    // descriptor 1 before 2 is duplicated from it, otherwise standard error would go to the test's
    // own output.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits for a child to end; its exit status, or -1 when it did not end in time.
int wait_exit(pid_t pid, std::chrono::milliseconds timeout)
{
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs, so the loop goes on. A match
        // also reaps the child. One ended by a signal gives -1, the same as a timeout.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// The common ground of the window tests: a temporary home and a service running in this process.
// Starting the host is a separate step, so a derived fixture can first prepare another executable.
// The order is SetUp, start_host, sign_in_and_open_settings; m_webdriver is null until start_host
// has run.
class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp at once, but TearDown still runs, then with a null m_service and
        // an empty m_home.
        if (!KV_WITH_WEB_CLIENT)
            GTEST_SKIP() << "web/dist was not built; the test host embeds only the test page";
        m_home = kv::desktop_test::make_home("kv-settings-window", { "Downloads", ".config", ".cache", ".local/share", "bridge/work" });
        // With an empty home, the paths below would become relative and land in the working
        // directory.
        ASSERT_FALSE(m_home.empty());
        kv::service::Config config;
        config.data_dir = m_home / "service";
        // No test names a port; they read the address the service ended up with through origin().
        config.port = 0;
        config.seed = true;
        config.demo_password = demo_password;
        config.threads = 2;
        m_service = std::make_unique<kv::service::Service>(config);
        // Called from SetUp and not from a constructor, so a derived fixture's override is the one
        // that runs.
        prepare(m_service->router());
        m_service->start();
    }

    // Clients go before what they depend on: first the host, then the bridge processes, then the
    // service, and last the folder that holds their files.
    void TearDown() override
    {
        m_host.stop();
        for (pid_t pid : m_children)
            kv::desktop_test::stop_child(pid);
        m_service.reset();
        // The overload with an error code does not throw when the removal fails.
        std::error_code error;
        fs::remove_all(m_home, error);
    }

    // Routes a test adds before the service starts.
    virtual void prepare(kv::service::Router&) { }

    // Starts `executable` with the arguments that the test host's main() reads by prefix. An empty
    // `update_key` leaves that argument out, so the host keeps its default setting.
    void start_host(const std::string& executable, const std::string& update_key = {})
    {
        json args = json::array({ "--kv-test-automation", "--kv-test-origin=" + origin(), "--kv-test-ca=" + ca().string() });
        if (!update_key.empty())
            args.push_back("--kv-test-update-key=" + update_key);
        ASSERT_NO_FATAL_FAILURE(m_host.start(m_home, executable, args));
        m_webdriver = m_host.client();
    }

    void sign_in_and_open_settings()
    {
        ASSERT_TRUE(kv::desktop_test::sign_in(*m_webdriver, demo_email, demo_password)) << body_text();
        ASSERT_TRUE(kv::desktop_test::open_settings(*m_webdriver)) << body_text();
    }

    // Runs the bridge program with its own home and the stand-in tools first on PATH.
    pid_t bridge(const std::vector<std::string>& args, const fs::path& log, std::vector<std::string> env = {})
    {
        // The program's own path comes first, as argv[0] and as the file to spawn; the caller's
        // arguments follow.
        std::vector<std::string> argv { KV_BRIDGE };
        argv.insert(argv.end(), args.begin(), args.end());
        for (std::string e : { "PATH=" KV_BRIDGE_FIXTURES ":/usr/bin:/bin", "BROWSER=true" })
            env.push_back(e);
        // Each bridge process of a test gets the same HOME, so whatever `login` saves there is in
        // place when `run` starts.
        env.push_back("HOME=" + (m_home / "bridge").string());
        env.push_back("TMPDIR=" + (m_home / "bridge").string());
        // OpenSSL takes its CA file from this variable; here it is the one in the service's data
        // folder.
        env.push_back("SSL_CERT_FILE=" + ca().string());
        env.push_back("KESTRELVANE_API_URL=" + origin());
        pid_t pid = spawn_logged(argv, env, log, m_home / "bridge" / "work");
        // Recorded for TearDown, which then also ends a process whose test stopped early on a
        // failed assertion.
        m_children.push_back(pid);
        return pid;
    }

    // Meant for failure messages: the text is a JSON dump, so line breaks show as \n, and it is
    // empty while there is no session.
    std::string body_text() { return m_webdriver ? m_webdriver->execute("return document.body.innerText;").dump() : ""; }
    std::string origin() const { return m_service->config().origin; }
    // Has to match the data_dir that SetUp gives the service.
    fs::path ca() const { return m_home / "service" / "ca.pem"; }

    fs::path m_home;
    std::unique_ptr<kv::service::Service> m_service;
    kv::desktop_test::DriverSession m_host;
    WebDriverClient* m_webdriver = nullptr;
    std::vector<pid_t> m_children;
};

TEST_F(SettingsWindow, OutsideApplicationsTheUpdatePanelSaysWhereToMoveItAndNoChatGptSignInIsOffered)
{
    // This executable runs from where it was built, not from a bundle in an Applications folder.
    start_host(KV_TEST_HOST);
    sign_in_and_open_settings();
    ASSERT_TRUE(wait_for_text(*m_webdriver, module_line)) << body_text();
    auto panel = m_webdriver->execute("return document.querySelector('.update-panel').innerText;");
    EXPECT_NE(panel.get<std::string>().find("Kestrelvane for Mac"), std::string::npos) << panel;
    EXPECT_NE(panel.get<std::string>().find("Version " KV_APP_VERSION), std::string::npos) << panel;
    EXPECT_FALSE(has_button(*m_webdriver, "Check for Updates"));

    // The computer group's install command names the service, not the window's own origin, and
    // Tailscale is plain text (the window opens no links).
    ASSERT_TRUE(click_button(*m_webdriver, "Your computer"));
    ASSERT_TRUE(wait_for_text(*m_webdriver, "No computer is connected yet.")) << body_text();
    auto command = m_webdriver->execute("return document.querySelector('.install-command code').textContent;").get<std::string>();
    // regex_match has to cover the whole command. It accepts `curl -fsSL`, an https address ending
    // in /bridge/install.sh and `| sh`, or the `irm` form with install.ps1 and `| iex`. The part
    // [^ ]+ takes the host with its port.
    EXPECT_TRUE(std::regex_match(command, std::regex("(curl -fsSL|irm) https://[^ ]+/bridge/install\\.(sh \\| sh|ps1 \\| iex)"))) << command;
    EXPECT_EQ(m_webdriver->execute("return [...document.querySelectorAll('.computer-section a')].length;"), 0);

    ASSERT_TRUE(click_button(*m_webdriver, "AI connections"));
    ASSERT_TRUE(wait_for_text(*m_webdriver, "Kestrelvane AI")) << body_text();
    EXPECT_FALSE(has_button(*m_webdriver, "Sign in with ChatGPT"));
    EXPECT_FALSE(has_button(*m_webdriver, "Reconnect ChatGPT"));
    // The service offers it; only the window leaves it out (and the host would refuse the call).
    auto settings = page_request(*m_webdriver, "GET", "/api/ai-settings");
    EXPECT_EQ(settings["data"]["data"]["oauth_providers"]["openai"], true) << settings.dump();
    EXPECT_EQ(page_request(*m_webdriver, "GET", "/api/ai-settings/oauth/openai/start")["error"], "Unsupported desktop request.");
    kv::desktop_test::save_screenshot(*m_webdriver, "desktop-settings-ai.png");
}

TEST_F(SettingsWindow, ApprovesTheRealBridgeAndTheHostRefusesThePickersChange)
{
    start_host(KV_TEST_HOST);
    sign_in_and_open_settings();
    ASSERT_TRUE(click_button(*m_webdriver, "Your computer"));

    // Runs in the background: it prints a code to its log and ends once the page has approved that
    // code.
    pid_t login = bridge({ "login" }, m_home / "login.log");
    std::smatch match;
    std::string printed;
    static const std::regex code("Enter code: ([A-Z]{4}-[A-Z]{4})");
    // Up to 300 rounds of 50 ms, about 15 seconds. The first round searches an empty string, and
    // each later one the log as last read.
    for (int i = 0; i < 300 && !std::regex_search(printed, match, code); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        printed = read_text(m_home / "login.log");
    }
    // Searched once more because a loop that ran out of rounds has not looked at its last read.
    // The match points into `printed`, which must stay unchanged until the code has been copied
    // out below.
    ASSERT_TRUE(std::regex_search(printed, match, code)) << printed;
    ASSERT_TRUE(kv::desktop_test::type_into(*m_webdriver, "input.pairing-code", match[1].str()));
    ASSERT_TRUE(wait_for_text(*m_webdriver, "Only approve a computer you just set up yourself.")) << body_text();
    ASSERT_TRUE(click_button(*m_webdriver, "Approve"));
    ASSERT_TRUE(wait_for_text(*m_webdriver, "Approved. Finish setup in the terminal on that computer.")) << body_text();
    // Status 0 shows that the program itself learned of the approval, not just the page.
    EXPECT_EQ(wait_exit(login, std::chrono::seconds(15)), 0) << read_text(m_home / "login.log");
    EXPECT_NE(read_text(m_home / "login.log").find("[bridge] Paired! Credentials saved to"), std::string::npos);

    // The computer runs, allowing up to full access, at "edit" for now.
    bridge({ "run" }, m_home / "run.log", { "BRIDGE_COMPUTER=agent", "BRIDGE_AUTONOMY=edit", "BRIDGE_MAX_ACCESS=full" });
    // Asks anew on each call. A missing member reads as null with size 0, so the answer is false
    // before cards[0] is touched.
    auto online = [&] {
        auto harness = page_request(*m_webdriver, "GET", "/api/harness");
        const auto& cards = harness["data"]["data"]["computer"]["computers"];
        return cards.size() == 1 && cards[0]["online"] == true && cards[0]["access"] == "edit";
    };
    // About 10 seconds of waiting, plus the time of the requests; the assertion below asks one
    // last time.
    for (int i = 0; i < 200 && !online(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(online()) << read_text(m_home / "run.log");
    ASSERT_TRUE(click_button(*m_webdriver, "Your computer")); // closed and opened: read again
    ASSERT_TRUE(click_button(*m_webdriver, "Your computer"));
    // The script gives null while the card has no picker yet, and `true` once it shows the level.
    ASSERT_EQ(wait_for(*m_webdriver, "const s = document.querySelector('.computer-card select'); return s && s.value === 'edit';"), true)
        << body_text();

    // The host's allowlist has no route for the change: refused before any traffic, so the card
    // shows the fixed failure text and the level stays.
    auto picked = m_webdriver->execute(R"(
        const select = document.querySelector('.computer-card select');
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'full');
        select.dispatchEvent(new Event('change', { bubbles: true }));
        return true;)");
    // This only says that the event was sent. The script used the prototype's own setter, which
    // passes by a setter placed on the element itself, and let the event bubble to listeners
    // higher up in the page.
    ASSERT_EQ(picked, true);
    ASSERT_TRUE(wait_for_text(*m_webdriver, "Something went wrong. Try again.")) << body_text();
    // The script had set the element to "full", so reading "edit" again means the page put the old
    // level back; the picker must also be usable again.
    EXPECT_EQ(wait_for(*m_webdriver, "const s = document.querySelector('.computer-card select'); return s && !s.disabled && s.value === 'edit';"), true);
    // The service runs in this process, so its database can be read directly. One pairing gives
    // one row, and its null `access` shows that no level was stored: the "edit" on the card does
    // not come from this column.
    auto stored = m_service->app().store.read([](kv::service::Db& db) { return db.all("SELECT access FROM bridge_tokens"); });
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].is_null("access"));
    // The id `x` belongs to no computer. The answer is still the host's fixed refusal and not a
    // "not found" from the service.
    EXPECT_EQ(page_request(*m_webdriver, "PATCH", "/api/agent-bridge/computers/x", { { "access", "full" } })["error"],
        "Unsupported desktop request.");
    kv::desktop_test::save_screenshot(*m_webdriver, "desktop-settings-computer.png");
}

TEST_F(SettingsWindow, DeletingTheAccountReturnsToTheSignInForm)
{
    start_host(KV_TEST_HOST);
    sign_in_and_open_settings();
    ASSERT_TRUE(click_button(*m_webdriver, "Delete account"));
    // The account's own address has to be typed before the deletion is confirmed.
    ASSERT_TRUE(kv::desktop_test::type_into(*m_webdriver, ".delete-account input", demo_email));
    ASSERT_TRUE(click_button(*m_webdriver, "Permanently delete account"));
    ASSERT_TRUE(wait_for_text(*m_webdriver, "Sign in to Messages")) << body_text();
    // The host ended its session too, and the account is gone.
    EXPECT_TRUE(page_request(*m_webdriver, "GET", "/api/auth/get-session")["data"].is_null());
    // `one` gives an optional row, and no value means that the seeded user was removed.
    auto left = m_service->app().store.read([](kv::service::Db& db) { return db.one("SELECT id FROM users WHERE email = ?", { demo_email }); });
    EXPECT_FALSE(left.has_value());
}

// Runs the signing tool and waits; true on exit status 0.
bool run_tool(std::vector<std::string> args)
{
    // `args` is a copy, so adding the program's path in front does not change the caller's list.
    args.insert(args.begin(), KV_MINISIGN_TOOL);
    pid_t pid = spawn_logged(args, { "PATH=/usr/bin:/bin" }, "/dev/null", "/");
    // The pid check has to come first. With -1, waitpid would look for any child, and when there
    // is none its own -1 would equal the pid, so a failed start would count as exit status 0.
    return pid > 0 && wait_exit(pid, std::chrono::seconds(60)) == 0;
}

// The host started from a bundle in the home folder's Applications folder, with the test's own
// update key; the release archive of 99.0.0 is served in slow pieces, so the panel sees the
// download.
class SettingsUpdateWindow : public SettingsWindow {
protected:
    void SetUp() override
    {
        SettingsWindow::SetUp();
        // A skip in the base class only leaves the base SetUp, so it has to be checked here before
        // the bundle is built.
        if (IsSkipped())
            return;
        m_bundle = m_home / "Applications" / "Kestrelvane.app";
        fs::create_directories(m_bundle / "Contents" / "MacOS");
        fs::copy_file(KV_TEST_HOST, m_bundle / "Contents/MacOS/Kestrelvane");
        // A single line of text stands in the plist. The tests read it back to see which version
        // the bundle holds. The temporary stream closes at the end of the statement, so the file
        // is complete before the host starts.
        std::ofstream(m_bundle / "Contents/Info.plist") << "version " KV_APP_VERSION;
        // One key pair per test: publish() signs with test.key, and the host receives test.pub in
        // base64.
        ASSERT_TRUE(run_tool({ "keygen", (m_home / "test.key").string(), (m_home / "test.pub").string() }));
        start_host((m_bundle / "Contents/MacOS/Kestrelvane").string(), kv::base64_encode(read_text(m_home / "test.pub")));
    }

    // Runs inside the base SetUp, long before a release exists. The handler therefore keeps its
    // own copy of the path and opens the file at each request.
    void prepare(kv::service::Router& router) override
    {
        fs::path archive = m_home / "service" / "mac" / "99.0.0" / "Kestrelvane.app.tar.gz";
        router.get("/mac/99.0.0/Kestrelvane.app.tar.gz", [archive](kv::service::Request&) {
            // A missing file and an empty one both end in the 404 below. The bytes are shared
            // because the stream goes on reading them after the handler has returned.
            auto bytes = std::make_shared<std::string>(kv::read_file(archive).value_or(""));
            if (bytes->empty())
                return kv::service::Response::error(404, "Not found.");
            kv::service::Response res;
            res.headers.set("content-type", "application/octet-stream");
            res.stream = std::make_shared<kv::service::StreamBody>();
            res.stream->interval = std::chrono::milliseconds(100);
            // The position lives on the heap, so the lambda can advance it without being mutable,
            // and copies of the lambda share it.
            auto sent = std::make_shared<size_t>(0);
            res.stream->next = [bytes, sent](std::string& out) {
                // False ends the stream. The position can run past the size after the last piece,
                // hence >= and not ==.
                if (*sent >= bytes->size())
                    return false;
                // At most 20 pieces, and never a size of 0: 300000 bytes give 19 pieces of 15001
                // and a last one of 14981. At 100 ms each, that is about two seconds.
                size_t piece = bytes->size() / 20 + 1;
                // append stops at the end of the source, so the last piece may be shorter.
                out.append(*bytes, *sent, piece);
                *sent += piece;
                return true;
            };
            return res;
        });
    }

    // Lays out a small bundle for `version` and has the tool sign it and place it in the service's
    // data folder. The tests call it only after the page offers the check.
    void publish(const std::string& version)
    {
        fs::path release = m_home / ("release-" + version);
        fs::create_directories(release / "Contents/MacOS");
        // A small script takes the place of the real program; the tests stop before the new
        // version would be started.
        std::ofstream(release / "Contents/MacOS/Kestrelvane") << "#!/bin/sh\necho " << version << "\n";
        fs::permissions(release / "Contents/MacOS/Kestrelvane", fs::perms(0755));
        std::ofstream(release / "Contents/Info.plist") << "version " << version;
        // 256 KiB of pseudo-random bytes hardly compress, so the archive stays large enough to be
        // sent in many pieces. The fixed seed gives the same bytes in each run.
        std::string filler(256 * 1024, '\0');
        std::mt19937_64 random(11);
        for (auto& c : filler)
            c = static_cast<char>(random());
        std::ofstream(release / "Contents/Resources.bin", std::ios::binary) << filler;
        ASSERT_TRUE(run_tool({ "publish", (m_home / "test.key").string(), release.string(), (m_home / "service").string(), version, origin() }));
    }

    // From now on the page keeps every status line it shows, in order.
    void record_update_lines()
    {
        // Only changes are kept: A, A, B is stored as A, B, and a missing line as null. The first
        // entry is the line as it stood before the button is pressed. The list lives on `window`,
        // so loading the page again would lose it.
        m_webdriver->execute(R"(
            const lines = window.updateLines = [];
            const note = () => {
                const line = document.querySelector('.update-line');
                const text = line ? line.textContent : null;
                if (lines[lines.length - 1] !== text) lines.push(text);
            };
            new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
            note();
            return true;)");
    }

    json update_lines() { return m_webdriver->execute("return window.updateLines;"); }

    fs::path m_bundle;
};

TEST_F(SettingsUpdateWindow, CheckForUpdatesInstallsANewerReleaseAndSaysItIsReady)
{
    sign_in_and_open_settings();
    // Idle, or already checked by the host's own schedule: either way the check is offered. The
    // release appears only now, so the check that finds it is the one pressed here.
    ASSERT_EQ(wait_for(*m_webdriver, "return [...document.querySelectorAll('.update-panel button')].some((b) => b.textContent === 'Check for Updates' && !b.disabled);"), true)
        << body_text();
    publish("99.0.0");
    // Recording has to start before the click, or a short-lived line could be missed.
    record_update_lines();
    ASSERT_TRUE(click_button(*m_webdriver, "Check for Updates"));
    const std::string ready = "Version 99.0.0 is ready. Quit Kestrelvane and reopen it to finish updating.";
    ASSERT_TRUE(wait_for_text(*m_webdriver, ready, 40000)) << update_lines().dump() << body_text();
    auto lines = update_lines();
    // Position of the first equal line, or -1 when it was never shown.
    auto at = [&](const std::string& text) {
        auto it = std::find(lines.begin(), lines.end(), json(text));
        return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
    };
    // With the lines null, checking, installing, ready, these are 1, 2 and 3. If the checking line
    // was missed, it is -1 and the comparison with it still holds.
    int checking = at("Checking for updates…"), installing = at("Installing the update. Keep Kestrelvane open."), done = at(ready);
    // The page learns the state by polling, so a check that finds the release at once can pass
    // between two polls; when shown, it comes before the install.
    EXPECT_GT(installing, checking) << lines.dump();
    EXPECT_GE(installing, 0) << lines.dump();
    EXPECT_GT(done, installing) << lines.dump();
    EXPECT_FALSE(has_button(*m_webdriver, "Check for Updates"));
    // The plist that SetUp wrote has been replaced on disk while the old program is still running.
    EXPECT_EQ(read_text(m_bundle / "Contents/Info.plist"), "version 99.0.0");
    kv::desktop_test::save_screenshot(*m_webdriver, "desktop-settings-update-ready.png");
}

TEST_F(SettingsUpdateWindow, TheSameVersionReadsUpToDate)
{
    sign_in_and_open_settings();
    ASSERT_EQ(wait_for(*m_webdriver, "return [...document.querySelectorAll('.update-panel button')].some((b) => b.textContent === 'Check for Updates' && !b.disabled);"), true)
        << body_text();
    // The release carries the version that the bundle already has, so the check finds nothing
    // newer.
    publish(KV_APP_VERSION);
    record_update_lines();
    ASSERT_TRUE(click_button(*m_webdriver, "Check for Updates"));
    // The host may have checked by itself before, so "up to date" alone proves nothing. If the
    // first recorded line already said so, the list must also contain the checking line; if it was
    // null or another text, the present line is enough.
    ASSERT_EQ(wait_for(*m_webdriver, R"(
        const line = document.querySelector('.update-line');
        const upToDate = (text) => /^You’re up to date\. Last checked .+\.$/.test(text ?? "");
        // This check's answer: the line moved to up to date, or showed the check on the way (a
        // fast check can pass between two polls).
        return line && upToDate(line.textContent) &&
          (!upToDate(window.updateLines[0]) || window.updateLines.includes('Checking for updates…'));)",
                  30000),
        true)
        << update_lines().dump();
    EXPECT_TRUE(has_button(*m_webdriver, "Check for Updates"));
    // No install took place: the bundle still holds the line from SetUp.
    EXPECT_EQ(read_text(m_bundle / "Contents/Info.plist"), "version " KV_APP_VERSION);
}

} // namespace
