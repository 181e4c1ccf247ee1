#include "device/frames.h"

#include "daemon/settings.h"
#include "device/text_scan.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace kv::bridge {

using nlohmann::json;

struct JsonFrame {
    const json& value;
};

namespace {

constexpr std::size_t kMaxRememberedCalls = 64;
constexpr std::int64_t kMaxCount = 1'000'000'000;

const json* member(const json& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const json& object, const char* name) {
    const json* v = member(object, name);
    if (v && v->is_string())
        return v->get<std::string>();
    return std::nullopt;
}

bool is_type(const json& object, const char* type) { return text_of(object, "type") == std::optional<std::string>(type); }

// A count must be a safe integer from 0 to one thousand million; absent counts as `absent`.
std::optional<std::int64_t> count_of(const json& usage, const char* name, std::optional<std::int64_t> absent) {
    const json* v = member(usage, name);
    if (!v)
        return absent;
    if (v->is_number_integer()) {
        auto n = v->get<std::int64_t>();
        if (n >= 0 && n <= kMaxCount)
            return n;
        return std::nullopt;
    }
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (d >= 0 && d <= kMaxCount && d == static_cast<double>(static_cast<std::int64_t>(d)))
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<Usage> usage_of(const json& frame, bool with_cache) {
    const json* usage = member(frame, "usage");
    if (!usage || !usage->is_object())
        return std::nullopt;
    auto input = count_of(*usage, "input_tokens", std::nullopt);
    auto output = count_of(*usage, "output_tokens", std::nullopt);
    if (!input || !output)
        return std::nullopt;
    std::int64_t total_input = *input;
    if (with_cache) {
        auto read = count_of(*usage, "cache_read_input_tokens", 0);
        auto created = count_of(*usage, "cache_creation_input_tokens", 0);
        if (!read || !created)
            return std::nullopt;
        total_input += *read + *created;
        if (total_input > kMaxCount)
            return std::nullopt;
    }
    Usage u{total_input, *output, {}};
    if (with_cache) {
        const json* models = member(frame, "modelUsage");
        if (models && models->is_object() && !models->empty())
            u.model = models->size() == 1 ? models->begin().key() : "multiple";
    }
    return u;
}

} // namespace

FrameEffect FrameParser::claude(const JsonFrame& f) {
    const json& frame = f.value;
    FrameEffect out;
    if (auto id = text_of(frame, "session_id"))
        out.session_id = id;
    const json* event = member(frame, "event");
    if (event && event->is_object()) {
        if (is_type(*event, "content_block_delta")) {
            const json* delta = member(*event, "delta");
            if (delta && is_type(*delta, "text_delta"))
                out.text = text_of(*delta, "text");
        } else if (is_type(*event, "content_block_start")) {
            const json* block = member(*event, "content_block");
            if (block && is_type(*block, "tool_use")) {
                if (auto name = text_of(*block, "name")) {
                    out.event = ToolEvent{*name, "running"};
                    if (auto id = text_of(*block, "id"); id && m_calls.size() < kMaxRememberedCalls)
                        m_calls.emplace(*id, *name);
                }
            }
        } else if (is_type(*event, "content_block_stop")) {
            if (auto name = text_of(frame, "tool_name"))
                out.event = ToolEvent{*name, "done"};
        }
    }
    const json* message = member(frame, "message");
    const json* content = message ? member(*message, "content") : nullptr;
    if (content && content->is_array()) {
        if (is_type(frame, "assistant")) {
            for (const auto& block : *content) {
                if (!is_type(block, "tool_use"))
                    continue;
                auto name = text_of(block, "name");
                if (!name)
                    continue;
                auto id = text_of(block, "id");
                if (id && m_calls.count(*id))
                    continue;
                out.event = ToolEvent{*name, "running"};
                if (id && m_calls.size() < kMaxRememberedCalls)
                    m_calls.emplace(*id, *name);
            }
        } else if (is_type(frame, "user")) {
            for (const auto& block : *content) {
                if (!is_type(block, "tool_result"))
                    continue;
                auto id = text_of(block, "tool_use_id");
                if (!id)
                    continue;
                auto it = m_calls.find(*id);
                if (it == m_calls.end())
                    continue;
                const json* err = member(block, "is_error");
                out.event = ToolEvent{it->second, err && err->is_boolean() && err->get<bool>() ? "failed" : "done"};
                m_calls.erase(it);
            }
        }
    }
    if (is_type(frame, "result")) {
        out.fallback = text_of(frame, "result");
        out.usage = usage_of(frame, true);
    }
    return out;
}

FrameEffect FrameParser::handle_line(std::string_view line) {
    FrameEffect out;
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos || !json_depth_within(line, kMaxJsonDepth))
        return out;
    json frame = json::parse(line, nullptr, false);
    if (frame.is_discarded() || !frame.is_object())
        return out;
    if (m_tool == "claude")
        return claude(JsonFrame{frame});
    if (m_tool == "codex") {
        if (is_type(frame, "turn.failed") || is_type(frame, "error")) {
            std::optional<std::string> message;
            if (const json* error = member(frame, "error"))
                message = text_of(*error, "message");
            if (!message)
                message = text_of(frame, "message");
            if (message)
                out.failure = codex_failure_message(*message);
        }
        if (auto id = text_of(frame, "thread_id"))
            out.session_id = id;
        if (is_type(frame, "turn.completed"))
            out.usage = usage_of(frame, false);
        const json* item = member(frame, "item");
        if (item && item->is_object()) {
            const bool completed = is_type(frame, "item.completed");
            if (completed && is_type(*item, "agent_message"))
                out.complete_message = text_of(*item, "text");
            auto kind = text_of(*item, "type").value_or("");
            if ((completed || is_type(frame, "item.started")) &&
                (kind == "command_execution" || kind == "mcp_tool_call" || kind == "file_change")) {
                std::string status = "running";
                if (completed) {
                    const json* exit_code = member(*item, "exit_code");
                    const bool failed = text_of(*item, "status") == std::optional<std::string>("failed") ||
                                        (exit_code && exit_code->is_number() && exit_code->get<double>() > 0);
                    status = failed ? "failed" : "done";
                }
                out.event = ToolEvent{kind.substr(0, 80), status};
            }
        }
        return out;
    }
    if (m_tool == "gemini") {
        if (auto id = text_of(frame, "session_id"))
            out.session_id = id;
        if (is_type(frame, "message") && text_of(frame, "role") == std::optional<std::string>("assistant"))
            out.text = text_of(frame, "content");
        if (is_type(frame, "tool_use"))
            if (auto name = text_of(frame, "tool_name"))
                out.event = ToolEvent{*name, "running"};
        if (is_type(frame, "tool_result"))
            if (auto name = text_of(frame, "tool_name"))
                out.event = ToolEvent{*name, "done"};
    }
    return out;
}

