/*
 * Drives api_request against a scripted HTTPS server and checks both ends: the method, target,
 * headers and body that went out, and the result text or error that came back. The fixture owns
 * one server and one Desktop; a test installs a handler, makes calls, then reads the recorded
 * requests and the session token. The token arrives in the set-auth-token response header, so
 * tests that need a signed-in host run sign_in first and install their own handler after it. Calls
 * held on a Gate show what happens when the session changes before an answer arrives. checked_json
 * is tested alone, without a server.
 */
#include "main/api_request.h"
#include "test_https_server.h"

#include "kv/base64.h"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

using namespace kv::host;
using kv::host::test::RecordedRequest;
using kv::host::test::ScriptedResponse;
using kv::host::test::TestHttpsServer;
using json = kv::platform::Json;
using namespace std::chrono_literals;

// Client timeout for requests that should succeed: generous, because CI machines are small and
// sanitizer builds slow; a request that truly hangs still fails well inside the test timeout.
constexpr std::chrono::milliseconds k_patient = 30s;

namespace {

// Holds requests in the server until the test opens it.
class Gate {
public:
    // A gate opens once: nothing sets m_open back to false, so a second hold in the same test
    // needs a second Gate. All waiters are notified because several server handlers can be parked
    // here at the same time.
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // The predicate is tested before sleeping and after each wake-up, so a wait that starts after
    // open() returns at once and a spurious wake-up lets no request through.
    void wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Read and written with m_mutex held. Setting it outside the lock could lose the wake-up
    // between a waiter's check and its sleep.
    bool m_open = false;
};

// Opens a gate when the test leaves its scope, even through a failed assertion, so that the
// futures declared before it can finish.
struct OpenOnExit {
    Gate& gate;
    // Locals are destroyed in reverse order, so an OpenOnExit declared after a std::async future
    // runs before it. That future's destructor blocks until its call has finished, which cannot
    // happen while the gate is shut.
    ~OpenOnExit() { gate.open(); }
};

// Builds binary test data. 7 is odd, so i * 7 modulo 256 takes each byte value once per run of
// 256, and the i / 256 term shifts the next run by one: byte 0 is 0, byte 1 is 7, byte 256 is 1.
// From 256 bytes up the data holds NUL and bytes that are not UTF-8, and neighbouring blocks
// differ, so a repeated or dropped block shows in a comparison.
std::string all_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

class ApiRequest : public testing::Test {
protected:
    void SetUp() override { make_desktop(k_patient); }
    // GoogleTest runs TearDown after a fatal assertion in the test body too, so a handler still
    // waiting on the gate is released either way.
    void TearDown() override { gate.open(); }

    // Can be called again inside a test to replace the Desktop with one that has another timeout.
    // A failing ASSERT_TRUE leaves just this function, not the test that called it.
    void make_desktop(std::chrono::milliseconds timeout) {
        desktop = Desktop::create(server.origin(), {timeout, server.ca_pem()});
        ASSERT_TRUE(desktop);
    }

    // Serves JSON answers from a table keyed by "METHOD target"; anything else gets {"ok":true}.
    void answer(std::map<std::string, ScriptedResponse> table) {
        // The lookup is exact on method and full target, query included: an entry for "GET
        // /api/workspace?team=t1" does not answer the same path with "&file=f1" added. The table
        // moves into the handler, which takes the place of the one set before, so entries from two
        // answer() calls do not add up.
        server.set_handler([table = std::move(table)](const RecordedRequest& r) {
            auto it = table.find(r.method + " " + r.target);
            return it != table.end() ? it->second : ScriptedResponse::json(200, R"({"ok":true})");
        });
    }

    // Keeps absent and null apart: with std::nullopt the "body" or "requestId" member is left out,
    // while json(nullptr) sends "body": null. Tests for malformed arguments bypass this helper and
    // call api_request directly.
    CommandResult call(std::string method, std::string path, std::optional<json> body = std::nullopt,
                       std::optional<std::string> request_id = std::nullopt) {
        json args = {{"method", method}, {"path", path}};
        if (body)
            args["body"] = *body;
        if (request_id)
            args["requestId"] = *request_id;
        return api_request(*desktop, args);
    }

    // Returns a copy taken inside with_session; nullopt means signed out.
    std::optional<std::string> token() {
        return desktop->with_session([](Session& s) { return s.token; });
    }

