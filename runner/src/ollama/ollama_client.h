#pragma once
// The two calls the bridge makes to an Ollama server. The connection goes to the origin's literal
// address: no name lookup, no proxy variables, no redirects, and no credentials or cookies.
#include "ollama/ollama_rules.h"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::bridge {

inline constexpr std::chrono::milliseconds kOllamaListLimit{2500};

// GET /api/tags: the usable model names, or nothing on a refused origin, a failure, a status
// outside 200-299 or the time limit.
boost::asio::awaitable<std::optional<std::vector<std::string>>> list_local_models(
    std::string origin_url, std::chrono::milliseconds limit = kOllamaListLimit);

// The Ollama detail record for the heartbeat and `status`, when Ollama answers.
nlohmann::json ollama_detail(const std::vector<std::string>& models);

// One streamed POST /api/chat. The body pieces go to `on_body` as they arrive, undecoded and
// unbounded in total (the caller bounds what it keeps); `on_body` returns false to stop reading.
// cancel() closes the connection from any hook on the same event loop.
class OllamaChatCall : public std::enable_shared_from_this<OllamaChatCall> {
public:
    explicit OllamaChatCall(OllamaOrigin origin);
    ~OllamaChatCall();

    // Throws std::runtime_error(kOllamaCouldNotStart) when the call fails before an answer or the
    // status is not a success. A failure while the body streams just ends the stream.
    boost::asio::awaitable<void> run(std::string body, std::function<boost::asio::awaitable<bool>(std::string_view)> on_body);
    void cancel();

    struct Connection; // the socket, plain or TLS (defined where Beast is)

private:
    OllamaOrigin m_origin;
    std::unique_ptr<Connection> m_connection;
    bool m_cancelled = false;
};

} // namespace kv::bridge
