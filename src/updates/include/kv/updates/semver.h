#pragma once
// Semantic versions: major.minor.patch with optional pre-release and build metadata.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::updates {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;   // dot-separated identifiers after '-'
    std::vector<std::string> build; // dot-separated identifiers after '+'

    // Canonical text: "1.2.3-rc.1+build.5".
    [[nodiscard]] std::string text() const;

    // Precedence: numbers, then pre-release (a release ranks above its pre-releases), then build
    // metadata as the last tie-break, so the order is total.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) = default;
};

// Strict parse: no leading zeros in numbers or numeric pre-release identifiers, no empty
// identifiers, identifiers of [0-9A-Za-z-] only.
std::optional<Version> parse_version(std::string_view text);

// Drops any number of leading 'v' characters.
std::string_view strip_v(std::string_view text);

} // namespace kv::updates
