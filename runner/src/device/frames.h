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

// Splits a byte stream at line breaks, carrying an unfinished last line to the next piece.
class LineSplitter {
public:
    std::vector<std::string> feed(std::string_view piece);
    // The carried line, once the stream has ended.
    std::string finish() { return std::exchange(m_carry, {}); }

private:
    std::string m_carry;
};

// The fixed, privacy-safe text for a codex failure, or nothing when no rule matches.
std::optional<std::string> codex_failure_message(std::string_view text);

// The tool names that may be shown in the chat as they are; any other is sent as "tool".
std::string public_tool_name(const std::string& name);

} // namespace kv::bridge
