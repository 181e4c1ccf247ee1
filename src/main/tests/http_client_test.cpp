#include "main/http_client.h"
#include "test_https_server.h"

#include <curl/curl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>

using namespace kv::host;
using kv::host::test::ScriptedResponse;
using kv::host::test::TestHttpsServer;
using namespace std::chrono_literals;

namespace {

class HttpClientTest : public testing::Test {
protected:
    std::unique_ptr<HttpClient> client(std::chrono::milliseconds timeout = 5s) {
        return HttpClient::create({timeout, server.ca_pem()});
    }
    HttpRequest get(std::string path) { return {"GET", server.origin() + path, {}, std::nullopt}; }
    TestHttpsServer server;
};

} // namespace

TEST_F(HttpClientTest, ReusesConnectionsAcrossRequestsAndThreads) {
    auto c = client();
    ASSERT_TRUE(c);
    for (int i = 0; i < 3; ++i) {
        auto r = c->perform(get("/seq"));
        ASSERT_TRUE(r);
        EXPECT_EQ(r.response.status, 200);
        EXPECT_EQ(r.response.body, "{}");
    }
    EXPECT_EQ(server.connection_count(), 1u);

    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                ok += c->perform(get("/par")).response.status == 200;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, 40);
    // Handles go back to a pool with their connections, so 40 requests need at most one
    // connection per concurrent thread.
    EXPECT_LE(server.connection_count(), 9u);
}

TEST_F(HttpClientTest, SendsNoHeadersOfItsOwn) {
    auto c = client();
    HttpRequest post{"POST", server.origin() + "/p", {}, std::nullopt};
    ASSERT_TRUE(c->perform(post));
    HttpRequest get_with_body{"GET", server.origin() + "/g", {}, std::string("dropped")};
    ASSERT_TRUE(c->perform(get_with_body));
    HttpRequest big{"PUT", server.origin() + "/b", {{"Content-Type", "application/json"}}, std::string(2 << 20, 'x')};
    ASSERT_TRUE(c->perform(big));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].extra_header_names().empty()) << testing::PrintToString(requests[0].headers);
    EXPECT_EQ(requests[0].header("Content-Length"), "0");
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    EXPECT_FALSE(requests[0].header("User-Agent"));
    EXPECT_TRUE(requests[1].extra_header_names().empty());
    EXPECT_EQ(requests[1].body, "");
    EXPECT_FALSE(requests[1].header("Content-Length"));
    EXPECT_EQ(requests[2].method, "PUT");
    EXPECT_EQ(requests[2].extra_header_names(), std::vector<std::string>{"Content-Type"});
    EXPECT_EQ(requests[2].body.size(), 2u << 20);
}

TEST_F(HttpClientTest, HttpsOnlyNoRedirectsAndVerifiedCertificates) {
    auto c = client();
    HttpRequest plain{"GET", "http://localhost:" + std::to_string(server.port()) + "/", {}, std::nullopt};
    EXPECT_EQ(c->perform(plain).error, HttpError::no_answer);
    HttpRequest other{"GET", "ftp://localhost:" + std::to_string(server.port()) + "/", {}, std::nullopt};
    EXPECT_EQ(c->perform(other).error, HttpError::no_answer);
    EXPECT_EQ(server.connection_count(), 0u);

    server.set_handler([&](const test::RecordedRequest& r) {
        ScriptedResponse s;
        if (r.target == "/from") {
            s.status = 302;
            s.headers = {{"Location", server.origin() + "/to"}};
            s.body = "<a>moved</a>";
        }
        return s;
    });
    auto r = c->perform(get("/from"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r.response.status, 302);
    EXPECT_EQ(r.response.body, "<a>moved</a>");
    EXPECT_EQ(server.request_count(), 1u);

    // A client that does not trust the test authority refuses the server's certificate.
    auto untrusting = HttpClient::create({5s, ""});
    EXPECT_EQ(untrusting->perform(get("/x")).error, HttpError::no_answer);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpClientTest, TimeoutsCutBodiesAndLimits) {
    auto c = client(300ms);
    server.set_handler([](const test::RecordedRequest& r) {
        ScriptedResponse s = ScriptedResponse::json(200, R"({"a":1})");
        if (r.target == "/slow-head")
            s.delay_before_headers = 10s;
        else if (r.target == "/slow-body")
            s.delay_before_body = 10s;
        else if (r.target == "/cut")
            s.truncate_body = true;
        else if (r.target == "/big")
            s.body = std::string(1001, 'b');
        return s;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c->perform(get("/slow-head")).error, HttpError::no_answer);
    auto slow_body = c->perform(get("/slow-body"));
    EXPECT_EQ(slow_body.error, HttpError::body_read_failed);
    EXPECT_EQ(slow_body.response.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(c->perform(get("/cut")).error, HttpError::body_read_failed);
    HttpRequest big = get("/big");
    big.max_response_bytes = 1000;
    EXPECT_EQ(c->perform(big).error, HttpError::body_too_large);
    big.max_response_bytes = 1001;
    EXPECT_TRUE(c->perform(big));
}

TEST(HttpClientTrust, ExtraCertificatesAreAddedToTheSystemStoreNotInPlaceOfIt) {
    CURL* probe = curl_easy_init();
    ASSERT_TRUE(probe);
    char* default_file = nullptr;
    curl_easy_getinfo(probe, CURLINFO_CAINFO, &default_file);
    const std::string system_file = default_file ? default_file : "";
    curl_easy_cleanup(probe);
    std::ifstream in(system_file, std::ios::binary);
    const std::string system((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(system.empty()) << "no readable system bundle at '" << system_file << "'";

    const std::string extra = "-----BEGIN CERTIFICATE-----\nextra\n-----END CERTIFICATE-----\n";
    auto bundle = HttpClient::trust_bundle(extra);
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->starts_with(system));
    EXPECT_TRUE(bundle->ends_with(extra));
    EXPECT_LE(bundle->size(), system.size() + 1 + extra.size());
}
