#pragma once
// A real HTTPS server on 127.0.0.1 (port chosen by the system) for tests of the host's network
// code. It makes its own certificate authority; clients trust `ca_pem()`. Every request is
// recorded; answers come from a handler the test sets. Each connection is served on its own
// thread, so handlers may block (to hold a request in flight) while other requests go on.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::host::test {

struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order, names as sent
    std::string body;

    // First header of that name, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
    // Header names other than the transport's own (Host, Content-Length, Accept), as sent.
    std::vector<std::string> extra_header_names() const;
};

struct ScriptedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // "Content-Length" is added
    std::string body;
    // Waits before the status line is sent, or between the headers and the body (the wait ends
    // early when the server stops).
    std::chrono::milliseconds delay_before_headers{0};
    std::chrono::milliseconds delay_before_body{0};
    // Announce more bytes than are sent, then close: the client sees a body cut short.
    bool truncate_body = false;

    static ScriptedResponse json(int status, std::string body) {
        ScriptedResponse r;
        r.status = status;
        r.headers = {{"Content-Type", "application/json"}};
        r.body = std::move(body);
        return r;
    }
};

class TestHttpsServer {
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    // Starts listening at once. Without a handler every request gets 200 with the body "{}".
    TestHttpsServer();
    ~TestHttpsServer(); // stops, closes open connections, joins all threads
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    void set_handler(Handler handler);

    // "https://localhost:<port>" (the certificate names localhost and 127.0.0.1).
    std::string origin() const;
    std::uint16_t port() const;
    const std::string& ca_pem() const;

    std::vector<RecordedRequest> requests() const; // handled so far, oldest first
    std::size_t request_count() const;
    std::size_t connection_count() const;          // TCP connections accepted so far
    void clear_requests();

    // Blocks until `count` requests have arrived (a handler may still be running), or the timeout.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace kv::host::test
