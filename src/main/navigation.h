#pragma once
// Where the main window's web view may go: its own embedded pages and the development server.
#include <string_view>

namespace kv::host {

// The custom scheme the platform layer serves the embedded assets under, on host "localhost".
inline constexpr std::string_view k_asset_scheme = "kestrelvane";
inline constexpr std::string_view k_asset_origin = "kestrelvane://localhost/";
inline constexpr std::string_view k_dev_server_origin = "http://localhost:5173/";

// True for the app asset origin (scheme kestrelvane, host exactly "localhost", no port) and for
// http://localhost:5173; false for everything else, unparsable URLs included.
[[nodiscard]] bool local_navigation(std::string_view url);

} // namespace kv::host
