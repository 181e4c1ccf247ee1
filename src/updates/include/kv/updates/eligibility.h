#pragma once
// Where the running bundle lies, and whether updates may replace it.
#include <filesystem>
#include <optional>

namespace kv::updates {

// The bundle three levels above the executable (bundle/Contents/MacOS/exe), when it has the
// "app" extension; nothing otherwise.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// True when the bundle's parent is "/Applications" or home/"Applications", compared by path
// components (so "/Applications/" and "//Applications" count, "/Applications/Tools" does not).
bool eligible(const std::filesystem::path& executable, const std::filesystem::path& home);

// The name beside the bundle that keeps a rescued old version: "Kestrelvane.app" becomes
// "Kestrelvane (previous version).app".
std::filesystem::path previous_version_name(const std::filesystem::path& bundle);

} // namespace kv::updates