    // Signs in through a real call, so the token takes the same path as in use. It replaces the
    // handler twice and clears the request log: a test must install its own handler after this
    // call, and finds its own requests first in the log.
    void sign_in(const std::string& value) {
        answer({{"POST /api/auth/sign-in/email",
                 [&] {
                     auto r = ScriptedResponse::json(200, R"({"token":"x","user":{"id":"u1"}})");
                     r.headers.push_back({"set-auth-token", value});
                     return r;
                 }()}});
        ASSERT_TRUE(call("POST", "/api/auth/sign-in/email", json{{"email", "a@b.c"}}).ok());
        ASSERT_EQ(token(), value);
        server.clear_requests();
        answer({});
    }

    // Uses EXPECT rather than ASSERT, so a loop over many refused inputs goes on after one of them
    // fails.
    static void expect_rejected(const CommandResult& r, std::string_view text) {
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error, text);
    }

    TestHttpsServer server;
    std::unique_ptr<Desktop> desktop;
    Gate gate;
};

} // namespace

TEST_F(ApiRequest, SendsExactlyTheTableHeadersAndResolvesDataThenStatus) {
    sign_in("tok-1");
    answer({{"POST /api/conversations/c1/messages", ScriptedResponse::json(201, R"({"id":"m1","z":1,"a":2})")}});
    const json body = json::parse(R"({"text":"hé","b":[1,2],"a":null})");
    auto r = call("POST", "/api/conversations/c1/messages", body, "req_1");
    ASSERT_TRUE(r.ok()) << r.error;
    // Comparing the dumped text also fixes member order: "z" stays ahead of "a", and "data" comes
    // before "status".
    EXPECT_EQ(r.value->dump(), R"({"data":{"id":"m1","z":1,"a":2},"status":201})");

    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/api/conversations/c1/messages");
    EXPECT_EQ(sent[0].body, body.dump());
    // Sorted because the order of headers does not matter here; comparing the whole list makes one
    // unexpected header fail the test. Accept is not in this list, so it is checked by itself
    // below.
    auto names = sent[0].extra_header_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Content-Type", "Idempotency-Key"}));
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Idempotency-Key"), "req_1");
    EXPECT_EQ(sent[0].header("Accept"), "*/*");
}

// Three ways to end up with no body: a GET drops the one it was given, a POST is called without
// one, and a POST is given JSON null. In none of them may a Content-Type go out.
TEST_F(ApiRequest, BodiesOnGetAndEmptyPosts) {
    answer({});
    ASSERT_TRUE(call("GET", "/api/inbox", json{{"dropped", true}}).ok());
    ASSERT_TRUE(call("POST", "/api/conversations/c1/read").ok());
    ASSERT_TRUE(call("POST", "/api/conversations/c1/typing", json(nullptr)).ok());
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& s : sent) {
        EXPECT_EQ(s.body, "") << s.target;
        EXPECT_FALSE(s.header("Content-Type")) << s.target;
        EXPECT_TRUE(s.extra_header_names().empty()) << s.target; // signed out: no Authorization
    }
    // The query goes out exactly as the page wrote it.
    ASSERT_TRUE(call("GET", "/api/conversations/c1/messages?cursor=a%2Bb*").ok());
    // Decoding and encoding the query again could change "%2B" or "*", and with them the cursor
    // the service receives.
    EXPECT_EQ(server.requests().back().target, "/api/conversations/c1/messages?cursor=a%2Bb*");
}

// Each argument set breaks one thing: the route, the case of the method, the method itself, a
// trailing slash, the type of the path, a missing method, the type of the request id, or the outer
// shape. json::array is spelled out because a plain braced list of two strings could be read as an
// object member.
TEST_F(ApiRequest, RefusalsHappenBeforeAnyTraffic) {
    for (const auto& args : {json{{"method", "GET"}, {"path", "/api/agents/a1/events"}},
                             json{{"method", "get"}, {"path", "/api/inbox"}},
                             json{{"method", "HEAD"}, {"path", "/api/inbox"}},
                             json{{"method", "GET"}, {"path", "/api/inbox/"}},
                             json{{"method", "GET"}, {"path", 5}},
                             json{{"path", "/api/inbox"}},
                             json{{"method", "GET"}, {"path", "/api/inbox"}, {"requestId", 7}},
                             json::array({"GET", "/api/inbox"})})
        expect_rejected(api_request(*desktop, args), api_error::unsupported);
    // The string_view overload parses the arguments itself, so broken text must come back as the
    // same refusal and not as an exception.
    expect_rejected(api_request(*desktop, std::string_view("{not json")), api_error::unsupported);
    // 100000 nested arrays in otherwise valid JSON: a parser or writer that recurses once per
    // level could run out of stack, so the depth has to be refused.
    const std::string deep = R"({"method":"POST","path":"/api/inbox/direct","body":)" + std::string(100000, '[') +
                             std::string(100000, ']') + "}";
    expect_rejected(api_request(*desktop, std::string_view(deep)), api_error::unsupported);
    // Counts connections, not requests, so even opening a connection for a refused call would fail
    // here.
    EXPECT_EQ(server.connection_count(), 0u);

    // Shows that the text overload accepts good input, with a null body on a GET. No handler is
    // set in this test, so the {} is the test server's own default and not the {"ok":true} of
    // answer().
    auto from_text = api_request(*desktop, std::string_view(R"({"method":"GET","path":"/api/inbox","body":null})"));
    ASSERT_TRUE(from_text.ok());
    EXPECT_EQ(from_text.value->dump(), R"({"data":{},"status":200})");
}

