#pragma once
// The rules of local-model turns without I/O: which Ollama origins the bridge talks to, which
// listed models it may use, which turns a local model may answer, the messages it is sent, and
// the reading of its streamed answer.
#include "device/frames.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::bridge {

inline constexpr const char* kDefaultOllamaOrigin = "http://127.0.0.1:11434";

// A destination the owner configured: a literal loopback or tailnet address, never a name to
// resolve.
struct OllamaOrigin {
    bool https = false;
    std::string address; // "127.0.0.1", "::1" or "100.x.y.z", as connected to
    std::uint16_t port = 0;
    std::string text;    // scheme://host[:port], "localhost" written as 127.0.0.1
};

// Scheme http or https; host 127.0.0.1, localhost, [::1] or 100.64.0.0–100.127.255.255 in
// decimal parts without leading zeros; an optional port; an optional single trailing "/".
std::optional<OllamaOrigin> parse_ollama_origin(std::string_view url);
inline constexpr const char* kOllamaOriginRefused = "Use loopback or a trusted Tailscale address for Ollama.";

// One entry of /api/tags that a turn may use, by the name rule and its other members.
bool usable_local_model(const nlohmann::json& entry);
bool usable_model_name(std::string_view name);
// The usable names of a /api/tags answer, without repeats, at most `limit`.
std::vector<std::string> usable_local_models(const nlohmann::json& tags, std::size_t limit = 32);

// Why a turn may not go to a local model, if it may not. `usable` is the list fetched just now.
inline constexpr const char* kOllamaRefused = "Unavailable Ollama model or unsupported turn.";
bool ollama_turn_allowed(const nlohmann::json& turn, const std::vector<std::string>& usable);

// The model name of an "ollama:" model.
std::string ollama_model_name(const std::string& model);

// System message, the last 12 user and assistant entries of `history` (each cut to 8000
// characters), then the prompt; an isolated turn gets the prompt alone.
nlohmann::json ollama_messages(const nlohmann::json& turn);
std::string ollama_system_message(const std::string& agent_name);

// The fixed texts of a failed chat. Only the last two ever reach the chat.
inline constexpr const char* kOllamaCouldNotStart = "Ollama could not start.";
inline constexpr const char* kOllamaInvalid = "Invalid Ollama response.";
inline constexpr const char* kOllamaFailed = "Ollama generation failed.";
inline constexpr const char* kOllamaTooLong = "Reply too long.";
inline constexpr const char* kOllamaIncomplete = "Incomplete Ollama response.";
inline constexpr const char* kOllamaTimedOut = "Ollama timed out.";
inline constexpr const char* kOllamaCheck = "Check that Ollama is running and the selected model is installed locally.";

inline constexpr std::size_t kOllamaLineUnits = 1'000'000;
inline constexpr std::size_t kOllamaAnswerUnits = 100'000;

// Reads the chat stream as it arrives: splits it at "\n" bytes (which never fall inside a UTF-8
// character, so a frame may arrive split anywhere), bounds the unfinished line, and keeps only
// the answer text of each frame. Memory stays bounded by the line and answer limits whatever the
// stream holds (thinking, metadata, blank lines). Costs linear time in the bytes fed.
class OllamaStream {
public:
    struct Progress {
        bool grew = false; // the answer got longer
        bool done = false; // the first `done` frame with a non-blank answer: the chat ends
    };
    explicit OllamaStream(std::string full_model) : m_model(std::move(full_model)) {}

    // Throws std::runtime_error with one of the fixed texts above.
    Progress feed(std::string_view bytes);
    // The end of the stream: the last line, as if a line break followed it.
    Progress finish();

    const std::string& answer() const { return m_answer; }
    std::optional<Usage> usage() const { return m_usage; }
    bool done() const { return m_done; }

private:
    Progress line(std::string_view text);
    std::string m_model;
    std::string m_line;
    std::size_t m_line_units = 0;
    std::string m_answer;
    std::size_t m_answer_units = 0;
    std::optional<Usage> m_usage;
    bool m_done = false;
};

} // namespace kv::bridge
