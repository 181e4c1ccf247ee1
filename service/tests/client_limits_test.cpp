// Limits per client: failed sign-ins per address and per account, pairing starts per address,
// and password hashing kept off the I/O threads. Clients differ by their loopback source address.
#include <algorithm>
#include <atomic>
#include <thread>

#include "service_fixture.h"

namespace kv::service::test {

using nlohmann::json;

namespace {

class ClientLimitsTest : public ServiceTest {
  protected:
    Config config() const override {
        Config c = ServiceTest::config();
        c.sign_in_failures_per_address = 4;
        c.sign_in_failures_per_account = 3;
        c.sign_in_window_ms = 60'000;
        return c;
    }

    HttpResult sign_in_from(const std::string& address, const std::string& email, const std::string& password) {
        Call c{"POST", "/api/auth/sign-in/email", json{{"email", email}, {"password", password}}.dump(),
               {{"Content-Type", "application/json"}}};
        c.source_address = address;
        return http_call(port(), c);
    }
};

} // namespace

TEST_F(ClientLimitsTest, FailedSignInsAreLimitedPerAddress) {
    // Unknown accounts, so only the address adds up.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sign_in_from("127.0.0.2", "nobody" + std::to_string(i) + "@example.com", "wrong").status, 401);
    auto refused = sign_in_from("127.0.0.2", "demo@kestrelvane.test", "demo-password-1");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.json()["message"].get<std::string>().rfind("Too many failed sign-ins from this address. Try "
                                                                  "again in ",
                                                                  0),
              0u)
        << refused.body;
    EXPECT_TRUE(refused.header("retry-after"));
    EXPECT_FALSE(refused.header("set-auth-token"));
    // Another client is not held back.
    EXPECT_EQ(sign_in_from("127.0.0.3", "demo@kestrelvane.test", "demo-password-1").status, 200);
}

TEST_F(ClientLimitsTest, FailedSignInsAreLimitedPerAccount) {
    // Guesses from three addresses at one account.
    for (const char* address : {"127.0.0.4", "127.0.0.5", "127.0.0.6"})
        EXPECT_EQ(sign_in_from(address, "sam@kestrelvane.test", "wrong guess").status, 401);
    auto refused = sign_in_from("127.0.0.7", "sam@kestrelvane.test", "demo-password-1");
    EXPECT_EQ(refused.status, 429);
    EXPECT_NE(refused.json()["error"].get<std::string>().find("for this account"), std::string::npos);
    EXPECT_EQ(sign_in_from("127.0.0.7", "jordan@kestrelvane.test", "demo-password-1").status, 200);
    // Successful sign-ins cost nothing of the address's allowance.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sign_in_from("127.0.0.8", "jordan@kestrelvane.test", "demo-password-1").status, 200);
}

TEST_F(ClientLimitsTest, PairingStartsAreLimitedPerAddress) {
    auto start_from = [&](const std::string& address) {
        Call c{"POST", "/api/agent-bridge/pair/start", R"({"hostname":"box","cwd":"/w"})",
               {{"Content-Type", "application/json"}}};
        c.source_address = address;
        return http_call(port(), c).status;
    };
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(start_from("127.0.0.9"), 200) << i;
    EXPECT_EQ(start_from("127.0.0.9"), 429);
    EXPECT_EQ(start_from("127.0.0.10"), 200);
}

// One I/O thread and one hashing thread: a queue of sign-ins must not hold up a cheap request.
class HashingPoolTest : public ServiceTest {
  protected:
    Config config() const override {
        Config c = ServiceTest::config();
        c.threads = 1;
        c.work_threads = 1;
        return c;
    }
};

TEST_F(HashingPoolTest, SignInsDoNotHoldUpOtherRequests) {
    std::string token = demo();
    std::atomic<int> finished{0};
    std::vector<int> sign_in_order(6, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            Call c{"POST", "/api/auth/sign-in/email",
                   R"({"email":"demo@kestrelvane.test","password":"demo-password-1"})",
                   {{"Content-Type", "application/json"}}};
            c.source_address = "127.0.1." + std::to_string(i + 1);
            EXPECT_EQ(http_call(port(), c).status, 200);
            sign_in_order[i] = finished++;
        });
    // Six hashes take about a second on one thread; the session check comes in meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto session = call("GET", "/api/auth/get-session", token);
    int session_order = finished++;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(session.status, 200);
    EXPECT_LT(session_order, *std::max_element(sign_in_order.begin(), sign_in_order.end()))
        << "the session check waited for every sign-in";
}

} // namespace kv::service::test
