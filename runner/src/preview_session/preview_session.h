#pragma once
// A private preview: a coding model writes one page, the preview computer renders it, and each
// tap of the user replays every tap so far on a fresh page for the next screenshot, until the
// user stays idle, the session's time is up, the turn is cancelled or something fails. Only the
// screenshots and fixed texts reach the service.
#include "device/tool_runner.h"
#include "preview_computer/preview_computer.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace kv::bridge {

struct PreviewTiming {
    std::chrono::milliseconds session{600'000};
    std::chrono::milliseconds idle{180'000};
    std::chrono::milliseconds idle_poll{1100};
    std::chrono::milliseconds render_poll{2000};
    std::chrono::milliseconds call_limit{15'000};
    std::chrono::milliseconds start{15'000}; // a container's whole start, render included
};

inline constexpr const char* kPreviewFailedReply =
    "The preview computer could not finish. Check your local model and browser image, then try again.";
inline constexpr const char* kPreviewEndedReply =
    "Your private preview has ended. Send a new preview request to build another version.";

// Whether a turn is a preview at all (its flag or its id), and whether it is a well-formed one.
bool preview_turn(const nlohmann::json& turn);
bool acceptable_preview_turn(const nlohmann::json& turn);

// The daemon's part: checks the turn, runs the session with the isolated runner as generator,
// and answers every failure with the one fixed reply. Cancellation sends nothing.
boost::asio::awaitable<void> run_preview_turn(RunnerContext& ctx, nlohmann::json turn, PreviewComputerSettings computer,
                                              PreviewTiming timing);

} // namespace kv::bridge
