/*
 * Exercises HttpClient over real sockets, with a TLS server on loopback that belongs to each test.
 * A typical test makes a client that trusts that server's own authority, performs requests, then
 * checks two sides: the result the client returned, and the requests and connections the server
 * counted. The server's side is what shows that a refused request never arrived or that a
 * connection was reused. Separate tests cover how the trust bundle is put together and how a
 * request travels through a CONNECT proxy, for which a one-shot proxy is defined near the end.
 */
#include "main/http_client.h"
#include "test_https_server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <curl/curl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <atomic>
#include <iterator>
#include <sys/socket.h>
#include <thread>

using namespace kv::host;
using kv::host::test::ScriptedResponse;
using kv::host::test::TestHttpsServer;
using namespace std::chrono_literals;

// Client timeout for requests that should succeed: generous, because CI machines are small and
// sanitizer builds slow; a request that truly hangs still fails well inside the test timeout.
constexpr std::chrono::milliseconds k_patient = 30s;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with zero requests and
// connections and its own authority. Clients are locals of the test body and are therefore gone
// before the server is destroyed.
class HttpClientTest : public testing::Test {
protected:
    std::unique_ptr<HttpClient> client(std::chrono::milliseconds timeout = k_patient) {
        return HttpClient::create({timeout, server.ca_pem()});
    }
    // The path is appended directly to the origin, so it must start with a slash.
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
    // One connection for three requests means the second and third reused the first one's.
    EXPECT_EQ(server.connection_count(), 1u);

    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // The comparison binds tighter than +=, so each request adds 1 for a 200 and 0
            // otherwise. The counter is atomic because eight threads add to it.
            for (int i = 0; i < 5; ++i)
                ok += c->perform(get("/par")).response.status == 200;
        });
    // All threads must finish before the totals are read: 8 threads with 5 requests each give 40.
    // The connection limit of 9 is the one left from the loop above plus one for each thread.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, 40);
    // Handles go back to a pool with their connections, so 40 requests need at most one
    // connection per concurrent thread.
    EXPECT_LE(server.connection_count(), 9u);
}

