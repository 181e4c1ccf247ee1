// Local-model rules: origins, model names, which turns a local model answers, the messages it is
// sent, and the reading of its stream.
#include "ollama/ollama_rules.h"

#include <gtest/gtest.h>

using namespace kv::bridge;
using nlohmann::json;

TEST(OllamaOrigin, OnlyLiteralLoopbackAndTailnetAddresses) {
    struct Case {
        const char* url;
        const char* origin; // nullptr: refused
        const char* address;
        int port;
    } cases[] = {
        {"http://127.0.0.1:11434", "http://127.0.0.1:11434", "127.0.0.1", 11434},
        {"http://localhost:11434/", "http://127.0.0.1:11434", "127.0.0.1", 11434},
        {"HTTP://LocalHost:11434", "http://127.0.0.1:11434", "127.0.0.1", 11434},
        {"http://[::1]:11434", "http://[::1]:11434", "::1", 11434},
        {"http://100.64.1.2", "http://100.64.1.2", "100.64.1.2", 80},
        {"https://100.127.255.255:443/", "https://100.127.255.255", "100.127.255.255", 443},
        {"http://100.100.0.0:8080", "http://100.100.0.0:8080", "100.100.0.0", 8080},
        // Outside the tailnet range, or not an address at all.
        {"http://100.128.0.1:11434", nullptr, "", 0},
        {"http://100.63.255.255", nullptr, "", 0},
        {"http://192.168.1.5:11434", nullptr, "", 0},
        {"http://ollama.local:11434", nullptr, "", 0},
        {"http://[::2]:11434", nullptr, "", 0},
        {"http://[::1", nullptr, "", 0},
        {"http://100.64.1.256", nullptr, "", 0},
        {"http://100.64.1", nullptr, "", 0},
        {"http://100.64.1.2.3", nullptr, "", 0},
        // Leading zeros: resolvers read "064" as octal, which would leave the tailnet.
        {"http://100.064.1.2:11434", nullptr, "", 0},
        {"http://100.64.01.2", nullptr, "", 0},
        {"http://0100.64.1.2", nullptr, "", 0},
        {"http://127.0.0.1:011434", nullptr, "", 0},
        // A path, user info, a query, a fragment, a second slash, a bad port or scheme.
        {"http://127.0.0.1:11434/api", nullptr, "", 0},
        {"http://127.0.0.1:11434//", nullptr, "", 0},
        {"http://user:pw@127.0.0.1:11434", nullptr, "", 0},
        {"http://127.0.0.1@100.64.1.2", nullptr, "", 0},
        {"http://127.0.0.1?x=1", nullptr, "", 0},
        {"http://127.0.0.1#x", nullptr, "", 0},
        {"http://127.0.0.1:", nullptr, "", 0},
        {"http://127.0.0.1:0", nullptr, "", 0},
        {"http://127.0.0.1:65536", nullptr, "", 0},
        {"http://127.0.0.1:11434 ", nullptr, "", 0},
        {"ftp://127.0.0.1:11434", nullptr, "", 0},
        {"127.0.0.1:11434", nullptr, "", 0},
        {"", nullptr, "", 0},
    };
    for (const auto& c : cases) {
        auto origin = parse_ollama_origin(c.url);
        if (!c.origin) {
            EXPECT_FALSE(origin) << c.url << " -> " << origin->text;
            continue;
        }
        ASSERT_TRUE(origin) << c.url;
        EXPECT_EQ(origin->text, c.origin) << c.url;
        EXPECT_EQ(origin->address, c.address) << c.url;
        EXPECT_EQ(origin->port, c.port) << c.url;
    }
}

