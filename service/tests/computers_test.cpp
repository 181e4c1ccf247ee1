// The app's view of paired computers: one card each, the access level the app may choose, and
// signing a computer out (Disconnect, account deletion) at once, open socket included.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <thread>

#include "pairing_helpers.h"

namespace kv::service::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The bridge's wake-up socket, signed in with a bridge token.
class LiveSocket {
  public:
    // Connects and upgrades before returning, and throws if either fails, so a socket that exists
    // was accepted. The decorator has to be set before the handshake, because it adds the token to
    // the upgrade request.
    LiveSocket(unsigned short port, const std::string& token) : m_ws(m_ioc) {
        beast::get_lowest_layer(m_ws).connect({net::ip::make_address("127.0.0.1"), port});
        m_ws.set_option(websocket::stream_base::decorator(
            [token](websocket::request_type& r) { r.set("Authorization", "Bearer " + token); }));
        m_ws.handshake("127.0.0.1", "/api/agent-bridge/live");
    }
    // True when the service closes the socket within five seconds (wake-up frames are skipped).
    bool closed_by_service() {
        // One deadline covers all reads, so a stream of wake-up frames cannot extend the wait.
        auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            // Stands for "no answer yet": it is still there after the run only if the read handler
            // never ran.
            beast::error_code result = net::error::would_block;
            m_buffer.clear();
            m_ws.async_read(m_buffer, [&](beast::error_code ec, size_t) { result = ec; });
            // A context that ran out of work stays stopped, and without this the next run_for
            // would return at once.
            m_ioc.restart();
            m_ioc.run_for(until - std::chrono::steady_clock::now());
            // Reported only after a WebSocket close frame. A connection that merely drops ends
            // with another error and counts as false.
            if (result == websocket::error::closed)
                return true;
            if (result == net::error::would_block || result)
                return false;
        }
        return false;
    }

    // The next text frame within five seconds, or "" when none came.
    std::string next_text() {
        beast::error_code result = net::error::would_block;
        m_buffer.clear();
        m_ws.async_read(m_buffer, [&](beast::error_code ec, size_t) { result = ec; });
        m_ioc.restart();
        m_ioc.run_for(5s);
        if (result) {
            // The pending read still refers to the local `result`. Cancelling it and running the
            // context briefly lets its handler finish before this function returns.
            m_ws.next_layer().cancel();
            m_ioc.restart();
            m_ioc.run_for(100ms);
            return "";
        }
        return beast::buffers_to_string(m_buffer.data());
    }

  private:
    // Declared before the stream, which uses it, so that it is built first and destroyed last.
    net::io_context m_ioc;
    websocket::stream<beast::tcp_stream> m_ws;
    beast::flat_buffer m_buffer;
};

// Tries the same upgrade and gives the HTTP status: 101 when accepted, 401 for a refused token.
// The handshake overload with an error code is used because a refusal is an expected result here
// and must not throw.
int upgrade_status(unsigned short port, const std::string& token) {
    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws(ioc);
    beast::get_lowest_layer(ws).connect({net::ip::make_address("127.0.0.1"), port});
    ws.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& r) { r.set("Authorization", "Bearer " + token); }));
    websocket::response_type res;
    beast::error_code ec;
    ws.handshake(res, "127.0.0.1", "/api/agent-bridge/live", ec);
    return res.result_int();
}

// Gives json null when no card has the name.
json card_named(const json& cards, const std::string& name) {
    for (const auto& c : cards)
        if (c["name"] == name)
            return c;
    return nullptr;
}

} // namespace

TEST_F(ComputersTest, OneCardPerComputerFromItsOwnHeartbeat) {
    std::string alex = demo();
    EXPECT_EQ(cards(alex), json::array());
    PairedComputer desk = pair(alex, "desk");
    PairedComputer laptop = pair(alex, "laptop");
    // The first level is what the computer runs at now, the second the highest it permits; they
    // come back as "autonomy" and "max_access". Only the laptop reports, which sets up the
    // contrast with the desk below.
    ASSERT_EQ(heartbeat(laptop.token, "edit", "full").status, 200);

    json computer = call("GET", "/api/harness", alex).json()["data"]["computer"];
    EXPECT_EQ(computer["online"], true);
    EXPECT_EQ(computer["hostname"], "alex-laptop");
    EXPECT_EQ(computer["autonomy"], "edit");
    ASSERT_EQ(computer["computers"].size(), 2u);
    json seen = card_named(computer["computers"], "laptop");
    // The time differs on every run, so it is removed before the card is compared as a whole.
    seen.erase("last_seen_at");
    EXPECT_EQ(seen, json({{"id", laptop.id}, {"name", "laptop"}, {"online", true}, {"agent", true}, {"autonomy", "edit"},
                          {"shell", false}, {"cwd", "/home/alex/work"}, {"platform", "linux"},
                          {"tailscale", {{"dns_name", nullptr}, {"ip", "100.64.0.7"}}}, {"ssh_hosts", {"build-box"}},
                          {"max_access", "full"}, {"desired_access", nullptr}, {"access", "edit"}}));
    // The other computer never reported: offline, though its owner is online.
    json quiet = card_named(computer["computers"], "desk");
    EXPECT_EQ(quiet["id"], desk.id);
    EXPECT_EQ(quiet["online"], false);
    EXPECT_TRUE(quiet["last_seen_at"].is_null());
    EXPECT_TRUE(quiet["max_access"].is_null());
    // Nobody else sees them.
    EXPECT_EQ(cards(sam()), json::array());
}

