#include "main/csp.h"

namespace kv::host {

namespace {

void directive(std::string& policy, const char* name, const std::vector<std::string>& sources)
{
    if (!policy.empty())
        policy += "; ";
    policy += name;
    for (const auto& source : sources)
        policy += " " + source;
}

} // namespace

std::string content_security_policy(const CspSources& in)
{
    // Commands travel through the web view's script message channel, not over a URL, so
    // connect-src needs no endpoint of the host beyond the page's own origin.
    std::vector<std::string> connect { "'self'" };
    if (in.build == BuildKind::Development)
        connect.push_back("ws://localhost:5173");
    std::vector<std::string> style { "'self'", "'unsafe-inline'" };
    style.insert(style.end(), in.style_hashes.begin(), in.style_hashes.end());

    std::string policy;
    directive(policy, "default-src", { "'self'" });
    directive(policy, "connect-src", connect);
    directive(policy, "img-src", { "'self'", "data:", "blob:", in.service_origin });
    directive(policy, "font-src", { "'self'", "data:" });
    directive(policy, "style-src", style);
    directive(policy, "object-src", { "'none'" });
    directive(policy, "frame-src", { "'none'" });
    directive(policy, "base-uri", { "'none'" });
    directive(policy, "form-action", { "'none'" });
    // Scripts fall under default-src 'self'; inline blocks run only when their hash is listed.
    if (!in.script_hashes.empty()) {
        std::vector<std::string> script { "'self'" };
        script.insert(script.end(), in.script_hashes.begin(), in.script_hashes.end());
        directive(policy, "script-src", script);
    }
    return policy;
}

} // namespace kv::host