void LineSplitter::keep(std::string_view part) {
    if (m_skipping)
        return;
    const std::size_t room = m_max - m_carry.size();
    if (part.size() > room) {
        part = part.substr(0, room);
        m_skipping = true;
    }
    m_carry.append(part);
}

std::vector<std::string> LineSplitter::feed(std::string_view piece) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = piece.find('\n'); end != std::string_view::npos; end = piece.find('\n', start)) {
        keep(piece.substr(start, end - start));
        lines.push_back(std::exchange(m_carry, {}));
        m_skipping = false;
        start = end + 1;
    }
    keep(piece.substr(start));
    return lines;
}

namespace {

// "model" followed, within 100 characters, by a phrase saying it cannot be used.
bool model_unavailable(std::string_view s) {
    if (s.find("model_not_found") != std::string_view::npos)
        return true;
    std::vector<std::size_t> models;
    for (auto at = s.find("model"); at != std::string_view::npos; at = s.find("model", at + 1))
        models.push_back(at + 5); // where the gap after "model" begins
    if (models.empty())
        return false;
    for (std::string_view phrase : {"not supported", "not available", "does not exist", "not found"})
        for (auto at = s.find(phrase); at != std::string_view::npos; at = s.find(phrase, at + 1)) {
            // The nearest "model" that ends at or before the phrase starts.
            auto it = std::upper_bound(models.begin(), models.end(), at);
            if (it != models.begin() && at - *std::prev(it) <= 100)
                return true;
        }
    return false;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

} // namespace

std::optional<std::string> codex_failure_message(std::string_view text) {
    const std::string s = lower(text);
    if (model_unavailable(s))
        return "Model unavailable. Choose Codex to use its default model.";
    if (contains(s, "not logged in") || has_phrase(s, {{{"please"}}, {{"log", "sign"}, 1}, {{"in"}, 0}}) ||
        contains(s, "refresh token") || contains(s, "unauthorized") || contains(s, "invalid authentication"))
        return "Sign in to Codex again on your computer.";
    if (contains(s, "not inside a trusted directory") || contains(s, "not a git repository"))
        return "Start the bridge in a trusted project directory.";
    if (contains(s, "usage limit") || contains(s, "rate limit") || contains(s, "quota exceeded"))
        return "Codex limit reached. Try later or switch models.";
    return std::nullopt;
}

std::string public_tool_name(const std::string& name) {
    static const std::set<std::string> kPublic = {"Read",  "Write", "Edit",   "MultiEdit",  "Glob",
                                                  "Grep",  "Bash",  "WebSearch", "read",    "edit",
                                                  "search", "web_search", "command_execution", "file_change"};
    return kPublic.count(name) ? name : "tool";
}

} // namespace kv::bridge
