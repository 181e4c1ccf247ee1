// Hostile requests: each gets a 4xx answer (before the client's timeout, so without a crash or a
// stall), and the service goes on answering another client.
#include <string>

#include "service_fixture.h"

namespace kv::service::test {

using nlohmann::json;

namespace {

// JSON text nested `levels` deep around `inner`; built as text, since a nested json value would
// recurse when dumped.
std::string nested(size_t levels, const std::string& inner = "0") {
    // For example, nested(2) gives "[[0]]". Inside a JSON object the whole body is then one level
    // deeper than `levels`.
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// An object text with `members` members.
std::string wide_object(size_t members) {
    // Every member but the first is preceded by a comma, so wide_object(2) gives {"k0":0,"k1":0}.
    // The names all differ, so a parser cannot merge them into fewer members.
    std::string text = "{";
    for (size_t i = 0; i < members; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}";
}

class HostileInputTest : public ServiceTest {
  protected:
    void SetUp() override {
        // The base fixture has to be set up first, since the sign-ins and calls below need the
        // running service.
        ServiceTest::SetUp();
        m_alex = demo();
        m_other = sam();
        auto inbox = call("GET", "/api/inbox", m_alex).json();
        m_me = call("GET", "/api/auth/get-session", m_alex).json()["user"]["id"];
        m_personal = inbox["data"]["personal"]["id"];
        // A direct message may also belong to a team; the prefix "direct_" on the team id picks
        // out the private chat.
        for (const auto& c : inbox["data"]["conversations"])
            if (c["type"] == "dm" && c["team_id"].get<std::string>().rfind("direct_", 0) == 0)
                m_chat = c["id"]; // the private chat with Jordan
        // Without a chat id the message targets would name no conversation, and their refusals
        // would say nothing about the input under test. A fatal failure here keeps the test body
        // from running.
        ASSERT_FALSE(m_chat.empty());
    }

    // Takes the body as finished text, so malformed or extremely deep JSON never has to exist as a
    // json value in the client. The headers are taken by value because the content type and Alex's
    // token are appended to them.
    HttpResult send_text(const std::string& method, const std::string& target, const std::string& body,
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
        headers.emplace_back("Content-Type", "application/json");
        headers.emplace_back("Authorization", "Bearer " + m_alex);
        return http_call(port(), Call{method, target, body, headers});
    }

    // Another client is still served.
    void expect_still_answering(const std::string& what) {
        // Uses the other account's token and a route that looks up the session, so a 200 shows
        // that requests are still being handled and sessions still read.
        auto r = call("GET", "/api/auth/get-session", m_other);
        EXPECT_EQ(r.status, 200) << what;
        EXPECT_TRUE(r.json()["user"].is_object()) << what;
    }

    std::string m_alex, m_other, m_me, m_personal, m_chat;
};

} // namespace

TEST_F(HostileInputTest, RequestBodiesGetFourHundredsAndTheServiceStaysUp) {
    const std::string messages = "/api/conversations/" + m_chat + "/messages";
    // This path lies under Alex's own user id, so ownership cannot be the reason for refusing it.
    // The next one has an overlong user part instead.
    const std::string long_name = "/uploads/posts/" + m_me + "/" + std::string(100'000, 'a') + ".png";
    const std::string long_user = "/uploads/posts/" + std::string(100'000, 'a') + "/x.png";
    std::string many_keys = "[";
    for (int i = 0; i < 100'000; ++i)
        many_keys += (i ? ",\"bot:b" : "\"bot:b") + std::to_string(i) + "\"";
    many_keys += "]";
    // The members a valid bot needs, shared by the nested-tools cases, so that the nesting is what
    // is wrong with those bodies.
    const std::string team = "\"team_id\":\"" + m_personal + "\",\"name\":\"Deep\"";

    // `headers` comes last with an empty default, so only the Idempotency-Key case has to name
    // any.
    struct Case {
        const char* what;
        std::string method, target, body;
        int status;
        std::vector<std::pair<std::string, std::string>> headers = {};
    } cases[] = {
        {"attachment URL with a 100 000-character user", "POST", messages,
         R"({"content":"hi","attachments":[{"url":")" + long_user + R"("}]})", 400},
        {"attachment URL with a 100 000-character name", "POST", messages,
         R"({"content":"hi","attachments":[{"url":")" + long_name + R"("}]})", 400},
        {"100 000-character avatar URL", "PATCH", "/api/profile", R"({"avatar_url":")" + long_user + R"("})", 400},
        {"100 000-character connector address", "POST", "/api/connectors",
         R"({"name":"x","url":"https://)" + std::string(100'000, 'a') + R"(.example"})", 400},
        {"GitHub token of 4 000 characters and a space", "POST", "/api/connectors",
         R"({"preset":"github","secret":"ghp_)" + std::string(4000, 'a') + R"( x"})", 400},
        {"bot tools nested 100 000 levels", "POST", "/api/agents",
         "{" + team + ",\"tools\":" + nested(100'000) + "}", 400},
        {"bot tools nested 64 levels (65 with the body)", "POST", "/api/agents",
         "{" + team + ",\"tools\":" + nested(64) + "}", 400},
        {"heartbeat machine nested 100 000 levels", "POST", "/api/agent-bridge/heartbeat",
         R"({"machine":)" + nested(100'000) + "}", 400},
        {"heartbeat clis nested 100 000 levels", "POST", "/api/agent-bridge/heartbeat",
         R"({"clis":)" + nested(100'000) + "}", 400},
        {"heartbeat cli_details nested 100 000 objects", "POST", "/api/agent-bridge/heartbeat",
         R"({"cli_details":)" + [] {
             // Builds the text {"a":{"a": and so on around a single 0, with one closing brace for
             // each opening one. The JSON is well formed, so its depth is what remains to be
             // refused.
             std::string s;
             for (int i = 0; i < 100'000; ++i)
                 s += "{\"a\":";
             return s + "0" + std::string(100'000, '}');
         }() + "}",
         400},
        {"heartbeat cli_details of 100 KB", "POST", "/api/agent-bridge/heartbeat",
         R"({"cli_details":[")" + std::string(100'000, 'a') + R"("]})", 400},
        {"a deep member that no route reads", "POST", "/api/teams", R"({"name":"x","extra":)" + nested(100'000) + "}",
         400},
        {"object of 100 000 members", "POST", "/api/teams", wide_object(100'000), 400},
        {"pins import of 100 000 keys", "PUT", "/api/inbox/pins",
         R"({"account":")" + m_me + R"(","action":"import","keys":)" + many_keys + "}", 400},
        {"pins import of 1 001 keys", "PUT", "/api/inbox/pins",
         R"({"account":")" + m_me + R"(","action":"import","keys":[)" + [] {
             // The loop runs from 0 through 1000 inclusive, which makes 1,001 distinct keys.
             std::string s;
             for (int i = 0; i <= 1000; ++i)
                 s += (i ? ",\"room:r" : "\"room:r") + std::to_string(i) + "\"";
             return s;
         }() + "]}",
         400},
        {"Idempotency-Key of 257 characters", "POST", messages, R"({"content":"hi"})", 400,
         {{"Idempotency-Key", std::string(257, 'k')}}},
        {"100 000-character e-mail address", "POST", "/api/auth/sign-in/email",
         R"({"email":")" + std::string(100'000, 'a') + R"(@x.y","password":"pw"})", 400},
    };
    for (const auto& c : cases) {
        auto r = send_text(c.method, c.target, c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body.substr(0, 300);
        // The refusal must be the service's own JSON answer with an error text, not merely a
        // status.
        EXPECT_TRUE(r.json()["error"].is_string()) << c.what;
        // Checked after every case and not once at the end, so a failure names the request that
        // did the damage.
        expect_still_answering(c.what);
    }
}

TEST_F(HostileInputTest, WithinTheBoundsTheSameFieldsAreAccepted) {
    const std::string messages = "/api/conversations/" + m_chat + "/messages";
    // Sixty arrays inside the body object make 61 levels, which pass; the 65 levels of the other
    // test do not. The chosen depth is well inside the refused one, so this test does not fix the
    // exact limit.
    auto bot = send_text("POST", "/api/agents",
                         R"({"team_id":")" + m_personal + R"(","name":"Nested","tools":)" + nested(60) + "}");
    EXPECT_EQ(bot.status, 201) << bot.body;
    // The hosts are nested 40 deep within "machine" within the body, 42 levels in all.
    auto beat = send_text("POST", "/api/agent-bridge/heartbeat", R"({"machine":{"ssh_hosts":)" + nested(40) + "}}");
    EXPECT_EQ(beat.status, 200) << beat.body;
    // Request ids of the desktop host reach 256 characters; a retry with the same one replays.
    std::string key(256, 'k');
    // The first request creates the message and answers 201. The second, with the same key and
    // body, answers 200 because nothing new is created. At 256 characters the key is one shorter
    // than the one refused above.
    EXPECT_EQ(send_text("POST", messages, R"({"content":"once"})", {{"Idempotency-Key", key}}).status, 201);
    EXPECT_EQ(send_text("POST", messages, R"({"content":"once"})", {{"Idempotency-Key", key}}).status, 200);
    // The same kind of URL as the refused avatar, with an ordinary file name under Alex's own id.
    auto photo = send_text("PATCH", "/api/profile",
                           R"({"avatar_url":"/uploads/posts/)" + m_me + R"(/0123abcd-0000-4000-8000-00000000000f.png"})");
    EXPECT_EQ(photo.status, 200) << photo.body;
}

TEST_F(HostileInputTest, BadFramingGetsAnAnswer) {
    // Ends after a complete header line but without the blank line, so that each case can add its
    // framing headers and close the block itself. No token is included, and so the well-formed
    // chunked request ends in 401.
    const std::string head = "POST /api/teams HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    std::string many_headers = "GET /api/auth/get-session HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Each line is at most 57 bytes long, so no single header is too big; together they come to
    // about 113 KB, and the refusal has to come from the block as a whole.
    for (int i = 0; i < 2000; ++i)
        many_headers += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
    many_headers += "\r\n";
    // Where a length and chunked framing appear together, the two disagree about the end of the
    // body. The chunked text is 12 bytes long, but a length of 5 would stop after "2\r\n{}" and
    // leave the rest to be read as another request. Such requests must get 400 whichever header
    // comes first.
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    } cases[] = {
        {"one header of 70 KB",
         "GET /api/auth/get-session HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(70'000, 'a') + "\r\n\r\n",
         431},
        {"2 000 headers, 100 KB in all", many_headers, 431},
        {"gzip with a length", head + "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}", 400},
        {"gzip without a length", head + "Transfer-Encoding: gzip\r\n\r\n{}", 400},
        {"gzip, then chunked", head + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400},
        {"gzip and chunked in two fields",
         head + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400},
        {"chunked with a length", head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         400},
        {"a length, then chunked", head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         400},
        // Plain chunked framing is read as usual (and the route then wants a sign-in).
        {"chunked alone", head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 401},
    };
    for (const auto& c : cases) {
        // Sends the bytes exactly as written, since an ordinary HTTP client would choose
        // consistent framing headers by itself.
        auto r = raw_call(port(), c.bytes);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        // Broken framing can leave a connection in doubt about where the next request starts, so a
        // request from the other account follows each case.
        expect_still_answering(c.what);
    }
}

} // namespace kv::service::test
