// Streams: the bot event stream wakes on writes to its turn instead of polling the store, and
// every stream ends after its longest duration.
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "service_fixture.h"

namespace kv::service::test {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Reads a streamed answer as it arrives.
class StreamReader {
  public:
    // Opens a plain blocking socket to the loopback interface and sends one GET by hand, so that
    // the answer can be examined while it is still arriving. An empty token leaves the
    // Authorization header out. A short send counts as a failure, because the server would then
    // wait for the rest of the request.
    StreamReader(unsigned short port, const std::string& target, const std::string& token) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!token.empty())
            request += "Authorization: Bearer " + token + "\r\n";
        request += "\r\n";
        if (::send(m_fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
            throw std::runtime_error("send failed");
    }
    ~StreamReader() { ::close(m_fd); }

    // True once `text` has arrived (after what earlier waits found), false after `limit`.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
        // The deadline is fixed once, so a stream that keeps delivering unrelated pieces cannot
        // stretch the wait beyond the limit.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The search runs before any check of time or closure, so text that is already
            // buffered is found even after the server has closed. It covers the whole unseen part,
            // which also finds text split over two reads.
            size_t at = m_received.find(text, m_seen);
            if (at != std::string::npos) {
                m_seen = at + text.size();
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_closed)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the time left is then worked
            // out afresh.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                m_closed = true;
            else
                m_received.append(buffer, static_cast<size_t>(n));
        }
    }
    const std::string& received() const { return m_received; }

  private:
    int m_fd = -1;
    std::string m_received;
    // Offset in m_received just past the last match. It makes successive waits check order as well
    // as presence: a later wait cannot be satisfied by bytes before an earlier match.
    size_t m_seen = 0;
    bool m_closed = false;
};

class EventStreamTest : public ServiceTest {
  protected:
    // A stream that would only speak once an hour: it ends by its longest duration alone.
    void add_routes(Router& router, App&) override {
        // The body goes out at once, the next piece is due after an hour and the limit is 300 ms,
        // so only the limit can end this stream within a test's wait.
        router.get("/test/slow-stream", [](Request&) {
            Response res;
            res.headers.set("content-type", "text/plain");
            res.body = "start\n";
            res.stream = std::make_shared<StreamBody>();
            res.stream->interval = std::chrono::hours(1);
            res.stream->max_duration = 300ms;
            // Returns true, so the callback itself never asks for an end. Had it run and been
            // sent, "tick" would show up in the received text.
            res.stream->next = [](std::string& out) {
                out += "tick\n";
                return true;
            };
            return res;
        });
    }
};

} // namespace

TEST_F(EventStreamTest, AnIdleStreamReadsNothingAndAWriteWakesIt) {
    std::string alex = demo();
    auto inbox = call("GET", "/api/inbox", alex).json();
    std::string base;
    // Picks the orchestrator bot that belongs to the personal team. The inbox may list
    // orchestrators of other teams too, hence both conditions.
    for (const auto& a : inbox["data"]["agents"])
        if (a["is_orchestrator"] == true && a["team_id"] == inbox["data"]["personal"]["id"])
            base = "/api/agents/" + a["id"].get<std::string>();
    // The session token stands in for a computer, so the turn waits for it.
    ASSERT_EQ(call("POST", "/api/agent-bridge/heartbeat", alex, json::object()).status, 200);
    std::string turn = call("POST", base + "/turns", alex, {{"content", "wait"}}).json()["data"]["turn_id"];

    StreamReader stream(port(), base + "/events?turn_id=" + turn, alex);
    ASSERT_TRUE(stream.wait_for("STATE_SNAPSHOT", 5s)) << stream.received();
    // Lets the reads caused by opening the stream finish before the baseline count is taken.
    std::this_thread::sleep_for(200ms);
    Store& store = m_service->app().store;
    uint64_t before = store.reads_started();
    std::this_thread::sleep_for(600ms);
    // One read in 600 ms is tolerated, while a loop reading the store every 100 ms, say, would add
    // about six.
    EXPECT_LE(store.reads_started() - before, 1u) << "an idle stream polls the store";

    // The poll claims the waiting turn with the same token that sent the heartbeat. The chunk and
    // the reply below are posted for that claimed turn.
    auto claimed = call("POST", "/api/agent-bridge/poll", alex, json::object()).json();
    ASSERT_EQ(claimed["data"]["turn"]["id"], turn);
    ASSERT_EQ(call("POST", "/api/agent-bridge/turns/" + turn + "/chunk", alex, {{"seq", 1}, {"delta", "hello"}})
                  .status,
              200);
    // Keep-alives come every 15 s; only the write can bring the piece this soon.
    EXPECT_TRUE(stream.wait_for(R"("delta":"hello")", 5s)) << stream.received();
    ASSERT_EQ(call("POST", "/api/agent-bridge/turns/" + turn + "/reply", alex, {{"reply_text", "hello there"}})
                  .status,
              200);
    EXPECT_TRUE(stream.wait_for("RUN_FINISHED", 5s)) << stream.received();
    // A zero-length chunk closes a chunked HTTP/1.1 body, so this text shows that the server
    // finished the answer after the run ended.
    EXPECT_TRUE(stream.wait_for("0\r\n\r\n", 5s)) << "the stream did not end";
}

TEST_F(EventStreamTest, StreamsEndAfterTheirLongestDuration) {
    StreamReader stream(port(), "/test/slow-stream", "");
    ASSERT_TRUE(stream.wait_for("start", 5s));
    EXPECT_TRUE(stream.wait_for("0\r\n\r\n", 5s)) << stream.received();
    EXPECT_EQ(stream.received().find("tick"), std::string::npos);
}

} // namespace kv::service::test
