// Fuzzes the release manifest reader: a release it picks has a version that is the semantic
// version its text names and an archive URL the normaliser accepts; a refusal always says why.
#include "kv/updates/manifest.h"
#include "kv/updates/url.h"

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = kv::updates::parse_manifest(kv::fuzz::text_of(data, size));
    if (const auto* error = std::get_if<kv::updates::ManifestError>(&result)) {
        KV_FUZZ_CHECK(!error->text.empty());
        return 0;
    }
    const auto& release = std::get<kv::updates::Release>(result);
    const auto version = kv::updates::parse_version(kv::updates::strip_v(release.version_text));
    KV_FUZZ_CHECK(version && *version == release.version);
    KV_FUZZ_CHECK(kv::updates::normalize_url(release.url).has_value());
    return 0;
}
