// Hostile page messages in the real host window under Xvfb: nested past any bound, larger than
// any call, or wide enough to punish a lookup that is not constant time. Each must get an answer
// or the refusal, never take the host down or stall it.

#include "host_harness.h"
#include "test_https_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using kv::desktop_test::WebDriverClient;
using kv::host::test::RecordedRequest;
using kv::host::test::ScriptedResponse;
using kv::host::test::TestHttpsServer;
using nlohmann::json;

namespace {

constexpr const char* test_page = "kestrelvane://localhost/test/index.html";

// The page's helpers: two ways to post a message of its own making, raw to the script-message
// handler or through the page's invoke function with JSON.stringify replaced.
constexpr const char* page_helpers = R"(
    const handler = window.webkit.messageHandlers.kestrelvane;
    const outcome = (promise) => promise.then((value) => ({ value }), (e) => ({ error: String(e && e.message || e) }));
    const post = (text) => outcome(handler.postMessage(text));
    const invokeWith = (text) => {
        const saved = JSON.stringify;
        JSON.stringify = () => text;
        try { return outcome(window.__kestrelvaneInvoke('api_request', {})); } finally { JSON.stringify = saved; }
    };
    const arrays = (depth) => '['.repeat(depth) + ']'.repeat(depth);
    const objects = (depth) => '{"a":'.repeat(depth) + '0' + '}'.repeat(depth);
    const alive = () => outcome(window.__kestrelvaneInvoke('desktop_update', { check: false }));
)";

class PageMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home = kv::desktop_test::make_home("kv-page-messages", { "Downloads", ".config" });
        ASSERT_FALSE(m_home.empty());
        ASSERT_NO_FATAL_FAILURE(m_host.start_against(m_home, KV_TEST_HOST, m_server.origin(), m_server.ca_pem()));
        m_webdriver = m_host.client();
        m_webdriver->navigate(test_page);
        ASSERT_EQ(m_webdriver->current_url(), test_page);
    }

    void TearDown() override
    {
        m_host.stop();
        std::error_code error;
        fs::remove_all(m_home, error);
    }

    json run(const std::string& script, const json& args = json::array())
    {
        return m_webdriver->execute_async(std::string(page_helpers) + script, args);
    }

    TestHttpsServer m_server;
    fs::path m_home;
    kv::desktop_test::DriverSession m_host;
    WebDriverClient* m_webdriver = nullptr;
};

