#pragma once
// Reading the tools' structured output: newline-separated JSON frames, each turned into answer
// text, tool activity, a conversation id, a failure message or token usage.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::bridge {

struct Usage {
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::string model;
};

struct ToolEvent {
    std::string name;
    std::string status; // "running", "done" or "failed"
};

struct FrameEffect {
    std::optional<std::string> text;
    std::optional<std::string> complete_message; // codex agent_message (previews keep only the last)
    std::optional<std::string> failure;
    std::optional<std::string> session_id;
    std::optional<std::string> fallback;
    std::optional<ToolEvent> event;
    std::optional<Usage> usage; // model left empty: the runner picks the label
};

// Parses one tool's frames, remembering its tool-call ids across frames (at most 64 per run).
class FrameParser {
public:
    explicit FrameParser(std::string tool) : m_tool(std::move(tool)) {}
    FrameEffect handle_line(std::string_view line);

private:
    FrameEffect claude(const struct JsonFrame& frame);
    std::string m_tool;
    std::map<std::string, std::string> m_calls;
};

// The longest frame line kept: far beyond any frame the tools write for an answer, small enough
// that output of any size costs bounded memory.
inline constexpr std::size_t kMaxFrameLine = 4 * 1024 * 1024;

// Splits a byte stream at line breaks, carrying an unfinished last line to the next piece. A line
// longer than `max_line` bytes is cut there and the rest of it skipped, so the carry never holds
// more than `max_line` bytes whatever the stream.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line = kMaxFrameLine) : m_max(max_line) {}
    std::vector<std::string> feed(std::string_view piece);
    // The carried line, once the stream has ended.
    std::string finish() {
        m_skipping = false;
        return std::exchange(m_carry, {});
    }
    std::size_t carried() const { return m_carry.size(); }

private:
    void keep(std::string_view part);
    std::string m_carry;
    std::size_t m_max;
    bool m_skipping = false; // past the bound: the rest of this line is dropped
};

// The fixed, privacy-safe text for a codex failure, or nothing when no rule matches. Plain string
// search, linear in the text.
std::optional<std::string> codex_failure_message(std::string_view text);

// The tool names that may be shown in the chat as they are; any other is sent as "tool".
std::string public_tool_name(const std::string& name);

} // namespace kv::bridge