TEST_F(HttpClientTest, SendsNoHeadersOfItsOwn) {
    auto c = client();
    // With no body given, a POST must still announce a length of 0.
    HttpRequest post{"POST", server.origin() + "/p", {}, std::nullopt};
    ASSERT_TRUE(c->perform(post));
    // A body on a GET must be left out altogether, so the server sees neither content nor a
    // Content-Length.
    HttpRequest get_with_body{"GET", server.origin() + "/g", {}, std::string("dropped")};
    ASSERT_TRUE(c->perform(get_with_body));
    // 2 << 20 is 2,097,152 bytes, well under the server's 64 MiB body limit. libcurl can add an
    // Expect header to large uploads by itself, and the exact header list checked below would
    // reveal it.
    HttpRequest big{"PUT", server.origin() + "/b", {{"Content-Type", "application/json"}}, std::string(2 << 20, 'x')};
    ASSERT_TRUE(c->perform(big));

    // The requests were sent one after another, so the indexes follow the order of the calls
    // above.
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
    // The port is the right one and only the scheme is wrong, so a client that did try to connect
    // would raise the connection count checked below.
    HttpRequest plain{"GET", "http://localhost:" + std::to_string(server.port()) + "/", {}, std::nullopt};
    EXPECT_EQ(c->perform(plain).error, HttpError::no_answer);
    HttpRequest other{"GET", "ftp://localhost:" + std::to_string(server.port()) + "/", {}, std::nullopt};
    EXPECT_EQ(c->perform(other).error, HttpError::no_answer);
    // Sent as written, the line break in the value would end the Accept header and start a second
    // one.
    HttpRequest injected{"GET", server.origin() + "/", {{"Accept", "a\r\nX-Injected: 1"}}, std::nullopt};
    EXPECT_EQ(c->perform(injected).error, HttpError::no_answer);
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
    // The 302 must come back as an ordinary answer with its body. Following it would have made a
    // second request, for /to, and the count of 1 rules that out.
    auto r = c->perform(get("/from"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r.response.status, 302);
    EXPECT_EQ(r.response.body, "<a>moved</a>");
    EXPECT_EQ(server.request_count(), 1u);

    // A client that does not trust the test authority refuses the server's certificate.
    auto untrusting = HttpClient::create({k_patient, ""});
    // Verification fails during the TLS handshake, before any HTTP is sent, so the request count
    // stays at 1 even though a TCP connection was opened.
    EXPECT_EQ(untrusting->perform(get("/x")).error, HttpError::no_answer);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpClientTest, TimeoutsCutBodiesAndLimits) {
    server.set_handler([](const test::RecordedRequest& r) {
        ScriptedResponse s = ScriptedResponse::json(200, R"({"a":1})");
        if (r.target == "/slow-head")
            s.delay_before_headers = 60s; // cut short when the server stops
        else if (r.target == "/slow-body")
            s.delay_before_body = 60s;
        else if (r.target == "/cut")
            s.truncate_body = true;
        else if (r.target == "/big")
            s.body = std::string(1001, 'b');
        return s;
    });
    // Each slow request goes out on a connection that is already open, so the short timeout
    // measures the wait for the answer, not a TLS handshake on a loaded machine.
    auto impatient = client(2s);
    // The time covers two expected timeouts of 2 s, so about 4 s in all. The bound of 20 s leaves
    // slack for slow machines and still lies far below the server's 60 s delays.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(impatient->perform(get("/warm")));
    // The headers arrive at once and only the body stalls, so the result keeps status 200 next to
    // the error.
    auto slow_body = impatient->perform(get("/slow-body"));
    EXPECT_EQ(slow_body.error, HttpError::body_read_failed);
    EXPECT_EQ(slow_body.response.status, 200);
    // The connection whose body timed out is left in the middle of an answer and can't carry
    // another request, so this opens a new one for the next step.
    ASSERT_TRUE(impatient->perform(get("/warm")));
    // Here not even the status line arrives, which makes it no_answer rather than
    // body_read_failed.
    EXPECT_EQ(impatient->perform(get("/slow-head")).error, HttpError::no_answer);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

    auto c = client();
    // The body is 7 bytes, but the server announces 1007 and closes after sending the 7.
    EXPECT_EQ(c->perform(get("/cut")).error, HttpError::body_read_failed);
    HttpRequest big = get("/big");
    // The limit is inclusive: a body of 1001 bytes fails with a limit of 1000 and passes with
    // 1001.
    big.max_response_bytes = 1000;
    EXPECT_EQ(c->perform(big).error, HttpError::body_too_large);
    big.max_response_bytes = 1001;
    EXPECT_TRUE(c->perform(big));
}

TEST(HttpClientTrust, ExtraCertificatesAreAddedToTheSystemStoreNotInPlaceOfIt) {
    // A fresh handle reports the CA file libcurl uses by default. The path is copied into a string
    // before the handle is cleaned up.
    CURL* probe = curl_easy_init();
    ASSERT_TRUE(probe);
    char* default_file = nullptr;
    curl_easy_getinfo(probe, CURLINFO_CAINFO, &default_file);
    const std::string system_file = default_file ? default_file : "";
    curl_easy_cleanup(probe);
    std::ifstream in(system_file, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration. A file that can't be opened gives an empty string, which the next check
    // rejects, because every bundle starts with an empty string.
    const std::string system((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(system.empty()) << "no readable system bundle at '" << system_file << "'";

    const std::string extra = "-----BEGIN CERTIFICATE-----\nextra\n-----END CERTIFICATE-----\n";
    auto bundle = HttpClient::trust_bundle(extra);
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->starts_with(system));
    EXPECT_TRUE(bundle->ends_with(extra));
    // The 1 leaves room for a single joining byte, such as a newline, between the two parts.
    EXPECT_LE(bundle->size(), system.size() + 1 + extra.size());
}

// The one store built for a client trusts its extra authority on every connection, from many
// threads at once, and still refuses a server whose authority it was never given.
TEST(HttpClientTrust, TheSharedStoreAcceptsTheExtraAuthorityAndRefusesOthers) {
    TestHttpsServer ours;
    // Both servers give their authority the same name, so a match by name alone is not enough to
    // tell them apart.
    TestHttpsServer stranger;
    auto client = HttpClient::create({k_patient, ours.ca_pem()});
    ASSERT_TRUE(client);
    std::vector<std::thread> threads;
    std::atomic<int> accepted{0}, refused{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            // Each of the six threads makes one request that must succeed and one that must be
            // refused, hence 6 and 6 below.
            accepted += client->perform({"GET", ours.origin() + "/", {}, std::nullopt}).response.status == 200;
            refused += client->perform({"GET", stranger.origin() + "/", {}, std::nullopt}).error == HttpError::no_answer;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(accepted, 6);
    EXPECT_EQ(refused, 6);
    EXPECT_EQ(stranger.request_count(), 0u);
    // How many connections six threads need depends on how far they overlap, so only the lower
    // bound is fixed.
    EXPECT_GE(ours.connection_count(), 1u);

    // A bundle that is not certificates at all makes no client.
    EXPECT_FALSE(HttpClient::create({k_patient, "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"}));
}

namespace {

// A forward proxy on 127.0.0.1 that answers CONNECT and relays bytes; it records each target.
class ConnectProxy {
public:
    // Port 0 lets the system choose, and url() reads the choice back. The thread starts in the
    // constructor's body, when all members exist, including those declared after m_thread. It
    // accepts one client, relays for it and ends.
    ConnectProxy() : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        m_thread = std::thread([this] {
            boost::system::error_code ec;
            auto client = m_acceptor.accept(ec);
            if (!ec)
                relay(std::move(client));
        });
    }
    // Shutting the acceptor down releases a thread still waiting in accept. If a client did
    // connect, the join lasts until both directions of its tunnel have ended.
    ~ConnectProxy() {
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()); }
    std::string first_line() {
        std::lock_guard lock(m_mutex);
        return m_first_line;
    }

private:
    using tcp = boost::asio::ip::tcp;
    void relay(tcp::socket client) {
        boost::asio::streambuf head;
        boost::system::error_code ec;
        // A CONNECT client waits for the 200 before it starts TLS, so nothing beyond the request
        // head should be in this buffer.
        boost::asio::read_until(client, head, "\r\n\r\n", ec);
        if (ec)
            return;
        std::istream in(&head);
        std::string line;
        std::getline(in, line);
        {
            std::lock_guard lock(m_mutex);
            // getline removes the newline but leaves the carriage return, which is cut off here.
            m_first_line = line.substr(0, line.find('\r'));
        }
        // "CONNECT host:port HTTP/1.1"
        const auto target = line.substr(8, line.find(' ', 8) - 8);
        // For "CONNECT localhost:4433 HTTP/1.1" the target starts at index 8 and is
        // "localhost:4433". Its last colon, at index 9, separates host and port.
        const auto colon = target.rfind(':');
        tcp::socket upstream(m_io);
        tcp::resolver resolver(m_io);
        // connect tries the resolved addresses in turn, which matters when localhost gives ::1
        // first, as the test server listens only on 127.0.0.1.
        boost::asio::connect(upstream, resolver.resolve(target.substr(0, colon), target.substr(colon + 1), ec), ec);
        if (ec)
            return;
        boost::asio::write(client, boost::asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
        // Copies one direction until it ends or fails, then closes only the sending side of the
        // target. That passes the end of the stream on while the opposite direction can still
        // finish.
        auto pump = [](tcp::socket& from, tcp::socket& to) {
            char buffer[16384];
            boost::system::error_code e;
            while (true) {
                std::size_t n = from.read_some(boost::asio::buffer(buffer), e);
                if (e || !boost::asio::write(to, boost::asio::buffer(buffer, n), e) || e)
                    break;
            }
            ::shutdown(to.native_handle(), SHUT_WR);
        };
        // Reads block, so each direction needs its own thread. This one refers to local sockets
        // and must be joined before they go out of scope.
        std::thread back([&] { pump(upstream, client); });
        pump(client, upstream);
        back.join();
    }

    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_first_line;
};

} // namespace

TEST(HttpClientProxy, HonoursTheProxyVariables) {
    TestHttpsServer server;
    ConnectProxy proxy;
    ::setenv("https_proxy", proxy.url().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    // The variable is set before the client is made and stays until the request is done, so it
    // doesn't matter which of the two steps reads it. It is removed before the assertions because
    // a failing ASSERT returns at once and would leave it set for later tests. The client is
    // declared after the proxy and so is destroyed before the proxy waits for its relay.
    auto client = HttpClient::create({k_patient, server.ca_pem()});
    auto result = client->perform({"GET", server.origin() + "/via-proxy", {}, std::nullopt});
    ::unsetenv("https_proxy");
    ASSERT_TRUE(result);
    EXPECT_EQ(result.response.status, 200);
    // The proxy must be given the host name, not an address the client resolved itself.
    EXPECT_EQ(proxy.first_line(), "CONNECT localhost:" + std::to_string(server.port()) + " HTTP/1.1");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/via-proxy");
}