TEST(OllamaModels, NamesAndEntries) {
    struct Case {
        std::string name;
        bool usable;
    } names[] = {
        {"llama3.2", true},
        {"llama3.2:latest", true},
        {"hf.co/org/model:Q4_K_M", true},
        {"cloud:7b", true},
        {"x-cloudy", true},
        {"Cloud", true},
        {"gpt-oss:120b-cloud", false},
        {"x:cloud", false},
        {"x-cloud:7b", false},
        {"X-CLOUD", false},
        {"a/../b", false},
        {"a/./b", false},
        {"a//b", false},
        {"a/", false},
        {"..", false},
        {".a", false},
        {"-a", false},
        {"a:", false},
        {"a:b:c", false},
        {"a b", false},
        {"a:-b", false},
        {"mod\xc3\xa8le", false},
        {"", false},
        {std::string(113, 'm'), true},
        {std::string(114, 'm'), false},
    };
    for (const auto& c : names)
        EXPECT_EQ(usable_model_name(c.name), c.usable) << c.name;

    json tags = {{"models",
                  {{{"name", "llama3.2"}},
                   {{"name", "no-completion"}, {"capabilities", {"embedding"}}},
                   {{"name", "chat"}, {"capabilities", {"completion", "tools"}}},
                   {{"name", "far"}, {"remote_host", "https://ollama.example"}},
                   {{"name", "far2"}, {"remote_model", "big"}},
                   {{"name", "near"}, {"remote_host", nullptr}},
                   {{"name", 7}},
                   {{"name", "llama3.2"}},
                   "not an object"}}};
    EXPECT_EQ(usable_local_models(tags), (std::vector<std::string>{"llama3.2", "chat", "near"}));
    json many = {{"models", json::array()}};
    for (int i = 0; i < 40; ++i)
        many["models"].push_back({{"name", "m" + std::to_string(i)}});
    EXPECT_EQ(usable_local_models(many).size(), 32u);
    EXPECT_TRUE(usable_local_models(json::array()).empty());
}

TEST(OllamaTurns, WhichTurnsALocalModelAnswers) {
    const std::vector<std::string> usable{"llama3.2"};
    json base = {{"id", "turn_1"}, {"model", "ollama:llama3.2"}, {"isolated", false}, {"prompt", "hi"}};
    struct Case {
        const char* what;
        json change;
        bool allowed;
    } cases[] = {
        {"a private turn", json::object(), true},
        {"a bot turn", {{"id", "bturn_1"}}, true},
        {"a roles turn is isolated", {{"id", "turn_roles_1"}, {"isolated", true}}, true},
        {"a roles turn that is not isolated", {{"id", "turn_roles_1"}}, false},
        {"an isolated turn", {{"isolated", true}}, false},
        {"another id", {{"id", "job_1"}}, false},
        {"a team conversation", {{"conversation_id", "conv_1"}}, false},
        {"an empty conversation id", {{"conversation_id", ""}}, true},
        {"a preview flag", {{"preview", true}}, false},
        {"a preview id", {{"id", "turn_preview_1"}}, false},
        {"a model not installed", {{"model", "ollama:mistral"}}, false},
        {"no model name", {{"model", "ollama:"}}, false},
    };
    for (const auto& c : cases) {
        json turn = base;
        turn.update(c.change);
        EXPECT_EQ(ollama_turn_allowed(turn, usable), c.allowed) << c.what;
    }
    EXPECT_EQ(ollama_model_name("ollama:llama3.2"), "llama3.2");
}

TEST(OllamaTurns, MessagesCarryTheLastTwelveEntries) {
    json history = json::array();
    history.push_back({{"role", "system"}, {"content", "ignored"}});
    history.push_back({{"role", "user"}, {"content", 42}});
    for (int i = 0; i < 15; ++i)
        history.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", "m" + std::to_string(i)}});
    history.back()["content"] = std::string(9000, 'x');
    json turn = {{"id", "turn_1"}, {"agent_name", "Ada"}, {"prompt", "now"}, {"history", history}};
    json messages = ollama_messages(turn);
    ASSERT_EQ(messages.size(), 14u);
    EXPECT_EQ(messages[0], (json{{"role", "system"},
                                 {"content", "You are Ada, a personal AI teammate in Kestrelvane. Reply concisely and helpfully."}}));
    EXPECT_EQ(messages[1]["content"], "m3");
    EXPECT_EQ(messages[12]["content"].get<std::string>().size(), 8000u);
    EXPECT_EQ(messages[13], (json{{"role", "user"}, {"content", "now"}}));

    turn["isolated"] = true;
    EXPECT_EQ(ollama_messages(turn), json::array({{{"role", "user"}, {"content", "now"}}}));
}

