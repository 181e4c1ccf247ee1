#include <fstream>

#include "pairing_helpers.h"

namespace kv::service::test {

using nlohmann::json;

namespace {

std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Everything the store keeps on disk: the database and its write-ahead log.
std::string store_bytes(const std::filesystem::path& dir) {
    return file_bytes(dir / "service.db") + file_bytes(dir / "service.db-wal");
}

json connection(const json& settings, const std::string& provider) {
    for (const auto& c : settings["data"]["connections"])
        if (c["provider"] == provider)
            return c;
    return nullptr;
}

} // namespace

TEST_F(ServiceTest, ApiKeysAreSealedAndNeverAnswered) {
    std::string alex = demo();
    const std::string key = "sk-test-Zq81hV0pLmXc3Rt7Yw2e";
    auto saved = call("PUT", "/api/ai-settings", alex, {{"provider", "openai"}, {"model", " gpt-5 "}, {"api_key", "  " + key + "\n"}, {"save_only", true}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    auto settings = call("GET", "/api/ai-settings", alex);
    EXPECT_EQ(connection(settings.json(), "openai"), json({{"provider", "openai"}, {"key_last4", "Yw2e"}, {"model", "gpt-5"}}));
    // The seeded connection and team model, and no default chosen by a save_only save.
    EXPECT_EQ(connection(settings.json(), "anthropic")["model"], "claude-sonnet-4");
    EXPECT_EQ(settings.json()["data"]["team_models"][0]["team_name"], "Riverside Studio");
    EXPECT_TRUE(settings.json()["data"]["default_connection"].is_null());
    EXPECT_EQ(settings.json()["data"]["oauth_providers"]["openai"], true);

    // Replaced: the newer key's last four, a blank model stored as none.
    const std::string second = "sk-test-second-key-Hh93";
    ASSERT_EQ(call("PUT", "/api/ai-settings", alex, {{"provider", "openai"}, {"model", ""}, {"api_key", second}, {"save_only", true}}).status, 200);
    auto replaced = call("GET", "/api/ai-settings", alex);
    EXPECT_EQ(connection(replaced.json(), "openai"), json({{"provider", "openai"}, {"key_last4", "Hh93"}, {"model", nullptr}}));

    // Refusals never repeat the key either.
    for (const json& body : {json{{"provider", "openai"}, {"api_key", "sk short"}},
                             json{{"provider", "mistral"}, {"api_key", key}},
                             json{{"provider", "openai"}, {"api_key", key + std::string(600, 'x')}}}) {
        auto refused = call("PUT", "/api/ai-settings", alex, body);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(refused.body.find("sk"), std::string::npos) << refused.body;
    }

    for (const auto* answer : {&saved, &settings, &replaced}) {
        EXPECT_EQ(answer->body.find(key), std::string::npos);
        EXPECT_EQ(answer->body.find(second), std::string::npos);
    }
    std::string disk = store_bytes(m_dir);
    ASSERT_FALSE(disk.empty());
    EXPECT_EQ(disk.find(key), std::string::npos);
    EXPECT_EQ(disk.find(second), std::string::npos);
    EXPECT_EQ(disk.find("sk-test"), std::string::npos);
    EXPECT_EQ(disk.find("sk-demo"), std::string::npos); // the seeded key too
    // The secret that seals them is the owner's alone.
    auto mode = std::filesystem::status(m_dir / "ai-keys.secret").permissions();
    EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Removal, then nothing left to remove; a saved key survives a restart unread by anyone.
    EXPECT_EQ(call("DELETE", "/api/ai-settings?provider=openai", alex).status, 204);
    EXPECT_TRUE(connection(call("GET", "/api/ai-settings", alex).json(), "openai").is_null());
    EXPECT_EQ(call("DELETE", "/api/ai-settings?provider=openai", alex).status, 404);
    EXPECT_EQ(call("DELETE", "/api/ai-settings?provider=other", alex).status, 400);
    EXPECT_EQ(call("GET", "/api/ai-settings").status, 401);
}

TEST_F(ServiceTest, SavingAKeyToUseMakesItTheDefaultAndRemovingItForgetsThat) {
    std::string patel = sam();
    ASSERT_EQ(call("PUT", "/api/ai-settings", patel, {{"provider", "google"}, {"api_key", "AIzaSyExampleKey123"}}).status, 200);
    EXPECT_EQ(call("GET", "/api/ai-settings", patel).json()["data"]["default_connection"], "google");
    ASSERT_EQ(call("DELETE", "/api/ai-settings?provider=google", patel).status, 204);
    EXPECT_TRUE(call("GET", "/api/ai-settings", patel).json()["data"]["default_connection"].is_null());
}

TEST_F(ComputersTest, ApprovalSetsTheDefaultConnectionOnlyWhenAsked) {
    std::string alex = demo();
    ASSERT_EQ(call("PUT", "/api/ai-settings", alex, {{"provider", "openai"}, {"api_key", "sk-test-default-1234"}}).status, 200);
    auto preferred = [&] { return call("GET", "/api/ai-settings", alex).json()["data"]["default_connection"]; };
    ASSERT_EQ(preferred(), "openai");
    pair(alex, "desk", false);
    EXPECT_EQ(preferred(), "openai");
    pair(alex, "laptop", true);
    EXPECT_EQ(preferred(), "bridge");
}

TEST_F(ServiceTest, ChatGptSignInStartsAtTheSettingWithAStateOfItsOwn) {
    std::string alex = demo();
    auto first = call("GET", "/api/ai-settings/oauth/openai/start", alex);
    ASSERT_EQ(first.status, 200) << first.body;
    std::string url = first.json()["data"]["authorize_url"];
    const std::string base = "https://auth.openai.com/oauth/authorize?response_type=code&state=";
    ASSERT_EQ(url.rfind(base, 0), 0u) << url;
    std::string state = url.substr(base.size());
    EXPECT_GE(state.size(), 40u);
    std::string again = call("GET", "/api/ai-settings/oauth/openai/start", alex).json()["data"]["authorize_url"];
    EXPECT_NE(again, url);
    EXPECT_EQ(store_bytes(m_dir).find(state), std::string::npos); // kept as a hash only
    EXPECT_EQ(call("GET", "/api/ai-settings/oauth/openai/start").status, 401);

    // Without the setting the sign-in is neither offered nor started.
    m_service.reset();
    Config c = config();
    c.openai_authorize_url.clear();
    m_service = std::make_unique<Service>(c);
    m_service->start();
    alex = demo();
    EXPECT_EQ(call("GET", "/api/ai-settings", alex).json()["data"]["oauth_providers"]["openai"], false);
    EXPECT_EQ(call("GET", "/api/ai-settings/oauth/openai/start", alex).status, 404);
}

} // namespace kv::service::test
