// Connection bounds: a cap with 503 past it, and no busy loop when descriptors run out; connections
// spread over the I/O threads, so one held request stalls no one else.
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <mutex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service_fixture.h"

namespace kv::service::test {

using nlohmann::json;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Idle clients: connected, sending nothing.
std::vector<std::unique_ptr<tcp::socket>> open_idle(net::io_context& ioc, unsigned short port, int n) {
    std::vector<std::unique_ptr<tcp::socket>> sockets;
    for (int i = 0; i < n; ++i) {
        auto s = std::make_unique<tcp::socket>(ioc);
        s->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        sockets.push_back(std::move(s));
    }
    return sockets;
}

// Calls until the answer is `status` (the service notices closed connections a moment later).
int status_soon(const std::function<int()>& attempt, int status) {
    int got = 0;
    for (int i = 0; i < 100 && (got = attempt()) != status; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return got;
}

class ConnectionCapTest : public ServiceTest {
  protected:
    Config config() const override {
        Config c = ServiceTest::config();
        c.max_connections = 6;
        return c;
    }
};

// A route whose handler holds its I/O thread until the test lets it go (or 10 s pass).
class HeldRequestTest : public ServiceTest {
  protected:
    void add_routes(Router& router, App&) override {
        router.get("/test/held", [this](Request&) {
            std::unique_lock lock(m_mutex);
            m_entered = true;
            m_cv.notify_all();
            m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_released; });
            m_done = true;
            return Response::data(json{{"released", m_released}});
        });
    }
    void wait_entered() {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_entered; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    bool held_done() {
        std::lock_guard lock(m_mutex);
        return m_done;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_entered = false, m_released = false, m_done = false;
};

} // namespace

// Each connection lives on one I/O thread; new ones go to the threads serving the fewest, so a
// handler that holds its thread leaves every other thread's clients answered.
TEST_F(HeldRequestTest, AHeldRequestStallsOnlyItsOwnThread) {
    std::string token = demo();
    auto held = std::async(std::launch::async, [&] { return call("GET", "/test/held"); });
    wait_entered();
    for (int i = 0; i < 6; ++i) { // more than the other threads, each on a new connection
        auto r = call("GET", "/api/auth/get-session", token);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_FALSE(held_done()) << "call " << i << " waited for the held request's thread";
    }
    release();
    auto r = held.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["data"]["released"], true);
}

TEST_F(ConnectionCapTest, PastTheCapClientsAreToldTheServiceIsBusy) {
    std::string token = demo();
    auto session = [&] { return call("GET", "/api/auth/get-session", token).status; };
    net::io_context ioc;
    auto idle = open_idle(ioc, port(), 6);
    auto busy = call("GET", "/api/auth/get-session", token);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.json()["error"], "The service is busy. Try again shortly.");
    EXPECT_TRUE(busy.header("retry-after"));
    idle.clear();
    EXPECT_EQ(status_soon(session, 200), 200);
}

// The real binary with a small descriptor limit, so accepting fails with EMFILE: it must wait
// instead of spinning, and answer again once descriptors are free.
TEST(DevServiceBinary, OutOfDescriptorsItWaitsInsteadOfSpinning) {
    auto dir = make_temp_dir();
    auto out = dir / "out.txt";
    std::string data = (dir / "data").string();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        // The cap follows the limit, but the store and the connections past the cap that still get
        // their 503 take descriptors too: 200 clients run it out.
        rlimit limit{64, 64};
        setrlimit(RLIMIT_NOFILE, &limit);
        execl(KV_DEVSERVICE_BINARY, KV_DEVSERVICE_BINARY, "--data", data.c_str(), "--port", "0", "--http",
              "--demo-password", "binary-test-pw", static_cast<char*>(nullptr));
        _exit(127);
    }
    unsigned short port = 0;
    for (int i = 0; i < 200 && !port; ++i) {
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("listening ", 0) == 0)
                port = static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
        if (!port)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(port, 0);

    auto cpu_seconds = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string skip;
        for (int i = 0; i < 11; ++i) // fields 3 to 13
            fields >> skip;
        long long user = 0, system = 0;
        fields >> user >> system;
        return double(user + system) / double(sysconf(_SC_CLK_TCK));
    };
    {
        net::io_context ioc;
        auto idle = open_idle(ioc, port, 200); // well past 64 descriptors; the rest wait in the backlog
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        double before = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        double used = cpu_seconds() - before;
        EXPECT_LT(used, 0.3) << "the accept loop spins while descriptors are exhausted";
    }
    auto session = [port] {
        try {
            return http_call(port, Call{"GET", "/api/auth/get-session", "", {}}).status;
        } catch (const std::exception&) {
            return 0;
        }
    };
    EXPECT_EQ(status_soon(session, 200), 200);

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace kv::service::test