namespace {

std::string frame(const json& f) { return f.dump() + "\n"; }
json content(const std::string& text) { return {{"message", {{"role", "assistant"}, {"content", text}}}, {"done", false}}; }

std::string failure_of(const std::function<void(OllamaStream&)>& run) {
    OllamaStream stream("ollama:llama3.2");
    try {
        run(stream);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(OllamaStream, FramesSplitAtEveryByteAreReadWhole) {
    std::string body = frame(content("Grüße, ")) + "\n  \n" + frame(content("日本 🙂")) +
                       frame({{"message", {{"thinking", "hidden"}}}}) +
                       frame({{"message", {{"content", ""}}}, {"done", true}, {"prompt_eval_count", 12}, {"eval_count", 7}});
    OllamaStream stream("ollama:llama3.2");
    int grew = 0;
    bool done = false;
    for (char c : body) {
        auto p = stream.feed(std::string_view(&c, 1));
        grew += p.grew;
        done = done || p.done;
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(grew, 2);
    EXPECT_EQ(stream.answer(), "Grüße, 日本 🙂");
    ASSERT_TRUE(stream.usage());
    EXPECT_EQ(stream.usage()->input_tokens, 12);
    EXPECT_EQ(stream.usage()->output_tokens, 7);
    EXPECT_EQ(stream.usage()->model, "ollama:llama3.2");
}

TEST(OllamaStream, FailuresAndEndings) {
    EXPECT_EQ(failure_of([](OllamaStream& s) { s.feed(frame({{"error", "model 'x' not found at /home/owner"}})); }),
              kOllamaFailed);
    EXPECT_EQ(failure_of([](OllamaStream& s) { s.feed(frame(content("a")) + frame({{"remote_model", "big"}})); }),
              kOllamaFailed);
    EXPECT_EQ(failure_of([](OllamaStream& s) { s.feed(frame({{"remote_host", "https://far"}})); }), kOllamaFailed);
    EXPECT_EQ(failure_of([](OllamaStream& s) { s.feed("not json\n"); }), kOllamaInvalid);
    EXPECT_EQ(failure_of([](OllamaStream& s) { s.feed(std::string(100, '[') + "\n"); }), kOllamaInvalid);
    // An unfinished line past a million characters, fed in pieces; a line of exactly that passes.
    EXPECT_EQ(failure_of([](OllamaStream& s) {
                  for (int i = 0; i < 1001; ++i)
                      s.feed(std::string(1000, ' '));
                  s.feed(" ");
              }),
              kOllamaInvalid);
    EXPECT_EQ(failure_of([](OllamaStream& s) {
                  s.feed(std::string(999'999, ' ') + "\n");
              }),
              "");
    // Counted in characters, not bytes: 400 000 three-byte characters are within the bound.
    EXPECT_EQ(failure_of([](OllamaStream& s) {
                  std::string wide;
                  for (int i = 0; i < 400'000; ++i)
                      wide += "日";
                  s.feed(frame({{"message", {{"thinking", wide}}}}));
              }),
              "");
    EXPECT_EQ(failure_of([](OllamaStream& s) {
                  s.feed(frame(content(std::string(100'000, 'a'))));
                  s.feed(frame(content("b")));
              }),
              kOllamaTooLong);
    // Done with a blank answer does not end the chat; the next non-blank done does.
    OllamaStream stream("ollama:m");
    EXPECT_FALSE(stream.feed(frame({{"message", {{"content", " "}}}, {"done", true}})).done);
    auto p = stream.feed(frame(content("ok")) + frame({{"done", true}, {"prompt_eval_count", 1'000'000'001}, {"eval_count", 1}}) +
                         frame({{"error", "after the end"}}));
    EXPECT_TRUE(p.done);
    EXPECT_EQ(stream.answer(), " ok");
    EXPECT_FALSE(stream.usage()); // a count out of range gives no usage
    // A stream that ends without done is incomplete; finish() reads a last line without a break.
    OllamaStream open("ollama:m");
    open.feed(frame(content("partial")));
    EXPECT_FALSE(open.finish().done);
    OllamaStream last("ollama:m");
    last.feed(frame(content("x")) + json{{"done", true}}.dump());
    EXPECT_TRUE(last.finish().done);
}