TEST_F(ApiRequest, ImageAndWorkspaceUploads) {
    answer({});
    const std::string max = all_bytes(k_max_upload_bytes);
    const std::string max_text = kv::base64_encode(max);
    // Ties the two limits together: base64 writes 4 characters for each started group of 3 bytes,
    // so the text limit must be exactly the encoded length of the largest payload. Changing one
    // constant without the other fails here.
    ASSERT_EQ(max_text.size(), k_max_upload_text);

    auto r = call("POST", "/api/uploads", json{{"bytes", max_text}, {"mime", "image/png"}, {"name", "x.png"}});
    ASSERT_TRUE(r.ok()) << r.error;
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Type"), "image/png");
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary payloads on failure.
    EXPECT_TRUE(sent[0].body == max); // other members of the record are not sent

    for (const char* mime : {"image/gif", "image/jpeg", "image/webp"})
        EXPECT_TRUE(call("POST", "/api/uploads", json{{"bytes", "AAEC"}, {"mime", mime}}).ok()) << mime;

    // A workspace write sends raw bytes whatever `mime` says.
    ASSERT_TRUE(call("POST", "/api/workspace?team=t1&path=a.md&base=3&kind=text",
                     json{{"bytes", kv::base64_encode("# hi\n")}, {"mime", "text/markdown"}})
                    .ok());
    // Same kind of record as an image upload, but here the route decides the Content-Type and
    // "text/markdown" is ignored.
    EXPECT_EQ(server.requests().back().header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(server.requests().back().body, "# hi\n");
    server.clear_requests();

    // One byte over the limit need not make the text longer: 1 and 2 bytes both encode to 4
    // characters. Checking the text length alone could therefore miss this case, and the decoded
    // size counts as well.
    const std::string one_more = kv::base64_encode(all_bytes(k_max_upload_bytes + 1));
    // "AA==" is valid base64 for one zero byte, so the records that use it are refused for their
    // mime, which must match exactly in case and spacing. In "AAF=" the F is 000101 and its last
    // two bits belong to no byte; the accepted spelling of those two bytes is "AAE=".
    const json refused[] = {
        json{{"bytes", one_more}, {"mime", "image/png"}},
        json{{"bytes", std::string(k_max_upload_text + 1, 'A')}, {"mime", "image/png"}},
        json{{"bytes", ""}, {"mime", "image/png"}},
        json{{"bytes", "AAF="}, {"mime", "image/png"}}, // non-zero leftover bits
        json{{"bytes", "AA=="}, {"mime", "IMAGE/PNG"}},
        json{{"bytes", "AA=="}, {"mime", "image/svg+xml"}},
        json{{"bytes", "AA=="}, {"mime", "image/png "}},
        json{{"bytes", "AA=="}},
        json{{"bytes", "AA"}, {"mime", "image/png"}},
        json{{"bytes", "A A="}, {"mime", "image/png"}},
        json{{"bytes", 12}, {"mime", "image/png"}},
        json{{"mime", "image/png"}},
        json("AA=="),
    };
    for (const auto& body : refused)
        expect_rejected(call("POST", "/api/uploads", body), api_error::unsupported);
    expect_rejected(call("POST", "/api/uploads"), api_error::unsupported);
    expect_rejected(call("POST", "/api/workspace?team=t1&path=a&base=0&kind=text"), api_error::unsupported);
    // Empty content is refused for a workspace write too, not just for an image.
    expect_rejected(call("POST", "/api/workspace?team=t1&path=a&base=0&kind=text", json{{"bytes", ""}}),
                    api_error::unsupported);
    // The log was cleared after the successful uploads, so zero means that no refused call reached
    // the server.
    EXPECT_EQ(server.request_count(), 0u);
}

// Whether an id is admitted depends on method and path together: POST to a conversation's messages
// takes one, GET on the same path does not. An id in the wrong place refuses the whole call; it is
// not silently dropped.
TEST_F(ApiRequest, RequestIdsOnlyWhereTheServiceTakesThem) {
    answer({});
    const std::pair<const char*, const char*> admitted[] = {
        {"POST", "/api/conversations/c1/messages"}, {"POST", "/api/teams/t1/tasks"},
        {"PATCH", "/api/tasks/k1"},                 {"DELETE", "/api/tasks/k1"},
        {"POST", "/api/tasks/k1/comments"},         {"POST", "/api/tasks/k1/bots"},
        {"PATCH", "/api/tasks/k1/assignees/u1"},    {"PATCH", "/api/tasks/k1/agent-assignees/a1"},
    };
    for (const auto& [method, path] : admitted) {
        // 5 + 250 = 255 characters pass here, and 257 are refused below. The hyphen and the
        // capital are accepted too, while a space and a dot are not.
        auto r = call(method, path, json::object(), "Idem-" + std::string(250, 'k'));
        ASSERT_TRUE(r.ok()) << method << " " << path << " " << r.error;
        EXPECT_EQ(server.requests().back().header("Idempotency-Key"), "Idem-" + std::string(250, 'k'));
    }
    // The log is not cleared here, so the count is remembered and must be unchanged after the
    // refusals.
    const std::size_t sent = server.request_count();
    const std::pair<const char*, const char*> refused[] = {
        {"GET", "/api/conversations/c1/messages"}, {"GET", "/api/tasks/k1/comments"},
        {"GET", "/api/teams/t1/tasks"},            {"POST", "/api/conversations/c1/read"},
        {"DELETE", "/api/conversations/c1/messages/m1?scope=me"},
        {"POST", "/api/agents/a1/messages"},       {"POST", "/api/teams/t1/posts"},
        {"POST", "/api/uploads"},
    };
    for (const auto& [method, path] : refused)
        expect_rejected(call(method, path, json::object(), "r1"), api_error::unsupported);
    for (const std::string bad : {std::string(), std::string(257, 'a'), std::string("a b"), std::string("a.b")})
        expect_rejected(call("PATCH", "/api/tasks/k1", json::object(), bad), api_error::unsupported);
    EXPECT_EQ(server.request_count(), sent);
}

// The route and the status decide how an answer is read. A successful workspace answer with
// "file=" in the query comes back as base64 text; a failed one, and the other routes here, must be
// JSON; an empty 204 becomes null.
TEST_F(ApiRequest, AnswerBodies) {
    // Exactly at the download limit. The "max" answer sends it whole and must pass, "over" adds
    // one byte and must not.
    const std::string file = all_bytes(k_max_download_bytes);
    answer({
        {"DELETE /api/tasks/k1", [] { ScriptedResponse s; s.status = 204; return s; }()},
        {"GET /api/workspace?team=t1&file=f1", [] { ScriptedResponse s; s.body = all_bytes(300); return s; }()},
        {"GET /api/workspace?team=t1&file=max", [&] { ScriptedResponse s; s.body = file; return s; }()},
        {"GET /api/workspace?team=t1&file=over", [&] { ScriptedResponse s; s.body = file + "x"; return s; }()},
        {"GET /api/workspace?team=t1&file=gone", ScriptedResponse::json(404, R"({"message":"Not found"})")},
        {"GET /api/workspace?team=t1&file=cut", [] { ScriptedResponse s; s.body = "abc"; s.truncate_body = true; return s; }()},
        {"GET /api/workspace?team=t1", ScriptedResponse::json(200, R"({"files":[]})")},
        {"GET /api/inbox", [] { ScriptedResponse s; s.body = "<html>"; return s; }()},
        {"GET /api/harness", [] { ScriptedResponse s; s.body = ""; return s; }()},
        {"GET /api/ai-usage", [] { ScriptedResponse s; s.status = 500; s.body = "Internal error"; return s; }()},
        {"GET /api/ai-settings", ScriptedResponse::json(503, R"({"message":"down"})")},
        {"GET /api/compute/primary", ScriptedResponse::json(200, "[1,\"two\",null]")},
        {"GET /api/agent-bridge/status", ScriptedResponse::json(200, "\"\xff\"")},
        {"GET /api/agent-bridge/tokens", ScriptedResponse::json(200, std::string(100000, '[') + std::string(100000, ']'))},
        {"GET /api/connectors", ScriptedResponse::json(200, std::string(512, '[') + std::string(512, ']'))},
    });
    // Returns an empty string for a failed call instead of reading a missing value, so the
    // caller's comparison fails with a message and the remaining cases still run.
    auto value = [&](const char* method, const char* path) {
        auto r = call(method, path);
        EXPECT_TRUE(r.ok()) << path << " " << r.error;
        return r.ok() ? r.value->dump() : std::string();
    };
    EXPECT_EQ(value("DELETE", "/api/tasks/k1"), R"({"data":null,"status":204})");
    EXPECT_EQ(value("GET", "/api/workspace?team=t1&file=f1"),
              R"({"data":")" + kv::base64_encode(all_bytes(300)) + R"(","status":200})");
    auto max = call("GET", "/api/workspace?team=t1&file=max");
    ASSERT_TRUE(max.ok());
    EXPECT_TRUE(kv::base64_decode(max.value->parse().at("data").get<std::string>()) == file);
    expect_rejected(call("GET", "/api/workspace?team=t1&file=over"), api_error::unsupported);
    // An HTTP error with a JSON body is a normal result for the caller: ok() says that an answer
    // was delivered, and the status member says whether the service agreed.
    EXPECT_EQ(value("GET", "/api/workspace?team=t1&file=gone"), R"({"data":{"message":"Not found"},"status":404})");
    // A body that ends early has its own error on the file route, unlike the unreadable JSON
    // answers below.
    expect_rejected(call("GET", "/api/workspace?team=t1&file=cut"), api_error::file_unreadable);
    EXPECT_EQ(value("GET", "/api/workspace?team=t1"), R"({"data":{"files":[]},"status":200})");
    // HTML, an empty 200 and plain text with a 500 all give the same error, because none of them
    // is JSON; the status makes no difference.
    expect_rejected(call("GET", "/api/inbox"), api_error::unexpected);
    expect_rejected(call("GET", "/api/harness"), api_error::unexpected);
    expect_rejected(call("GET", "/api/ai-usage"), api_error::unexpected);
    EXPECT_EQ(value("GET", "/api/ai-settings"), R"({"data":{"message":"down"},"status":503})");
    EXPECT_EQ(value("GET", "/api/compute/primary"), R"({"data":[1,"two",null],"status":200})");
    expect_rejected(call("GET", "/api/agent-bridge/status"), api_error::unexpected); // not UTF-8
    // Nesting deep enough to overflow a recursive writer is refused; ordinary depth passes.
    expect_rejected(call("GET", "/api/agent-bridge/tokens"), api_error::unexpected);
    // 512 levels still pass, which bounds the accepted depth from below; the 100000 levels above
    // bound it from above.
    EXPECT_TRUE(call("GET", "/api/connectors").ok());
}

// Location points at the same server, so a client that followed it would succeed and show up as an
// extra request.
TEST_F(ApiRequest, RedirectsAreNotFollowed) {
    server.set_handler([&](const RecordedRequest&) {
        ScriptedResponse s;
        s.status = 302;
        s.headers = {{"Location", server.origin() + "/api/inbox"}};
        s.body = "Found";
        return s;
    });
    // The 302 is treated like any other answer, and its body "Found" is not JSON.
    expect_rejected(call("GET", "/api/harness"), api_error::unexpected);
    server.set_handler([&](const RecordedRequest& r) {
        if (r.target == "/api/harness") {
            auto s = ScriptedResponse::json(301, R"({"moved":true})");
            s.headers.push_back({"Location", server.origin() + "/api/inbox"});
            return s;
        }
        return ScriptedResponse::json(200, "{}");
    });
    auto r = call("GET", "/api/harness");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value->dump(), R"({"data":{"moved":true},"status":301})");
    // One request for each of the two calls; a followed redirect would add a third.
    EXPECT_EQ(server.request_count(), 2u);
}

