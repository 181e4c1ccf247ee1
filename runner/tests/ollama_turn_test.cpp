// Local-model turns against the Ollama stand-in, without the service: the model list and the
// chat's modes, each ending in its result or one of the two fixed texts, and what is sent.
#include "ollama/ollama_client.h"
#include "ollama/ollama_turn.h"
#include "ollama_fixture.h"
#include "support/run_task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <thread>

using namespace kv::bridge;
using kv::bridge::testing::OllamaFixture;
using kv::bridge::testing::run;
namespace asio = boost::asio;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    std::optional<RunResult> result;
    std::string error;
};

Outcome chat(const std::string& origin, json turn, std::int64_t limit_ms = 20'000) {
    Env env{{"PATH", "/usr/bin:/bin"}, {"BRIDGE_OLLAMA_URL", origin}};
    Settings settings = load_settings(env, json::object(), std::nullopt, "/");
    settings.turn_timeout_ms = limit_ms; // the seam: below the 10 s floor
    // "bturn_" ids stream nothing, and the cancellation check never comes within these runs.
    ApiClient api(make_client_tls(), "https://127.0.0.1:1", "kvb_unused");
    RunnerContext ctx{settings, env, api, Logger{[](const std::string&) {}, [](const std::string&) {}}, {}};
    Outcome out;
    try {
        out.result = run(run_ollama_turn(ctx, std::move(turn)));
    } catch (const RunError& e) {
        out.error = e.what();
    }
    return out;
}

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 250 && !condition(); ++i)
        std::this_thread::sleep_for(20ms);
    return condition();
}

json turn(const std::string& prompt, const std::string& model = "ollama:llama3.2") {
    return {{"id", "bturn_1"}, {"agent_name", "Ada"}, {"model", model}, {"prompt", prompt}, {"isolated", false}};
}

} // namespace

TEST(OllamaClient, ListsUsableModelsFromAnAllowedOriginOnly) {
    OllamaFixture ollama;
    auto models = run(list_local_models(ollama.origin()));
    ASSERT_TRUE(models);
    EXPECT_EQ(*models, (std::vector<std::string>{"llama3.2", "qwen2.5-coder:7b"}));
    EXPECT_EQ(ollama_detail(*models),
              (json{{"cli", "ollama"}, {"installed", true}, {"authenticated", true}, {"account", nullptr},
                    {"subscription", nullptr}, {"version", nullptr}, {"models", *models}}));
    // "localhost" goes to 127.0.0.1 without a lookup; a name or a path never gets a request.
    const std::string port = std::to_string(ollama.port());
    EXPECT_TRUE(run(list_local_models("http://localhost:" + port + "/")));
    const auto asked = ollama.requests().size();
    EXPECT_FALSE(run(list_local_models("http://127.0.0.1:" + port + "/api")));
    EXPECT_FALSE(run(list_local_models("http://ip6-localhost:" + port)));
    EXPECT_EQ(ollama.requests().size(), asked);
    EXPECT_FALSE(run(list_local_models("http://127.0.0.1:1"))); // nothing listens there
    EXPECT_EQ(ollama.requests()[0].target, "/api/tags");
}

TEST(OllamaTurn, ModesEndInTheAnswerOrAFixedText) {
    OllamaFixture ollama;
    const std::string check = kOllamaCheck;
    struct Case {
        std::string prompt;
        std::string text;  // expected answer, or
        std::string error; // expected fixed text
    } cases[] = {
        {"hello", "Hello from ollama.", ""},
        {"split-bytes please", "Grüße 日本 🙂", ""},
        {"thinking-only:3000000", "Thought it through.", ""},
        {"no-done", "", check},
        {"error-frame", "", check},
        {"remote-model", "", check},
        {"redirect", "", check},
        {"status-500", "", check},
        {"long-line", "", check},
        {"long-answer", "", check},
    };
    for (const auto& c : cases) {
        Outcome out = chat(ollama.origin(), turn(c.prompt));
        EXPECT_EQ(out.error, c.error) << c.prompt;
        if (c.error.empty()) {
            ASSERT_TRUE(out.result) << c.prompt;
            EXPECT_EQ(out.result->text, c.text) << c.prompt;
            EXPECT_EQ(out.result->cli, "ollama");
            ASSERT_TRUE(out.result->usage) << c.prompt;
            EXPECT_EQ(out.result->usage->input_tokens, 21);
            EXPECT_EQ(out.result->usage->output_tokens, 5);
            EXPECT_EQ(out.result->usage->model, "ollama:llama3.2");
        }
    }
    // Every chat went to the model by its own name, without credentials of any kind.
    auto chats = ollama.chats();
    ASSERT_EQ(chats.size(), std::size(cases));
    for (const auto& r : ollama.requests()) {
        for (const char* header : {"authorization", "cookie", "proxy-authorization"})
            EXPECT_FALSE(r.has_header(header)) << header;
    }
    json body = json::parse(chats[0].body);
    EXPECT_EQ(body["model"], "llama3.2");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["messages"].back(), (json{{"role", "user"}, {"content", "hello"}}));
}

TEST(OllamaTurn, RefusalsAndTheTimeLimit) {
    OllamaFixture ollama;
    EXPECT_EQ(chat(ollama.origin(), turn("hi", "ollama:mistral")).error, kOllamaCheck); // not installed
    EXPECT_EQ(chat(ollama.origin(), turn("hi", "ollama:gpt-oss:120b-cloud")).error, kOllamaCheck);
    json isolated = turn("hi");
    isolated["isolated"] = true;
    EXPECT_EQ(chat(ollama.origin(), isolated).error, kOllamaCheck);
    EXPECT_EQ(chat("http://192.168.1.5:11434", turn("hi")).error, kOllamaCheck);
    EXPECT_TRUE(ollama.chats().empty()); // refused before any chat was sent

    EXPECT_EQ(chat(ollama.origin(), turn("hang"), 400).error, kOllamaTimedOut);
    EXPECT_TRUE(eventually([&] { return ollama.clients_gone_early() == 1; }));
}
