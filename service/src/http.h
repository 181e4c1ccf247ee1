#pragma once
// The service's own request and answer records. Route files work with these only, so none of
// them includes Beast or Asio (server.cpp translates).
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::service {

using Json = nlohmann::ordered_json;

// Case-insensitive header map (names are kept in lower case).
class Headers {
  public:
    void set(std::string name, std::string value);
    void add(std::string name, std::string value); // keeps earlier values (Set-Cookie)
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& all() const { return m_items; }

  private:
    std::vector<std::pair<std::string, std::string>> m_items;
};

struct Request {
    std::string method; // "GET", "POST", …
    std::string target; // as received: path plus query
    std::string path;   // before the first "?", percent-decoded per segment by the router
    std::string query;  // after the first "?", raw; empty when none
    bool has_query = false;
    Headers headers;
    std::string body;
    std::vector<std::string> params; // the {id} captures of the matched route, decoded, in order
    bool secure = false;             // arrived over TLS
    std::string remote_address;      // the client's IP address ("127.0.0.1"), for per-client limits

    // Percent-decoded value of a query field, if present.
    [[nodiscard]] std::optional<std::string> query_param(std::string_view name) const;
    // Parses the body as JSON; throws HttpError 400 when it is not a JSON object or breaks the
    // bounds of json_limits.h (nesting, members per object). An empty body counts as {}.
    [[nodiscard]] Json json() const;
    [[nodiscard]] const std::string& param(size_t i) const { return params.at(i); }
};

// Streams end after this long at the latest; clients reconnect (an event source does by itself).
inline constexpr std::chrono::milliseconds kMaxStreamDuration = std::chrono::minutes(2);

// A body written piece by piece (server-sent events). The server calls `next` until it returns
// false; each call may append text to `out`. Runs on a server thread: keep it short.
//
// Without `watch`, `next` runs every `interval`. With `watch`, the server calls it once with a
// `wake` function and keeps what it returns (a subscription, e.g. Store::watch_row) for the
// stream's life; `next` then runs soon after each `wake` and otherwise every `interval` (make that
// the keep-alive period). Either way the stream ends after `max_duration`.
struct StreamBody {
    std::chrono::milliseconds interval{100};
    std::chrono::milliseconds max_duration = kMaxStreamDuration;
    std::function<bool(std::string& out)> next;
    std::function<std::shared_ptr<void>(std::function<void()> wake)> watch;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    std::shared_ptr<StreamBody> stream; // when set, `body` is sent first, then the stream, chunked
    // When set, the answer is what this returns, run on the server's small work pool instead of an
    // I/O thread: for slow work (password hashing) that would hold up other clients. Failures
    // become JSON errors as for handlers; a full pool answers 503.
    std::function<Response()> deferred;

    static Response json(int status, const Json& value);
    static Response data(const Json& value, int status = 200);   // {"data": value}
    static Response no_content();                                // 204
    static Response error(int status, std::string_view message); // {"error": message}
    static Response text(int status, std::string body, std::string content_type);
    static Response later(std::function<Response()> work); // see `deferred`
};

// Thrown by handlers and helpers for an answer of `status` with {"error": message}.
class HttpError : public std::runtime_error {
  public:
    HttpError(int status, const std::string& message) : std::runtime_error(message), m_status(status) {}
    [[nodiscard]] int status() const { return m_status; }

  private:
    int m_status;
};

// WebSocket endpoints: the router hands an upgraded connection to one of these.
class WebSocketConnection {
  public:
    virtual ~WebSocketConnection() = default;
    // Queues a text frame; safe from any thread. Does nothing once closed.
    virtual void send_text(std::string text) = 0;
    virtual void close() = 0;
};

class WebSocketHandler {
  public:
    virtual ~WebSocketHandler() = default;
    // `connection` stays valid until on_close returns; keep a shared_ptr to send later.
    virtual void on_open(std::shared_ptr<WebSocketConnection> connection) = 0;
    virtual void on_text(const std::string& text) = 0;
    virtual void on_close() = 0;
    // The subprotocol the server answers with; empty: none.
    [[nodiscard]] virtual std::string subprotocol() const { return {}; }
};

// Decides at upgrade time: throw HttpError to refuse (the client gets that status).
using WebSocketFactory = std::function<std::shared_ptr<WebSocketHandler>(Request&)>;

} // namespace kv::service