// Which error comes back depends on how far the answer got: no headers gives unreachable, headers
// without a complete body gives unexpected on a JSON route and file_unreadable on a file route.
TEST_F(ApiRequest, UnreachableService) {
    // The same live port, but with http in place of https in the origin.
    auto plain = Desktop::create("http://localhost:" + std::to_string(server.port()), {k_patient, server.ca_pem()});
    ASSERT_TRUE(plain);
    expect_rejected(api_request(*plain, json{{"method", "GET"}, {"path", "/api/inbox"}}), api_error::unreachable);
    EXPECT_EQ(server.connection_count(), 0u);

    // Each slow request goes out on a connection that is already open, so the short timeout
    // measures the wait for the answer, not a TLS handshake on a loaded machine.
    make_desktop(2s);
    // "/api/teams" answers at once and serves to warm up the connection, "/api/inbox" stalls
    // before its headers, and every other target stalls after them. Both delays are far longer
    // than the 2s client timeout.
    server.set_handler([](const RecordedRequest& r) {
        auto s = ScriptedResponse::json(200, "{}");
        if (r.target == "/api/inbox")
            s.delay_before_headers = 60s; // cut short when the server stops
        else if (r.target != "/api/teams")
            s.delay_before_body = 60s;
        return s;
    });
    ASSERT_TRUE(call("GET", "/api/teams").ok());
    expect_rejected(call("GET", "/api/harness"), api_error::unexpected);
    // A file cut off by the timeout is a read failure.
    ASSERT_TRUE(call("GET", "/api/teams").ok());
    expect_rejected(call("GET", "/api/workspace?team=t1&file=f1"), api_error::file_unreadable);
    ASSERT_TRUE(call("GET", "/api/teams").ok());
    expect_rejected(call("GET", "/api/inbox"), api_error::unreachable);
}