TEST_F(ComputersTest, TheAppChoosesNoLevelAboveTheComputersCeiling) {
    std::string alex = demo();
    PairedComputer c = pair(alex, "laptop");
    std::string path = "/api/agent-bridge/computers/" + c.id;
    // Before any heartbeat the ceiling is unknown, so only "off" (and the local setting) may be chosen.
    EXPECT_EQ(call("PATCH", path, alex, {{"access", "edit"}}).status, 409);
    // Sets the ceiling to "edit", so "full" is refused below while "edit", refused a moment ago,
    // is accepted.
    ASSERT_EQ(heartbeat(c.token, "off", "edit").status, 200);
    auto above = call("PATCH", path, alex, {{"access", "full"}});
    EXPECT_EQ(above.status, 409) << above.body;
    // A refused choice must leave nothing behind that a later heartbeat could pick up.
    EXPECT_TRUE(card_named(cards(alex), "laptop")["desired_access"].is_null());
    // Opened before the change so that the wake-up frame has a socket to arrive on.
    LiveSocket socket(port(), c.token);
    EXPECT_EQ(call("PATCH", path, alex, {{"access", "edit"}}).status, 204);
    EXPECT_EQ(card_named(cards(alex), "laptop")["desired_access"], "edit");
    EXPECT_EQ(socket.next_text(), R"({"type":"turn.pending"})"); // wakes the computer to heartbeat
    // The computer learns it from its next heartbeat's answer.
    EXPECT_EQ(heartbeat(c.token, "off", "edit").json()["data"]["access"], "edit");
    // Null withdraws the app's choice and leaves the level to the computer's local setting.
    EXPECT_EQ(call("PATCH", path, alex, {{"access", nullptr}}).status, 204);
    EXPECT_EQ(call("PATCH", path, alex, {{"access", "root"}}).status, 400);
    EXPECT_EQ(call("PATCH", path, sam(), {{"access", "off"}}).status, 404);
}

TEST_F(ComputersTest, DisconnectSignsTheComputerOutAndClosesItsSocket) {
    std::string alex = demo();
    PairedComputer laptop = pair(alex, "laptop");
    PairedComputer desk = pair(alex, "desk");
    LiveSocket laptop_socket(port(), laptop.token);
    // The desk never sends a heartbeat in this test, so its open socket alone makes it count as
    // online.
    LiveSocket desk_socket(port(), desk.token);
    ASSERT_EQ(heartbeat(laptop.token).status, 200);

    ASSERT_EQ(call("DELETE", "/api/agent-bridge/tokens/" + laptop.id, alex).status, 204);
    EXPECT_TRUE(laptop_socket.closed_by_service());
    EXPECT_EQ(heartbeat(laptop.token).status, 401);
    // The token is refused for new sockets too, so the computer cannot simply reconnect after
    // being closed.
    EXPECT_EQ(upgrade_status(port(), laptop.token), 401);
    json left = cards(alex);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["name"], "desk");
    EXPECT_EQ(left[0]["online"], true); // its own socket stays
    EXPECT_EQ(call("DELETE", "/api/agent-bridge/tokens/" + laptop.id, alex).status, 404);

    // The last computer gone, the owner's bots answer on the service again.
    ASSERT_EQ(call("DELETE", "/api/agent-bridge/tokens/" + desk.id, alex).status, 204);
    EXPECT_TRUE(desk_socket.closed_by_service());
    json online;
    // The online state may change slightly after the socket closes, so it is polled for up to 100
    // x 20 ms = 2 s.
    for (int i = 0; i < 100; ++i) {
        online = call("GET", "/api/harness", alex).json()["data"]["computer"]["online"];
        if (online == false)
            break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(online, false);
}

TEST_F(ComputersTest, DeletingTheAccountSignsItOutEverywhere) {
    auto signed_up = call("POST", "/api/auth/sign-up/email", {},
                          {{"email", "leaving@example.test"}, {"password", "leaving-pass-1"}, {"name", "Lee Ving"}});
    ASSERT_EQ(signed_up.status, 200);
    std::string first = signed_up.header("set-auth-token").value_or("");
    // A second session of the same account, used to show that deletion reaches beyond the session
    // that asked for it.
    std::string second = sign_in("leaving@example.test", "leaving-pass-1");
    PairedComputer laptop = pair(first, "laptop");
    ASSERT_EQ(heartbeat(laptop.token).status, 200);
    LiveSocket socket(port(), laptop.token);
    LiveSocket session_socket(port(), second); // a bridge signed in with a session token
    // Stores a key so that the deletion has a row in ai_connections to remove.
    ASSERT_EQ(call("PUT", "/api/ai-settings", first, {{"provider", "openrouter"}, {"api_key", "sk-or-leaving-0001"}}).status, 200);

    ASSERT_EQ(call("DELETE", "/api/account", first).status, 204);
    EXPECT_TRUE(socket.closed_by_service());
    EXPECT_TRUE(session_socket.closed_by_service());
    EXPECT_EQ(heartbeat(laptop.token).status, 401);
    EXPECT_EQ(call("GET", "/api/inbox", second).status, 401); // the other session ended too
    // Asks the database directly, as no session of the account is left to ask with. The sum covers
    // every row in ai_connections, but in ai_usage and bridge_tokens only rows whose user no
    // longer exists.
    auto left = m_service->app().store.read([](Db& db) {
        return db.one("SELECT (SELECT COUNT(*) FROM ai_connections) + (SELECT COUNT(*) FROM ai_usage WHERE user_id NOT IN "
                      "(SELECT id FROM users)) + (SELECT COUNT(*) FROM bridge_tokens WHERE user_id NOT IN (SELECT id FROM users)) AS n");
    });
    // That is 1 + 0 + 0; had the key stored above survived, the sum would be 2.
    EXPECT_EQ(left->integer("n"), 1); // the demo account's seeded key only
}

} // namespace kv::service::test
