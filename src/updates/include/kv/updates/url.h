#pragma once
// Just enough URL parsing to compare an archive location with the one the updater expects.
#include <optional>
#include <string>
#include <string_view>

namespace kv::updates {

// The normalised form of an absolute http(s) URL: scheme and host lower-cased, the scheme's
// default port dropped, "." and ".." path segments resolved, an empty path written "/",
// the fragment dropped. Nothing when the text is not such a URL.
std::optional<std::string> normalize_url(std::string_view url);

// origin + "/mac/" + version + "/Kestrelvane.app.tar.gz".
std::string expected_archive_url(std::string_view origin, std::string_view version);

// True when the release's archive URL, once normalised, is exactly the expected one.
bool is_expected_location(std::string_view archive_url, std::string_view origin, std::string_view version);

} // namespace kv::updates
