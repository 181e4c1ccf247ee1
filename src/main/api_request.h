#pragma once
// The `api_request` host command: one service call of the page, checked against the allowlist,
// sent with the session's bearer token, answered with {"data", "status"}. Runs on a worker
// thread; any number may run at once on the same Desktop.
#include "main/desktop.h"

#include "platform/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace kv::host {

// The fixed texts a failed call rejects the page's promise with.
namespace api_error {
inline constexpr std::string_view unsupported = "Unsupported desktop request.";
inline constexpr std::string_view unreachable = "Could not reach Kestrelvane.";
inline constexpr std::string_view file_unreadable = "Could not read file.";
inline constexpr std::string_view unexpected = "Unexpected response from Kestrelvane.";
inline constexpr std::string_view account_changed = "Your account changed. Please try again.";
} // namespace api_error

inline constexpr std::size_t k_max_upload_bytes = 8 * 1024 * 1024;
inline constexpr std::size_t k_max_upload_text = 11'184'812; // base64 length of 8 MiB
inline constexpr std::size_t k_max_download_bytes = 8 * 1024 * 1024;
// Not a rule of the page's protocol: a guard so a runaway answer cannot exhaust memory.
inline constexpr std::size_t k_max_json_answer_bytes = 64 * 1024 * 1024;

// A JSON value held as its text, ready to hand to the page. Most answers pass through as the
// service wrote them, checked but never built into a tree.
class JsonText {
public:
    explicit JsonText(std::string text) : m_text(std::move(text)) {}
    const std::string& dump() const { return m_text; }
    std::string take() && { return std::move(m_text); }
    // The value itself, for callers that must look inside (tests, mostly).
    platform::Json parse() const { return platform::Json::parse(m_text); }

private:
    std::string m_text;
};

// Either the value to resolve the page's promise with, or the text to reject it with.
struct [[nodiscard]] CommandResult {
    std::optional<JsonText> value;
    std::string_view error; // one of api_error::*, empty when value is set

    static CommandResult resolve(std::string json_text) { return {JsonText(std::move(json_text)), {}}; }
    static CommandResult reject(std::string_view text) { return {std::nullopt, text}; }
    bool ok() const { return value.has_value(); }
};

// The JSON text of `answer` with surrounding whitespace cut off, when it is one well-formed JSON
// value (UTF-8, no trailing text) nested at most `max_depth` deep; nothing otherwise. Builds no
// value: one linear pass over the text.
std::optional<std::string_view> checked_json(std::string_view answer, std::size_t max_depth);

// `args` is the page's argument object: {"method", "path", "body"?, "requestId"?}.
CommandResult api_request(Desktop& desktop, const platform::Json& args) noexcept;
// The same, from the argument object's JSON text as the page sent it.
CommandResult api_request(Desktop& desktop, std::string_view args_json) noexcept;

} // namespace kv::host