// Signed out, the answer is made locally. Signed in, it comes from the service but is cut down to
// the user's id, name, email and image, so the session token and the role do not reach the page.
TEST_F(ApiRequest, GetSessionWhileSignedOutNeedsNoTraffic) {
    auto r = call("GET", "/api/auth/get-session");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value->dump(), R"({"data":null,"status":200})");
    EXPECT_EQ(server.connection_count(), 0u);

    sign_in("t0");
    answer({{"GET /api/auth/get-session",
             ScriptedResponse::json(200, R"({"session":{"token":"t0"},"user":{"id":"u1","name":"A","email":"e","image":"i","role":"x"}})")}});
    r = call("GET", "/api/auth/get-session");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value->dump(), R"({"data":{"user":{"id":"u1","name":"A","email":"e","image":"i"}},"status":200})");
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer t0");

    answer({{"GET /api/auth/get-session", ScriptedResponse::json(200, R"({"user":null})")}});
    // The service may answer without a user even though a token was sent; the page then sees the
    // same null as when signed out.
    EXPECT_EQ(call("GET", "/api/auth/get-session").value->dump(), R"({"data":null,"status":200})");
}

TEST_F(ApiRequest, SignInSignOutAndTokenCapture) {
    // A successful sign-in: the page gets only the public user.
    answer({{"POST /api/auth/sign-in/email", [] {
                 auto s = ScriptedResponse::json(200, R"({"token":"secret","user":{"id":"u1","email":"a@b.c"}})");
                 // Assigning headers replaces the whole list, so Content-Type is given again. Of
                 // two set-auth-token headers the first one counts.
                 s.headers = {{"Content-Type", "application/json"}, {"set-auth-token", "first"}, {"set-auth-token", "second"}};
                 return s;
             }()}});
    auto r = call("POST", "/api/auth/sign-in/email", json{{"email", "a@b.c"}, {"password", "p"}});
    ASSERT_TRUE(r.ok());
    // The token in the body is left out, and the missing name and image are filled in as null.
    EXPECT_EQ(r.value->dump(), R"({"data":{"user":{"id":"u1","name":null,"email":"a@b.c","image":null}},"status":200})");
    EXPECT_EQ(token(), "first");

    // The steps share one session and run in order: "after" is the token expected once the step is
    // done, so a step that changes nothing expects the value left by the step before it.
    // Reordering them changes the expected values.
    struct Step {
        int status;
        std::string header;
        std::optional<std::string> after;
    };
    const Step steps[] = {
        {200, "refreshed", "refreshed"},     // any 2xx answer refreshes the token
        {401, "ignored", "refreshed"},       // not an error answer
        {200, "bad\xc3\xa9", "refreshed"},   // bytes above 126: treated as absent
        {200, "bad\x01", "refreshed"},
        {200, "tab\there", "tab\there"},     // a tab is allowed
        {200, "", std::nullopt},             // empty: signed out
    };
    for (const auto& step : steps) {
        server.set_handler([&](const RecordedRequest&) {
            auto s = ScriptedResponse::json(step.status, "{}");
            s.headers.push_back({"set-auth-token", step.header});
            return s;
        });
        ASSERT_TRUE(call("GET", "/api/inbox").ok());
        EXPECT_EQ(token(), step.after) << step.header;
    }

    // Signed in, another sign-in goes out without the token and, failing, leaves the host signed out.
    sign_in("old");
    answer({{"POST /api/auth/sign-in/email", ScriptedResponse::json(401, R"({"message":"Invalid password","code":"BAD"})")}});
    r = call("POST", "/api/auth/sign-in/email", json::object());
    ASSERT_TRUE(r.ok());
    // On this route an error body is reduced to its message, so "code" is gone. Other routes keep
    // it, as the 409 from "/api/teams" shows in a later test.
    EXPECT_EQ(r.value->dump(), R"({"data":{"message":"Invalid password"},"status":401})");
    EXPECT_FALSE(server.requests().back().header("Authorization"));
    EXPECT_FALSE(token());

    // Sign-out carries the old token and ignores a token in its answer; a failed one still signs out.
    sign_in("old");
    // A token is offered with a 200, which would refresh the session on an ordinary route. Taking
    // it here would sign the host in again right after the sign-out.
    server.set_handler([](const RecordedRequest&) {
        auto s = ScriptedResponse::json(200, "{}");
        s.headers.push_back({"set-auth-token", "fresh"});
        return s;
    });
    ASSERT_TRUE(call("POST", "/api/auth/sign-out").ok());
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer old");
    EXPECT_FALSE(token());
    sign_in("old");
    server.set_handler([](const RecordedRequest&) { return ScriptedResponse::json(500, "{}"); });
    ASSERT_TRUE(call("POST", "/api/auth/sign-out").ok());
    EXPECT_FALSE(token());
}

