#pragma once
// Start-up of the host: the sequence run by main() and the setup hook it registers.

#include "embed/asset_table.h"
#include "main/app_context.h"
#include "platform/app.h"

namespace kv::host {

inline constexpr std::string_view start_failed = "Could not start Kestrelvane";
inline constexpr int context_failure_status = 101;

// The whole start-up sequence; returns only when the application has ended.
int run_host(const HostSettings&, const embed::AssetTable&, int argc, char** argv);
// The same from a context already built (tests give it one they have changed).
int run_host(const HostSettings&, AppContext, int argc, char** argv);

// The setup hook: starts the updater, then creates the configuration's first window with the
// navigation, download and new-window policies attached before it loads.
[[nodiscard]] platform::Result<void> setup(platform::App&, const AppContext&, const HostSettings&);

} // namespace kv::host
