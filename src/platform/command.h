#pragma once
// Host commands as the page sees them: a name, a JSON argument record and one answer, either a
// JSON value or a short error text.

#include "platform/json.h"

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>

namespace kv::platform {

struct Error {
    std::string message;
};

template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Error error) : m_value(std::move(error)) {}
    bool ok() const { return m_value.index() == 0; }
    T& value() { return std::get<0>(m_value); }
    const Error& error() const { return std::get<1>(m_value); }

private:
    std::variant<T, Error> m_value;
};

template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_ok(false) {}
    bool ok() const { return m_ok; }
    const Error& error() const { return m_error; }

private:
    Error m_error;
    bool m_ok = true;
};

// The one answer of a command call. Copyable; the first call of resolve or reject wins and later
// ones are ignored. Callable from any thread: the backend delivers the answer on the main thread.
class Reply {
public:
    using Sink = std::function<void(bool ok, std::string payload)>;
    explicit Reply(Sink sink) : m_state(std::make_shared<State>(std::move(sink))) {}

    void resolve(const Json& value) const { deliver(true, value.dump()); }
    // The same with the value already written out: `json_text` must be one well-formed JSON value.
    void resolve_text(std::string json_text) const { deliver(true, std::move(json_text)); }
    void reject(std::string message) const { deliver(false, std::move(message)); }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        // A handler that drops its Reply unanswered must not leave the page waiting forever.
        ~State()
        {
            if (!done.exchange(true))
                sink(false, "Command failed.");
        }
        Sink sink;
        std::atomic<bool> done { false };
    };
    void deliver(bool ok, std::string payload) const
    {
        if (!m_state->done.exchange(true))
            m_state->sink(ok, std::move(payload));
    }
    std::shared_ptr<State> m_state;
};

class App;
// `args` is the handler's own: move it on (to a worker, say) rather than copying it.
using CommandHandler = std::function<void(App&, Json args, Reply)>;

// A named set of commands granted to the pages of some windows.
struct Capability {
    std::string name;
    std::set<std::string> windows;
    std::set<std::string> commands;
};

// Texts of the layer's own refusals, before any host code runs.
inline constexpr const char* command_not_allowed = "Command not allowed.";
inline constexpr const char* command_unknown = "Unknown command.";
inline constexpr const char* command_bad_origin = "Commands are not available on this page.";
inline constexpr const char* command_failed = "Command failed.";
inline constexpr const char* command_invalid_arguments = "Invalid arguments.";

} // namespace kv::platform
