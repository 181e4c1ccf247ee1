#pragma once
// The content security policy of the embedded pages.

#include <string>
#include <vector>

namespace kv::host {

enum class BuildKind { Release, Development };

struct CspSources {
    std::string service_origin;
    BuildKind build = BuildKind::Release;
    // "'sha256-…'" sources of the embedded inline scripts and styles, computed at build time.
    std::vector<std::string> script_hashes;
    std::vector<std::string> style_hashes;
};

// The policy text: the fixed directives in their order, then the hashes of the inline blocks.
std::string content_security_policy(const CspSources&);

} // namespace kv::host
