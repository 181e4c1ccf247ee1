#pragma once
// Renders one preview page in a fresh, locked-down container: inspect the approved image, create
// the container, start it with the page and the taps on standard input, check the screenshot, and
// remove the container in every case. Only fixed texts leave this module; docker's diagnostics,
// the browser's output and the page never do.
#include "preview_computer/preview_rules.h"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::bridge {

struct PreviewComputerSettings {
    std::string docker = kDockerProgram; // a setting so tests can put a stand-in there
    std::string image;                   // KV_PREVIEW_IMAGE
    std::chrono::milliseconds start_limit{15'000};
    std::chrono::milliseconds command_limit{5000};
};

// A failed render; the text is one of the fixed texts of the rules.
class PreviewError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by the session when a render must end (a cancelled or failed input poll).
struct PreviewStop {
    bool raised = false;
    std::vector<std::function<void()>> on_raise;
    void raise() {
        if (raised)
            return;
        raised = true;
        auto hooks = std::move(on_raise);
        for (auto& h : hooks)
            h();
    }
};

// "kv-preview-" followed by a random UUID.
std::string preview_container_name();

// The screenshot (a checked JPEG), or PreviewError.
boost::asio::awaitable<std::string> render_preview(PreviewComputerSettings settings, std::string html,
                                                   std::vector<nlohmann::json> clicks, std::shared_ptr<PreviewStop> stop);

} // namespace kv::bridge
