#pragma once
// A chat turn answered by a local Ollama model: the turn's time limit and stop signal, its
// cancellation watcher, the answer streamed to the chat at most every 120 ms, and failures
// reduced to two fixed texts, because a local server may put private prompts or host details
// into its own errors.
#include "device/tool_runner.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace kv::bridge {

// Text reaches the chat no more often than this, and on the final frame.
inline constexpr std::chrono::milliseconds kOllamaWriteEvery{120};

// The result ({cli "ollama", text, usage}), nothing when the turn was cancelled, or a RunError
// carrying "Ollama timed out." or the fixed advice to check Ollama.
boost::asio::awaitable<std::optional<RunResult>> run_ollama_turn(RunnerContext& ctx, nlohmann::json turn);

} // namespace kv::bridge
