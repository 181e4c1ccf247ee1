// The desktop host window under Xvfb, driven through WebKitWebDriver, against the development
// service itself over HTTPS (its own CA, a free port, a fresh data folder): signing in from the
// real form, and a conversation with the user's own bot whose reply the page follows by polling.

#include "host_harness.h"
#include "page_steps.h"
#include "store.h" // hash_token: how the service keys its sessions

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using kv::desktop_test::read_text;
using kv::desktop_test::stop_child;
using kv::desktop_test::page_request;
using kv::desktop_test::wait_for;
using kv::desktop_test::WebDriverClient;
using nlohmann::json;

namespace {

size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Signs in straight to the service (as no page can) and returns the session token it hands out.
std::string sign_in_directly(const std::string& origin, const fs::path& ca, const std::string& email, const std::string& password)
{
    std::string headers;
    std::string body = json { { "email", email }, { "password", password } }.dump();
    CURL* curl = curl_easy_init();
    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
    std::string url = origin + "/api/auth/sign-in/email";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    std::string ignored;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ignored);
    CURLcode sent = curl_easy_perform(curl);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    if (sent != CURLE_OK)
        return {};
    std::smatch match;
    static const std::regex header("set-auth-token: *([^\r\n]+)", std::regex::icase);
    return std::regex_search(headers, match, header) ? match[1].str() : std::string();
}

class ServiceFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!KV_WITH_WEB_CLIENT)
            GTEST_SKIP() << "web/dist was not built; the test host embeds only the test page";
        m_home = kv::desktop_test::make_home("kv-desktop-flow", { "Downloads", ".config", ".cache", ".local/share", "service" });
        ASSERT_FALSE(m_home.empty());
        start_service();
        ASSERT_FALSE(m_origin.empty()) << read_text(m_home / "service.log");
        start_host();
    }

    void TearDown() override
    {
        m_host.stop();
        stop_child(m_service);
        std::error_code error;
        fs::remove_all(m_home, error);
    }

    // The service program, its output in a file, until it says where it listens.
    void start_service()
    {
        fs::path log = m_home / "service.log";
        std::string data = (m_home / "service").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const char* argv[] = { KV_DEVSERVICE, "--data", data.c_str(), "--port", "0", "--threads", "2", nullptr };
        int spawned = posix_spawn(&m_service, KV_DEVSERVICE, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        static const std::regex listening("^listening (https://\\S+)$", std::regex::multiline);
        static const std::regex demo("demo sign-in: +(\\S+) / (\\S+)");
        for (int i = 0; i < 400 && m_origin.empty(); ++i) {
            std::string text = read_text(log);
            std::smatch match;
            if (std::regex_search(text, match, listening)) {
                m_origin = match[1].str();
                if (std::regex_search(text, match, demo)) {
                    m_email = match[1].str();
                    m_password = match[2].str();
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }

    // WebKitWebDriver and, through it, the test host pointed at the service and its CA.
    void start_host()
    {
        ASSERT_NO_FATAL_FAILURE(m_host.start(m_home, KV_TEST_HOST,
            json::array({ "--kv-test-automation", "--kv-test-origin=" + m_origin, "--kv-test-ca=" + ca().string() })));
        m_webdriver = m_host.client();
    }

    fs::path ca() const { return m_home / "service" / "ca.pem"; }

    // Types the demo account into the sign-in form and waits for the shell.
    void sign_in_from_the_form()
    {
        ASSERT_FALSE(m_email.empty()) << "the service printed no demo sign-in";
        ASSERT_TRUE(kv::desktop_test::sign_in(*m_webdriver, m_email, m_password))
            << m_webdriver->execute("return document.body.innerText;");
        auto heading = wait_for(*m_webdriver,
            "const h = document.querySelector('h1'); return h && h.textContent === 'Messages';", 30000);
        ASSERT_EQ(heading, true) << m_webdriver->execute("return document.body.innerText;");
    }

    // The users whose sessions the service holds, by token hash.
    std::map<std::string, std::string> sessions()
    {
        std::map<std::string, std::string> rows;
        sqlite3* db = nullptr;
        std::string file = (m_home / "service" / "service.db").string();
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT s.token_hash, u.email FROM sessions s JOIN users u ON u.id = s.user_id", -1, &statement, nullptr) == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW)
                    rows[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return rows;
    }

    void save_screenshot(const std::string& name)
    {
        fs::create_directories(KV_ARTIFACTS_DIR);
        std::ofstream(fs::path(KV_ARTIFACTS_DIR) / name, std::ios::binary) << m_webdriver->screenshot();
    }

    fs::path m_home;
    pid_t m_service = -1;
    std::string m_origin;
    std::string m_email;
    std::string m_password;
    kv::desktop_test::DriverSession m_host;
    WebDriverClient* m_webdriver = nullptr;
};

// Every text the page's own script can reach: its storage, cookies and document, the objects
// reachable from its global object and from the elements' own properties (where the view
// library keeps its state and caches), and the auth answer the host gives it. Returns every
// 43-character window of each run of token characters (a token is 32 bytes in unpadded
// base64url), for the test to compare with the service's sessions, and which of the marker
// texts given as the first argument it came across.
constexpr const char* reachable_texts_script = R"(
    const done = arguments[arguments.length - 1];
    (async () => {
        const invoke = window.__kestrelvaneInvoke;
        const texts = [document.cookie, document.documentElement.outerHTML];
        for (const area of [localStorage, sessionStorage])
            for (let i = 0; i < area.length; i++) texts.push(area.key(i), area.getItem(area.key(i)));
        if (indexedDB.databases) for (const d of await indexedDB.databases()) texts.push(d.name);
        if (window.caches) try { texts.push(...await caches.keys()); } catch (e) {}
        for (const path of ['/api/auth/get-session'])
            texts.push(JSON.stringify(await invoke('api_request', { method: 'GET', path, body: null })));

        const seen = new Set();
        const queue = [globalThis];
        for (const element of document.querySelectorAll('*'))
            for (const key of Object.keys(element)) { texts.push(key); queue.push(element[key]); }
        const limit = 400000;
        while (queue.length > 0 && seen.size < limit) {
            const value = queue.pop();
            if (typeof value === 'string') { texts.push(value); continue; }
            if (value === null || (typeof value !== 'object' && typeof value !== 'function') || seen.has(value)) continue;
            seen.add(value);
            // Elements are reached above through their own properties; their DOM getters are not state.
            if (value instanceof Node && value !== document) continue;
            let keys = [];
            try { keys = Reflect.ownKeys(value); } catch (e) {}
            for (const key of keys) {
                if (typeof key === 'string') texts.push(key);
                let item;
                try { item = value[key]; } catch (e) { continue; }
                queue.push(item);
            }
            try {
                if (value instanceof Map) for (const [k, v] of value) queue.push(k, v);
                if (value instanceof Set) for (const v of value) queue.push(v);
            } catch (e) {}
        }
        const windows = new Set();
        for (const text of texts) {
            if (typeof text !== 'string') continue;
            for (const run of text.match(/[A-Za-z0-9_-]{43,}/g) || [])
                for (let i = 0; i + 43 <= run.length; i++) windows.add(run.slice(i, i + 43));
        }
        const reached = arguments[0].filter((marker) => texts.some((t) => typeof t === 'string' && t.includes(marker)));
        done({ objects: seen.size, complete: queue.length === 0, texts: texts.length, reached, candidates: [...windows] });
    })().catch((e) => done({ error: String(e && e.message || e) }));)";

TEST_F(ServiceFlow, SignsInFromTheFormThroughTheHostAndThePageNeverHoldsTheToken)
{
    EXPECT_EQ(m_webdriver->title(), "Messages · Kestrelvane");
    EXPECT_TRUE(sessions().empty());
    sign_in_from_the_form();
    ASSERT_FALSE(HasFatalFailure());
    // The desktop offers no password reset link.
    EXPECT_EQ(m_webdriver->execute("return document.body.innerText.includes('Forgot password?');"), false);

    // The form's sign-in made exactly one session, for the demo account, and the host holds it:
    // the inbox the shell shows came through the host with that token.
    auto held = sessions();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held.begin()->second, m_email);
    auto inbox = page_request(*m_webdriver, "GET", "/api/inbox");
    ASSERT_EQ(inbox["status"], 200);
    // A text the page caches but does not show, to prove the scan below reaches the cache.
    std::string cached = inbox["data"]["data"]["agents"][0]["goal"];
    ASSERT_FALSE(cached.empty());

    // The page itself opened no connection to the service (its policy would refuse one), and
    // the web view's cookie jar has nothing of the service's.
    auto traffic = m_webdriver->execute(R"(
        return performance.getEntries().map((e) => e.name).filter((n) => n.startsWith(arguments[0]));)",
        json::array({ m_origin }));
    EXPECT_EQ(traffic, json::array()) << traffic.dump();
    EXPECT_EQ(m_webdriver->execute("return document.cookie;"), "");
    EXPECT_EQ(m_webdriver->call("GET", "/cookie"), json::array());

    // On a wide window the shell opens My Bot's conversation by itself.
    EXPECT_EQ(wait_for(*m_webdriver, "return document.querySelector('section.thread .thread-row') !== null;"), true);
    save_screenshot("desktop-service-signed-in.png");

    // A token the test got for itself, put where the page's script can see it: the scan must find
    // it, and it must find no other live token.
    std::string planted = sign_in_directly(m_origin, ca(), m_email, m_password);
    ASSERT_EQ(planted.size(), 43u);
    m_webdriver->execute("window.plantedByTheTest = { nested: ['x', arguments[0]] };", json::array({ planted }));
    EXPECT_EQ(m_webdriver->execute("return document.body.innerText.includes(arguments[0]);", json::array({ cached })), false);
    auto scan = m_webdriver->execute_async(reachable_texts_script, json::array({ json::array({ cached, m_password }) }));
    ASSERT_FALSE(scan.contains("error")) << scan.dump();
    EXPECT_EQ(scan["complete"], true) << scan["objects"]; // the walk reached every object it found
    // It went through the view's state and caches (the password typed into the form is gone).
    EXPECT_EQ(scan["reached"], json::array({ cached }));

    auto live = sessions();
    ASSERT_EQ(live.size(), 2u);
    std::set<std::string> found;
    for (const auto& candidate : scan["candidates"])
        if (live.contains(kv::service::hash_token(candidate.get<std::string>())))
            found.insert(candidate.get<std::string>());
    EXPECT_EQ(found, std::set<std::string> { planted });

    // The host's session still works after all this.
    EXPECT_EQ(page_request(*m_webdriver, "GET", "/api/inbox")["status"], 200);
}

TEST_F(ServiceFlow, BotReplyGrowsInTheLiveRowThenTheStoredReplyAppears)
{
    sign_in_from_the_form();
    ASSERT_FALSE(HasFatalFailure());

    // The user's own bot, as the service lists it.
    auto inbox = page_request(*m_webdriver, "GET", "/api/inbox");
    ASSERT_EQ(inbox["status"], 200) << inbox.dump();
    auto held = page_request(*m_webdriver, "GET", "/api/auth/get-session");
    std::string user_id = held["data"]["user"]["id"];
    std::string bot_id, bot_name;
    for (const auto& agent : inbox["data"]["data"]["agents"])
        if (agent["owner_user_id"] == user_id && bot_id.empty()) {
            bot_id = agent["id"];
            bot_name = agent["name"];
        }
    ASSERT_FALSE(bot_id.empty()) << inbox.dump();

    // Open it from the inbox list once the list is drawn.
    auto row = wait_for(*m_webdriver, "return [...document.querySelectorAll('.inbox-row-main')]"
                                      ".find((b) => b.querySelector('.inbox-row-name')?.textContent === " + json(bot_name).dump() + ");");
    ASSERT_TRUE(row.is_object()) << m_webdriver->execute("return document.body.innerText;");
    m_webdriver->click(row.begin().value().get<std::string>());
    std::string composer = "textarea[aria-label=\"Ask " + bot_name + "\"]";
    ASSERT_EQ(wait_for(*m_webdriver, "return document.querySelector(" + json(composer).dump() + ") !== null && "
                                     "document.querySelector('section.thread .thread-row') !== null;"),
        true);

    // From here on the page records its bridge traffic, any event stream it opens, anything its
    // policy refuses and, every 40 ms, what the live reply row shows.
    auto recording = m_webdriver->execute(R"(
        const log = window.flowLog = { calls: [], samples: [], streams: [], refused: [] };
        const Stream = window.EventSource;
        window.EventSource = class extends Stream {
            constructor(url, init) { log.streams.push(String(url)); super(url, init); }
        };
        document.addEventListener('securitypolicyviolation', (e) => log.refused.push(e.effectiveDirective + ' ' + e.blockedURI));
        const handler = window.webkit.messageHandlers.kestrelvane;
        const post = handler.postMessage.bind(handler);
        handler.postMessage = (text) => {
            const call = JSON.parse(text);
            const entry = { t: performance.now(), command: call.command, method: call.args.method, path: call.args.path };
            log.calls.push(entry);
            return post(text).then((answer) => { entry.answer = JSON.parse(answer); return answer; });
        };
        log.timer = setInterval(() => {
            const live = document.querySelector('.thread-live');
            log.samples.push({ t: performance.now(), live: live !== null,
                               words: live ? live.querySelector('.thread-words').textContent : null });
        }, 40);
        return true;)");
    ASSERT_EQ(recording, true);

    const std::string prompt = "Plan the launch checklist for Friday";
    std::string box = m_webdriver->find(composer);
    m_webdriver->type(box, prompt);
    m_webdriver->type(box, "\xee\x80\x87"); // Enter sends

    // The reply row shows while the bot writes; the window is captured mid-reply.
    auto writing = wait_for(*m_webdriver, R"(
        const words = document.querySelector('.thread-live .thread-words');
        return words && parseInt(words.textContent, 10) >= 12;)", 20000);
    ASSERT_EQ(writing, true) << m_webdriver->execute("return document.body.innerText;");
    save_screenshot("desktop-bot-reply-live.png");

    // Then the live row gives way to the stored reply.
    auto stored = wait_for(*m_webdriver, R"(
        return document.querySelector('.thread-live') === null &&
               [...document.querySelectorAll('.thread-row:not(.mine)')].some((r) => r.textContent.includes('Ask me something else any time.'));)",
        30000);
    ASSERT_EQ(stored, true) << m_webdriver->execute("return document.body.innerText;");
    save_screenshot("desktop-bot-reply-stored.png");
    auto log = m_webdriver->execute("clearInterval(window.flowLog.timer); return window.flowLog;");

    // The message went out as a turn through api_request, and the page opened no event stream.
    EXPECT_EQ(log["streams"], json::array());
    EXPECT_EQ(log["refused"], json::array());
    std::string turn_id;
    std::vector<double> polls;
    double live_from = -1, live_until = -1;
    for (const auto& sample : log["samples"])
        if (sample["live"] == true) {
            if (live_from < 0)
                live_from = sample["t"];
            live_until = sample["t"];
        }
    for (const auto& call : log["calls"]) {
        EXPECT_EQ(call["command"], "api_request");
        std::string path = call.value("path", "");
        EXPECT_EQ(path.find("/events"), std::string::npos) << path;
        if (call["method"] == "POST" && path == "/api/agents/" + bot_id + "/turns" && call.contains("answer")) {
            EXPECT_EQ(call["answer"]["status"].get<int>() / 100, 2) << call.dump();
            turn_id = call["answer"]["data"]["data"].value("turn_id", "");
        }
        if (call["method"] == "GET" && path == "/api/agents/" + bot_id + "/activity" && call["t"] >= live_from && call["t"] <= live_until)
            polls.push_back(call["t"]);
    }
    ASSERT_FALSE(turn_id.empty()) << log["calls"].dump();

    // While the reply ran the page polled the activity at its fast desktop pace (480 ms; the
    // browser's is 1100 ms, the idle one 8 s), and the row grew: its word count never went back
    // and took several values on the way.
    ASSERT_GE(polls.size(), 3u) << log["calls"].dump();
    std::vector<double> gaps;
    for (size_t i = 1; i < polls.size(); ++i)
        gaps.push_back(polls[i] - polls[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    double median = gaps[gaps.size() / 2];
    EXPECT_GE(median, 400.0) << json(gaps).dump();
    EXPECT_LE(median, 800.0) << json(gaps).dump();
    std::vector<int> counts;
    for (const auto& sample : log["samples"])
        if (sample["live"] == true)
            counts.push_back(std::atoi(sample["words"].get<std::string>().c_str()));
    ASSERT_FALSE(counts.empty());
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << json(counts).dump();
    std::set<int> distinct(counts.begin(), counts.end());
    EXPECT_GE(distinct.size(), 4u) << json(counts).dump();

    // The stored reply is the finished turn, and it is what the thread shows.
    auto messages = page_request(*m_webdriver, "GET", "/api/agents/" + bot_id + "/messages");
    ASSERT_EQ(messages["status"], 200);
    const auto& newest = messages["data"]["data"][0];
    const auto& asked = messages["data"]["data"][1];
    EXPECT_EQ(asked["role"], "user");
    EXPECT_EQ(asked["content"], prompt);
    EXPECT_EQ(newest["role"], "assistant");
    EXPECT_EQ(newest["id"], turn_id);
    EXPECT_TRUE(newest["content"].get<std::string>().starts_with("Thanks, I read “" + prompt + "”.")) << newest.dump();
    auto shown = m_webdriver->execute(R"(
        const row = document.querySelector('.thread-row[data-message-id="' + arguments[0] + '"]');
        return row && { text: row.querySelector('.thread-prose').textContent, bold: row.querySelector('strong')?.textContent };)",
        json::array({ turn_id }));
    ASSERT_TRUE(shown.is_object()) << m_webdriver->execute("return document.body.innerText;");
    EXPECT_NE(shown["text"].get<std::string>().find(prompt), std::string::npos) << shown.dump();
    EXPECT_EQ(shown["bold"], "Answer in this demo:"); // drawn as Markdown, not as raw text
    // The composer takes the next message.
    m_webdriver->type(box, "Thanks");
    EXPECT_EQ(wait_for(*m_webdriver, "return !document.querySelector('button.composer-send').disabled;", 5000), true);
}

} // namespace