// Unlike sign-out, a deletion ends the session only when it succeeds: the 500 leaves the token in
// place, the 204 removes it.
TEST_F(ApiRequest, AccountDeletion) {
    sign_in("t");
    answer({{"DELETE /api/account", ScriptedResponse::json(500, R"({"message":"no"})")}});
    ASSERT_TRUE(call("DELETE", "/api/account").ok());
    EXPECT_EQ(token(), "t");
    // Read after the failed attempt, so the check below shows that the successful deletion alone
    // raises the generation, by exactly one.
    const auto generation = desktop->with_session([](Session& s) { return s.generation; });

    answer({{"DELETE /api/account", [] { ScriptedResponse s; s.status = 204; return s; }()}});
    auto r = call("DELETE", "/api/account");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value->dump(), R"({"data":null,"status":204})");
    EXPECT_FALSE(token());
    EXPECT_EQ(desktop->with_session([](Session& s) { return s.generation; }), generation + 1);
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer t");
}

// Calls in flight when the account changes fail when their answers arrive; calls started after
// the change run under the new session. Many at once, so the thread sanitizer sees the races.
TEST_F(ApiRequest, SessionChangesFailCallsInFlight) {
    sign_in("before");
    // The held answers carry a token of their own. If one were applied after the sign-out, the
    // host would be signed in again.
    server.set_handler([&](const RecordedRequest& r) {
        if (r.target == "/api/inbox")
            gate.wait();
        auto s = ScriptedResponse::json(200, R"({"items":[]})");
        if (r.target == "/api/inbox")
            s.headers.push_back({"set-auth-token", "stale"});
        return s;
    });
    constexpr int k_in_flight = 6;
    std::vector<std::future<CommandResult>> held;
    OpenOnExit release_held{gate};
    for (int i = 0; i < k_in_flight; ++i)
        held.push_back(std::async(std::launch::async, [&] { return call("GET", "/api/inbox"); }));
    // Waits until all six requests have reached the server, so they were sent under the old
    // session. Without this, a slow thread could start its call after the sign-out and not be in
    // flight at all.
    ASSERT_TRUE(server.wait_for_requests(k_in_flight));

    // Unrelated calls keep working concurrently with the same token.
    std::vector<std::future<CommandResult>> others;
    for (int i = 0; i < 4; ++i)
        others.push_back(std::async(std::launch::async, [&] { return call("GET", "/api/teams"); }));
    for (auto& f : others) {
        auto r = f.get();
        EXPECT_TRUE(r.ok()) << r.error;
    }

    // Must finish before the gate opens. In the other order the held answers would arrive while
    // their session was still current and would be accepted.
    auto out = call("POST", "/api/auth/sign-out");
    ASSERT_TRUE(out.ok());
    gate.open();
    for (auto& f : held)
        expect_rejected(f.get(), api_error::account_changed);
    EXPECT_FALSE(token()); // the stale token in the held answers was not applied
    for (const auto& r : server.requests())
        if (r.target != "/api/auth/sign-out")
            EXPECT_EQ(r.header("Authorization"), "Bearer before") << r.target;

    // A sign-in while a deletion is in flight: the deletion's answer is not applied.
    sign_in("second");
    // The fixture's gate is already open and cannot be shut again, so this part needs its own.
    Gate deletion_gate;
    server.set_handler([&](const RecordedRequest& r) {
        if (r.target == "/api/account") {
            deletion_gate.wait();
            ScriptedResponse s;
            s.status = 204;
            return s;
        }
        auto s = ScriptedResponse::json(200, R"({"user":{"id":"u2"}})");
        s.headers.push_back({"set-auth-token", "third"});
        return s;
    });
    // Waiting for one request more than this count means that the deletion itself has arrived
    // before the sign-in starts.
    const std::size_t before = server.request_count();
    auto deletion = std::async(std::launch::async, [&] { return call("DELETE", "/api/account"); });
    OpenOnExit release_deletion{deletion_gate};
    ASSERT_TRUE(server.wait_for_requests(before + 1));
    ASSERT_TRUE(call("POST", "/api/auth/sign-in/email", json::object()).ok());
    deletion_gate.open();
    // The deletion did succeed at the server, but it belonged to the "second" session. Applying
    // its 204 now would sign out the account that has just signed in.
    expect_rejected(deletion.get(), api_error::account_changed);
    EXPECT_EQ(token(), "third");
}

