#pragma once
// The scheme, host and port of a URL, read the way the web view's URL parser reads them (the
// WHATWG URL standard), for the checks that decide where the page may go. Hosts that need
// international-domain processing, and other forms these checks never allow, come back as a
// parse failure so callers refuse them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::host {

struct UrlParts {
    std::string scheme;                 // lower case
    std::optional<std::string> host;    // absent for URLs without an authority ("blob:", "data:")
    std::optional<std::uint16_t> port;  // absent when none was given or it is the scheme's default
    std::string rest;                   // what follows the authority (or the scheme's ':' when
                                        // there is none), path and query and fragment
};

[[nodiscard]] std::optional<UrlParts> parse_url(std::string_view text);

} // namespace kv::host
