// Fuzzes the host's URL reader and its navigation rule. What parse_url reads must be read the
// same way again once written back out (scheme, host, port, rest), so the rule cannot be
// steered by a spelling; the rule allows only the asset origin and the development server.
#include "main/navigation.h"
#include "main/url_parts.h"

#include <string>

#include "fuzz_check.h"

namespace {

bool scheme_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string written(const kv::host::UrlParts& url) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//" + *url.host;
        if (url.port)
            out += ":" + std::to_string(*url.port);
    }
    return out + url.rest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = kv::fuzz::text_of(data, size);
    const auto url = kv::host::parse_url(input);
    const bool local = kv::host::local_navigation(input);
    if (!url) {
        KV_FUZZ_CHECK(!local);
        return 0;
    }
    KV_FUZZ_CHECK(!url->scheme.empty() && url->scheme[0] >= 'a' && url->scheme[0] <= 'z');
    for (char c : url->scheme)
        KV_FUZZ_CHECK(scheme_byte(c));
    if (local) {
        KV_FUZZ_CHECK(url->host == "localhost");
        KV_FUZZ_CHECK((url->scheme == "kestrelvane" && !url->port) || (url->scheme == "http" && url->port == 5173));
    }

    const std::string again_text = written(*url);
    const auto again = kv::host::parse_url(again_text);
    KV_FUZZ_CHECK(again.has_value());
    KV_FUZZ_CHECK(again->scheme == url->scheme && again->host == url->host && again->port == url->port &&
                  again->rest == url->rest);
    KV_FUZZ_CHECK(kv::host::local_navigation(again_text) == local);
    return 0;
}