// Answers outside the session routes reach the page as the service wrote them: no member
// reordered, no number or escape rewritten, only the surrounding whitespace dropped.
TEST_F(ApiRequest, PassesCheckedAnswersThroughByteForByte) {
    // Pairs of the body served and the data expected. Parsing and writing the values again could
    // turn 1e2 into 100.0, or \/ into a plain slash. In the fifth pair the spaces around the value
    // go, while those inside the object stay.
    const std::pair<std::string, std::string> answers[] = {
        {R"({"z":1,"a":{"y":[true,false,null],"b":"x"}})", R"({"z":1,"a":{"y":[true,false,null],"b":"x"}})"},
        {"[1.0,1e2,-0,12345678901234567890,0.1,-1.5E-7]", "[1.0,1e2,-0,12345678901234567890,0.1,-1.5E-7]"},
        {R"(["a\"b\\c\/d\u00e9\ud83d\ude00\n\u0000"])", R"(["a\"b\\c\/d\u00e9\ud83d\ude00\n\u0000"])"},
        {"\"h\xc3\xa9 \xe2\x80\x99\"", "\"h\xc3\xa9 \xe2\x80\x99\""},
        {" \r\n\t{\"a\" : [ 1 ] }\n", "{\"a\" : [ 1 ] }"},
        {"7", "7"},
    };
    for (const auto& [body, data] : answers) {
        answer({{"GET /api/inbox", ScriptedResponse::json(200, body)}});
        auto r = call("GET", "/api/inbox");
        ASSERT_TRUE(r.ok()) << body << " " << r.error;
        // Built by joining text, not by comparing parsed values, since 1e2 and 100.0 would be
        // equal once parsed.
        EXPECT_EQ(r.value->dump(), R"({"data":)" + data + R"(,"status":200})") << body;
    }
    answer({{"POST /api/teams", ScriptedResponse::json(409, R"({"message":"Taken","code":2})")}});
    auto conflict = call("POST", "/api/teams", json::object());
    ASSERT_TRUE(conflict.ok());
    EXPECT_EQ(conflict.value->dump(), R"({"data":{"message":"Taken","code":2},"status":409})");
}