TEST_F(PageMessages, DeepAndHugeMessagesAreRefusedAndTheHostGoesOn)
{
    // Each kind of message at each depth, posted raw and through invoke; one script per kind.
    const char* kinds[] = { "bodyArrays", "bodyObjects", "extraMember", "argsThemselves", "unknownCommand",
        "updateExtraMember", "wholeMessage" };
    for (const char* kind : kinds) {
        auto result = run(R"(
            const done = arguments[arguments.length - 1];
            const request = (rest) => '{"command":"api_request","args":{"method":"POST","path":"/api/inbox/direct"' + rest + '}}';
            const make = {
                bodyArrays: (d) => request(',"body":' + arrays(d)),
                bodyObjects: (d) => request(',"body":' + objects(d)),
                extraMember: (d) => request(',"requestId":null,"more":' + objects(d)),
                argsThemselves: (d) => '{"command":"api_request","args":' + arrays(d) + '}',
                unknownCommand: (d) => '{"command":"no_such_command","args":' + arrays(d) + '}',
                updateExtraMember: (d) => '{"command":"desktop_update","args":{"check":false,"x":' + objects(d) + '}}',
                wholeMessage: (d) => arrays(d),
            }[arguments[0]];
            (async () => {
                const answers = {};
                for (const depth of [1000, 50000, 100000, 1000000]) {
                    const text = make(depth);
                    answers[depth + ' posted'] = await post(text);
                    answers[depth + ' invoked'] = await invokeWith(text);
                }
                done(answers);
            })().catch((e) => done({ failed: String(e && e.message || e) }));)",
            json::array({ kind }));
        ASSERT_EQ(result.size(), 8u) << kind << ": " << result.dump();
        for (const auto& [name, answer] : result.items())
            EXPECT_EQ(answer, json({ { "error", "Invalid arguments." } })) << kind << " " << name;
    }

    auto huge = run(R"(
        const done = arguments[arguments.length - 1];
        (async () => {
            const text = '{"command":"api_request","args":{"method":"POST","path":"/api/inbox/direct","body":"'
                + 'a'.repeat(64 * 1024 * 1024) + '"}}';
            done({ posted: await post(text), invoked: await invokeWith(text) });
        })().catch((e) => done({ failed: String(e && e.message || e) }));)");
    EXPECT_EQ(huge, json({ { "posted", { { "error", "Invalid arguments." } } }, { "invoked", { { "error", "Invalid arguments." } } } }));

    // A value that is not text, posted as it is. The engine passes it on when it can serialise it
    // (10 000 deep: the host refuses it); a million deep it never reaches the host, and the page's
    // promise stays pending. Either way the host answers the next call at once.
    auto values = run(R"(
        const done = arguments[arguments.length - 1];
        const nestedValue = (depth) => { let v = []; for (let i = 0; i < depth; ++i) v = [v]; return v; };
        const settled = (promise) => Promise.race([promise, new Promise((r) => setTimeout(() => r('pending'), 2000))]);
        (async () => {
            const answers = {};
            for (const depth of [10000, 1000000]) {
                answers[depth] = await settled(outcome(Promise.resolve().then(() => handler.postMessage(nestedValue(depth)))));
                answers[depth + ' then'] = await alive();
            }
            done(answers);
        })();)");
    EXPECT_EQ(values["10000"], json({ { "error", "Invalid arguments." } })) << values.dump();
    EXPECT_TRUE(values["1000000"] == "pending" || values["1000000"] == json({ { "error", "Invalid arguments." } })) << values.dump();
    EXPECT_EQ(values["10000 then"]["value"]["state"], "needsInstall") << values.dump();
    EXPECT_EQ(values["1000000 then"]["value"]["state"], "needsInstall") << values.dump();

    // Within the bounds the same call is answered, and the host answers on.
    auto shallow = run(R"(
        const done = arguments[arguments.length - 1];
        (async () => done({ shallow: await post('{"command":"api_request","args":{"method":"POST","path":"/api/inbox/direct","body":'
                                                + objects(100) + '}}'),
                            after: await alive() }))();)");
    ASSERT_TRUE(shallow["shallow"].contains("value")) << shallow.dump();
    EXPECT_EQ(json::parse(shallow["shallow"]["value"].get<std::string>())["status"], 200);
    EXPECT_EQ(shallow["after"]["value"]["state"], "needsInstall");
    // Only the call within the bounds reached the service.
    auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body.size(), 100u * 5 + 1 + 100);
}

TEST_F(PageMessages, WideObjectsPassBothWaysInTheirOwnOrder)
{
    constexpr int keys = 200'000;
    // The service answers with as wide an object, keys in its own (descending) order.
    std::string answer = "{";
    for (int i = keys; i >= 1; --i)
        answer += (i == keys ? "\"w" : ",\"w") + std::to_string(i) + "\":" + std::to_string(i);
    answer += "}";
    m_server.set_handler([&answer](const RecordedRequest&) { return ScriptedResponse::json(200, answer); });

    auto result = run(R"(
        const done = arguments[arguments.length - 1];
        const keys = arguments[0];
        const body = {};
        for (let i = keys; i >= 1; --i)
            body['k' + i] = i;
        const sent = JSON.stringify(body);
        window.__kestrelvaneInvoke('api_request', { method: 'POST', path: '/api/inbox/direct', body })
            .then((answer) => {
                const names = Object.keys(answer.data);
                done({ status: answer.status, count: names.length, first: names[0], last: names[names.length - 1], sent });
            }, (e) => done({ error: String(e && e.message || e) }));)",
        json::array({ keys }));
    ASSERT_FALSE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["status"], 200);
    EXPECT_EQ(result["count"], keys);
    EXPECT_EQ(result["first"], "w" + std::to_string(keys));
    EXPECT_EQ(result["last"], "w1");
    // The body reached the service as the page wrote it, member for member.
    auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].body == result["sent"].get<std::string>()) << requests[0].body.substr(0, 200);
}

} // namespace
