#pragma once
// The release manifest served at the update endpoint.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kv/updates/semver.h"

namespace kv::updates {

struct Release {
    Version version;          // leading 'v's dropped
    std::string version_text; // as the manifest wrote it
    std::string url;   // archive URL for this host's target
    std::string signature; // base64 of the signature file text
};

struct ManifestError {
    std::string text;
};

// The target keys tried in the platform form, first match wins.
inline constexpr std::string_view primary_target = "darwin-x86_64-app";
inline constexpr std::string_view fallback_target = "darwin-x86_64";

// Parses the manifest and picks the archive for this host. Every rejection carries its text.
std::variant<Release, ManifestError> parse_manifest(std::string_view body);

struct NoUpdate {};

// The manifest as the check reads it: its version is compared with the running one first, and
// one that is not newer means no update whatever the rest holds (a missing or malformed platform
// entry, an unusable URL). Only a newer release is read further, as parse_manifest reads it.
std::variant<NoUpdate, Release, ManifestError> read_manifest(std::string_view body, const Version& running);

// RFC 3339 date-time ("2026-05-01T12:00:00Z", "…T12:00:00.5+02:00").
bool is_rfc3339(std::string_view text);

} // namespace kv::updates