// checked_json takes the text and the greatest nesting depth, and gives back the value without the
// whitespace around it, or nothing. The inputs with a NUL are built with an explicit length,
// because a plain literal would end at the NUL and "[1]" alone is valid. The string of 600 spaces
// hides one closing bracket too many at its far end.
TEST(CheckedJson, RefusesWhatIsNotOneBoundedValue) {
    const std::string refused[] = {
        "", " ", "{", R"({"a":1,})", "[1,]", R"({"a":1} {"b":2})", R"({"a":1} x)", "01", "NaN", "+1", ".5",
        "'a'", R"({a:1})", "\"a\x01b\"", R"("\ud800")", R"("\x")", "\"\xff\"", "\"\xc3\"",
        std::string("[1]\0", 4), std::string("[1]\0{", 5), std::string("[\"a\0\"]", 6), "tru", "nul", "[" + std::string(600, ' ') + "]]",
    };
    // None of these nests deeper than one level, so the limit of 512 cannot be what refuses them.
    for (const auto& text : refused)
        EXPECT_FALSE(checked_json(text, 512)) << text;
    // "[[[]]]" is exactly three deep and passes with a limit of 3. One more level is refused,
    // whether it is an array or an object, so both kinds count towards the depth.
    const std::string at_limit = std::string(3, '[') + std::string(3, ']');
    EXPECT_EQ(checked_json(at_limit, 3), at_limit);
    EXPECT_FALSE(checked_json("[" + at_limit + "]", 3));
    EXPECT_FALSE(checked_json(R"({"a":)" + at_limit + "}", 3));
    EXPECT_EQ(checked_json(" [] ", 1), "[]");
}
