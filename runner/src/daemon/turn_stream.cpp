#include "daemon/turn_stream.h"

#include "kv/percent.h"
#include "kv/utf16.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kv::bridge {

namespace asio = boost::asio;

std::vector<std::string> stream_pieces(std::string_view text, std::size_t max_units) {
    std::vector<std::string> pieces;
    // A code point outside the basic plane is one UTF-8 sequence here, so a prefix that ends on a
    // whole code point never ends on the first half of a surrogate pair.
    kv::utf16_split(text, max_units, [&](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
}

std::string turn_action_path(const std::string& turn_id, const std::string& action) {
    return "/api/agent-bridge/turns/" + kv::percent_encode_component(turn_id) + "/" + action;
}

namespace {
bool answer_cancelled(const nlohmann::json& answer) {
    if (!answer.is_object() || !answer.contains("data") || !answer["data"].is_object())
        return false;
    const auto& data = answer["data"];
    return data.contains("cancelled") && data["cancelled"].is_boolean() && data["cancelled"].get<bool>();
}
} // namespace

asio::awaitable<void> TurnStreamWriter::write(std::string text) {
    if (m_control->turn_id.empty() || text.empty())
        co_return;
    for (auto& piece : stream_pieces(text)) {
        if (m_control->cancelled)
            co_return;
        nlohmann::json body{{"delta", piece}, {"seq", ++m_seq}};
        auto answer = co_await m_api.post(turn_action_path(m_control->turn_id, "chunk"), std::move(body));
        if (answer_cancelled(answer))
            m_control->stop();
    }
}

asio::awaitable<void> TurnStreamWriter::event(ToolEvent event) {
    co_await step(public_tool_name(event.name), std::move(event.status));
}

asio::awaitable<void> TurnStreamWriter::working() { co_await step("working", "running"); }

asio::awaitable<void> TurnStreamWriter::step(std::string name, std::string status) {
    if (m_control->turn_id.empty() || m_control->cancelled)
        co_return;
    try {
        nlohmann::json body{{"tool_name", std::move(name)}, {"tool_status", std::move(status)}};
        auto answer = co_await m_api.post(turn_action_path(m_control->turn_id, "chunk"), std::move(body));
        if (answer_cancelled(answer))
            m_control->stop();
    } catch (const std::exception&) {
        // A lost activity note never stops the turn.
    }
}

void CancelWatcher::start(asio::any_io_executor ex) {
    m_timer = std::make_unique<asio::steady_timer>(ex);
    asio::co_spawn(ex, [self = shared_from_this()] { return self->loop(); }, asio::detached);
}

void CancelWatcher::stop() {
    m_stopped = true;
    if (m_timer)
        m_timer->cancel();
}

asio::awaitable<void> CancelWatcher::loop() {
    auto self = shared_from_this();
    while (!m_stopped && !m_control->cancelled) {
        m_timer->expires_after(m_interval);
        boost::system::error_code ec;
        co_await m_timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (m_stopped || m_control->cancelled)
            break;
        if (m_in_flight)
            continue; // the previous check is still waiting
        asio::co_spawn(m_timer->get_executor(), [self] { return self->check(); }, asio::detached);
    }
}

asio::awaitable<void> CancelWatcher::check() {
    auto self = shared_from_this();
    m_in_flight = true;
    try {
        nlohmann::json body{{"turn_id", m_control->turn_id}};
        auto answer = co_await m_api.post("/api/agent-bridge/poll", std::move(body), Auth::Bearer, kCancelCheckLimit);
        if (!m_stopped && answer_cancelled(answer))
            m_control->stop();
    } catch (const std::exception&) {
        if (!m_stopped)
            m_log.warn("[bridge] Could not check for cancellation.");
    }
    m_in_flight = false;
}

} // namespace kv::bridge
